/*
 * Runs queued tasks one at a time on a thread each Worker owns, bounding how many tasks and bytes
 * may wait and how long a task may wait. run wraps a command so that its result, or a caught
 * exception turned into an error result, goes to the reply. post queues a bare task with no reply.
 * enqueue and loop share the deque, the byte count and the stopping flag under one mutex, and a
 * condition variable wakes the thread.
 */
#include "shell/worker.hpp"

#include <cstdio>
#include <exception>

#include "shell/fatal.hpp"

namespace shell {

CommandResult run_guarded(const std::function<CommandResult()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return CommandResult::error(std::string("the command failed: ") + error.what());
  } catch (...) {
    return CommandResult::error("the command failed");
  }
}

Worker::Worker(std::string name, std::size_t max_waiting)
    : Worker(std::move(name), WorkerLimits{max_waiting, 0, std::chrono::milliseconds(0)}) {}

Worker::Worker(std::string name, WorkerLimits limits)
    : name_(std::move(name)), limits_(limits), thread_([this] { loop(); }) {}

Worker::~Worker() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The waiting tasks are swapped out so their drop callbacks run outside the lock, and the loop
    // finds nothing left to run.
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  for (auto& task : dropped) {
    if (task.drop) task.drop("the program is closing");
  }
  if (thread_.joinable()) thread_.join();
}

void Worker::run(const Reply& reply, std::function<CommandResult()> body, std::size_t bytes) {
  Task task;
  task.run = [reply, body = std::move(body)] { reply(run_guarded(body)); };
  task.drop = [reply](const char* why) { reply(CommandResult::error(why)); };
  task.bytes = bytes;
  if (!enqueue(std::move(task))) {
    reply(CommandResult::error("too many calls are waiting; try again later"));
  }
}

bool Worker::post(std::function<void()> task) {
  Task t;
  t.run = std::move(task);
  return enqueue(std::move(t));
}

bool Worker::enqueue(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || tasks_.size() >= limits_.tasks) return false;
    // One task larger than the whole bound still runs when nothing else waits.
    if (limits_.bytes != 0 && waiting_bytes_ != 0 && waiting_bytes_ + task.bytes > limits_.bytes) {
      return false;
    }
    task.queued = std::chrono::steady_clock::now();
    waiting_bytes_ += task.bytes;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void Worker::loop() {
  set_current_thread_name(name_);
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The queue is only empty here when stopping_ is set, so the thread ends.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      waiting_bytes_ -= task.bytes;
    }
    try {
      // Tasks from post have no drop, so they run however long they waited.
      if (limits_.wait.count() > 0 && task.drop &&
          std::chrono::steady_clock::now() - task.queued > limits_.wait) {
        task.drop("the call waited too long; try again later");
        continue;
      }
      task.run();
    } catch (const std::exception& error) {
      (void)std::fprintf(stderr, "%s: a task failed: %s\n", name_.c_str(), error.what());
    } catch (...) {
      (void)std::fprintf(stderr, "%s: a task failed\n", name_.c_str());
    }
  }
}

}  // namespace shell
