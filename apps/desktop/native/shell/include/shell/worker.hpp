#pragma once

// A thread of its own for work that may block or take long (disk, network, key derivation), so
// that neither the window's thread nor the page waits for it. Tasks run one after another, in the
// order they were posted. Every task is guarded: an exception never ends the program, and a task
// that carries a reply always answers it.

#include <chrono>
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

// What may wait for a worker at the most: tasks, the bytes they hold (as their posters count
// them; zero: no bound) and how long one may wait before it is answered instead of run (zero: no
// bound).
struct WorkerLimits {
  std::size_t tasks = 4096;
  std::size_t bytes = 0;
  std::chrono::milliseconds wait{0};
};

class Worker {
 public:
  static constexpr std::size_t kDefaultMaxWaiting = 4096;

  // The thread's name (the system keeps 15 bytes) and how many tasks may wait at the most.
  explicit Worker(std::string name, std::size_t max_waiting = kDefaultMaxWaiting);
  Worker(std::string name, WorkerLimits limits);
  // Answers every task still waiting with an error (they never run), lets the running one
  // finish, then joins. Never from the worker itself.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Any thread. Runs the body on the worker and answers the reply with its result. With too many
  // tasks or bytes waiting, or once the worker is stopping, it answers at once with an error
  // instead; a task that waited past the limit is answered with an error and never runs. bytes:
  // what the task holds while it waits (its arguments).
  void run(const Reply& reply, std::function<CommandResult()> body, std::size_t bytes = 0);
  // Any thread. A task that answers for itself, if at all; false when it was not queued. An
  // exception from it is reported on standard error.
  bool post(std::function<void()> task);

 private:
  struct Task {
    std::function<void()> run;
    std::function<void(const char* why)> drop;  // answers for a task that never runs
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point queued;
  };
  bool enqueue(Task task);
  void loop();

  const std::string name_;
  const WorkerLimits limits_;
  std::size_t waiting_bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace shell
