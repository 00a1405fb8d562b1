#pragma once

// Where start-up time goes: with QUORVIN_START_TRACE set in the environment, each mark prints
// one line to standard error, "start: <ms since the process began> ms <what>". Without it a mark
// costs one load of a flag. The bench and a developer read the lines; nothing depends on them.

#include <string_view>

namespace shell {

// Any thread.
[[nodiscard]] bool start_trace_enabled();

// Any thread.
void start_mark(std::string_view what);

}  // namespace shell
