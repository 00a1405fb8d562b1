#pragma once

// Runs a task on a thread of its own with a given stack size and waits for it. Main thread.

#include <cstddef>
#include <functional>

namespace quorvin::app {

inline constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// Gives false when the thread could not be created; the task then has not run.
bool run_on_thread_with_stack(std::size_t stack_bytes, const char* thread_name,
                              const std::function<void()>& task);

}  // namespace quorvin::app
