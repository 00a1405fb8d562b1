#pragma once

// The threads that run request handlers, apart from the threads that move bytes: handlers block
// on the database, the disk and edge functions, and must never hold up reading or writing other
// connections. Threads are started on demand up to a bound; past it, jobs wait in order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace localbase::server {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads);
  // Finishes the queued jobs and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; never blocks. Any thread. A job must not throw.
  void submit(std::function<void()> job);

  // Threads started so far. Any thread.
  [[nodiscard]] std::size_t threads() const;

 private:
  void loop();

  const std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace localbase::server
