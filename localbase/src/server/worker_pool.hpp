#pragma once

// The threads that run request handlers, apart from the threads that move bytes: handlers block
// on the database and the disk, and must never hold up reading or writing other connections.
// Threads are started on demand up to a bound. What waits for one is bounded three ways: in
// count (overall and per caller), in the bytes the waiting requests hold, and in time; a job
// that finds the queue full is refused at once, one that waited too long is refused when its
// time is up. One caller runs on at most a quarter of the threads, so however many requests it
// sends, the others always find threads of their own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace localbase::server {

class WorkerPool {
 public:
  struct Options {
    std::size_t max_threads = 128;
    std::chrono::milliseconds max_wait{10000};
    std::size_t max_queued_bytes = 64U << 20;
  };
  struct Job {
    std::string caller;     // who sent it: a user, or a key's holder at an address
    std::size_t bytes = 0;  // what the request holds in memory
    std::function<void()> run;
    std::function<void()> refuse;  // instead of run, when it waited too long or at a stop
  };

  explicit WorkerPool(Options options);
  // Refuses the queued jobs and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; false (the job dropped, neither of its functions run) when it may not wait:
  // the queue is full in count or bytes, or the caller has as many waiting as it may. Never
  // blocks. Any thread. Neither function may throw; refuse must return at once.
  bool submit(Job job);
  // Refuses the jobs that have waited past the bound. Any thread; call it now and then.
  void expire();

  // Threads started so far. Any thread.
  [[nodiscard]] std::size_t threads() const;
  // The most threads one caller runs on at once.
  [[nodiscard]] std::size_t share() const { return share_; }

 private:
  struct Queued {
    Job job;
    std::chrono::steady_clock::time_point at;
  };
  void loop();
  // The first queued job whose caller may take a thread, or end(). Under mu_.
  std::deque<Queued>::iterator next_runnable();
  // Removes the job at `it`, which then points past it. Under mu_.
  Job take_out(std::deque<Queued>::iterator& it);

  const Options options_;
  const std::size_t share_;
  const std::size_t max_queued_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Queued> jobs_;
  std::size_t queued_bytes_ = 0;
  std::unordered_map<std::string, std::size_t> running_;  // threads per caller
  std::unordered_map<std::string, std::size_t> waiting_;  // queued jobs per caller
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace localbase::server
