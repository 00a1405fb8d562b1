/*
 * Names threads, checks that a call is on the main thread, and stops the process with a located
 * message. A thread's name is kept in a thread_local string. The main thread is recognised when
 * its kernel thread id equals the process id.
 */
#include "shell/fatal.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

namespace {
thread_local std::string t_thread_name;

// The thread id comes from a raw syscall. On Linux the first thread's id equals the process id.
bool is_first_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }
}  // namespace

void set_current_thread_name(std::string_view name) {
  // The full name is kept here for messages, even though the system copy is cut to 15 bytes.
  t_thread_name = std::string(name);
  if (!is_first_thread()) {
    // The system keeps 15 bytes; naming the first thread would rename the process.
    pthread_setname_np(pthread_self(), t_thread_name.substr(0, 15).c_str());
  }
}

bool on_main_thread() { return is_first_thread(); }

void check_main_thread(std::string_view member, SourceLocation where) {
  if (!is_first_thread()) {
    fatal(std::string(member) + " runs on the main thread only, not on " + current_thread_name(),
          where);
  }
}

std::string current_thread_name() {
  // Lookup order: the name set here, then "main" for the first thread, then the system's name,
  // then "<unnamed>".
  if (!t_thread_name.empty()) return t_thread_name;
  if (is_first_thread()) return "main";
  std::array<char, 32> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) == 0 && buffer[0] != 0) {
    return buffer.data();
  }
  return "<unnamed>";
}

void fatal(std::string_view text, SourceLocation where) {
  // The text is printed with %.*s and its length, because a string_view need not end in a null
  // byte.
  const std::string name = current_thread_name();
  (void)std::fprintf(stderr, "thread '%s' failed at %s:%u:%u:\n%.*s\n", name.c_str(),
                     where.file_name(), static_cast<unsigned>(where.line()),
                     static_cast<unsigned>(where.column()), static_cast<int>(text.size()),
                     text.data());
  (void)std::fflush(stderr);
  // stderr is flushed just above because abort ends the process without flushing stdio buffers.
  std::abort();
}

}  // namespace shell
