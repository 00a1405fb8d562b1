#pragma once

// Fatal errors: a broken invariant or a failure the code does not handle. Prints one line with
// the thread's name and the source location, then the text, to standard error, and aborts at
// once: no unwinding, no exit handlers, nothing saved.

#include <source_location>
#include <string>
#include <string_view>

namespace shell {

// Any thread.
[[noreturn]] void fatal(std::string_view text,
                        std::source_location where = std::source_location::current());

// Any thread. Names the calling thread for fatal-error lines and the system's tools (at most 15
// bytes are kept by the system). The process's first thread is "main" without being named.
void set_current_thread_name(std::string_view name);

// Any thread. The name fatal-error lines use for the calling thread.
[[nodiscard]] std::string current_thread_name();

}  // namespace shell
