#pragma once

// Commands for the program's test and benchmark runs only (switch --test-commands); a normal
// start never registers them.
//   selftest_echo {value}                    answers the value
//   selftest_stream {channel, count, bytes}  sends `count` messages {n, pad} from a worker thread
//                                            and then drops the channel (the page sees the end
//                                            marker); count 0 sends until a send fails and then
//                                            prints "selftest stream: send failed after N" to
//                                            standard error.
// Main thread; the stream's worker runs on its own thread.

#include "shell/call.hpp"

namespace quorvin::app {

bool dispatch_test_command(const shell::CommandCall& call);

}  // namespace quorvin::app
