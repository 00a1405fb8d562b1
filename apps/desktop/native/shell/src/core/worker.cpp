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
    : name_(std::move(name)), max_waiting_(max_waiting), thread_([this] { loop(); }) {}

Worker::~Worker() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  for (auto& task : dropped) {
    if (task.drop) task.drop();
  }
  if (thread_.joinable()) thread_.join();
}

void Worker::run(const Reply& reply, std::function<CommandResult()> body) {
  Task task;
  task.run = [reply, body = std::move(body)] { reply(run_guarded(body)); };
  task.drop = [reply] { reply(CommandResult::error("the program is closing")); };
  if (!enqueue(std::move(task))) {
    reply(CommandResult::error("too many calls are waiting; try again later"));
  }
}

bool Worker::post(std::function<void()> task) { return enqueue({std::move(task), nullptr}); }

bool Worker::enqueue(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || tasks_.size() >= max_waiting_) return false;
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
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task.run();
    } catch (const std::exception& error) {
      (void)std::fprintf(stderr, "%s: a task failed: %s\n", name_.c_str(), error.what());
    } catch (...) {
      (void)std::fprintf(stderr, "%s: a task failed\n", name_.c_str());
    }
  }
}

}  // namespace shell
