#pragma once

// Fatal errors: a broken invariant or a failure the code does not handle. Prints one line with
// the thread's name and the source location, then the text, to standard error, and aborts at
// once: no unwinding, no exit handlers, nothing saved.

#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace shell {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// For compilers whose library lacks the standard one (the lint's clang): the same members.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    SourceLocation here;
    here.file_ = file;
    here.line_ = line;
    return here;
  }
  [[nodiscard]] constexpr const char* file_name() const { return file_; }
  [[nodiscard]] constexpr unsigned line() const { return line_; }
  [[nodiscard]] constexpr unsigned column() const { return 0; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

// Any thread.
[[noreturn]] void fatal(std::string_view text, SourceLocation where = SourceLocation::current());

// Any thread. True on the thread that runs the event loop: the process's first thread.
[[nodiscard]] bool on_main_thread();

// Any thread. A fatal error that names the member when the caller is not on the main thread.
void check_main_thread(std::string_view member, SourceLocation where = SourceLocation::current());

// A member marked "Main thread." checks it in builds with thread checks (debug builds, and the
// end-to-end test build of the program): a call from another thread breaks an invariant.
#if !defined(NDEBUG) || defined(QUORVIN_THREAD_CHECKS)
#define SHELL_MAIN_THREAD(member) ::shell::check_main_thread(member)
#else
#define SHELL_MAIN_THREAD(member) static_cast<void>(0)
#endif

// Any thread. Names the calling thread for fatal-error lines and the system's tools (at most 15
// bytes are kept by the system). The process's first thread is "main" without being named.
void set_current_thread_name(std::string_view name);

// Any thread. The name fatal-error lines use for the calling thread.
[[nodiscard]] std::string current_thread_name();

}  // namespace shell
