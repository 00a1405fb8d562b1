#include "shell/start_trace.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace shell {

namespace {

double boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The process's start on the boot clock, in the kernel's ticks (field 22 of /proc/self/stat;
// the name in field 2 may hold spaces, so fields are counted after its closing parenthesis).
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return boot_clock_ms();
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return boot_clock_ms();
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Trace {
  bool enabled = false;
  double origin_ms = 0;
};

const Trace& trace() {
  static const Trace value = [] {
    Trace t;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once; nothing in the program sets it
    t.enabled = std::getenv("QUORVIN_START_TRACE") != nullptr;
    if (t.enabled) t.origin_ms = process_start_ms();
    return t;
  }();
  return value;
}

}  // namespace

bool start_trace_enabled() { return trace().enabled; }

void start_mark(std::string_view what) {
  const Trace& t = trace();
  if (!t.enabled) return;
  (void)std::fprintf(stderr, "start: %8.1f ms %.*s\n", boot_clock_ms() - t.origin_ms,
                     static_cast<int>(what.size()), what.data());
  (void)std::fflush(stderr);
}

}  // namespace shell
