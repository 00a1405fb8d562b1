#pragma once

// Standard error is the capture workers' only report channel: one whole line per call, so lines
// of concurrent workers never interleave. Any thread.

#include <string>

namespace capture_platform {

void print_stderr_line(const std::string& line);

}  // namespace capture_platform
