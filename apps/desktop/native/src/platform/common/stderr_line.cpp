#include "capture_platform/stderr_line.hpp"

#include <cstdio>

namespace capture_platform {

void print_stderr_line(const std::string& line) {
  const std::string text = line + "\n";
  // One call, under the stream's own lock; nothing useful can be done if it fails.
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace capture_platform
