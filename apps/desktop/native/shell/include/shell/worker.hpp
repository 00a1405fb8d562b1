#pragma once

// A thread of its own for work that may block or take long (disk, network, key derivation), so
// that neither the window's thread nor the page waits for it. Tasks run one after another, in the
// order they were posted. Every task is guarded: an exception never ends the program, and a task
// that carries a reply always answers it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "shell/call.hpp"

namespace shell {

// Any thread. Runs the body and gives its result; an exception from it becomes an error result
// naming what went wrong, instead of ending the program.
CommandResult run_guarded(const std::function<CommandResult()>& body);

class Worker {
 public:
  static constexpr std::size_t kDefaultMaxWaiting = 4096;

  // The thread's name (the system keeps 15 bytes) and how many tasks may wait at the most.
  explicit Worker(std::string name, std::size_t max_waiting = kDefaultMaxWaiting);
  // Answers every task still waiting with an error (they never run), lets the running one
  // finish, then joins. Never from the worker itself.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Any thread. Runs the body on the worker and answers the reply with its result. With too many
  // tasks waiting, or once the worker is stopping, it answers at once with an error instead.
  void run(const Reply& reply, std::function<CommandResult()> body);
  // Any thread. A task that answers for itself, if at all; false when it was not queued. An
  // exception from it is reported on standard error.
  bool post(std::function<void()> task);

 private:
  struct Task {
    std::function<void()> run;
    std::function<void()> drop;  // answers for a task that never runs
  };
  bool enqueue(Task task);
  void loop();

  const std::string name_;
  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace shell
