/*
 * Queues jobs for a pool of threads, all state under mu_. submit checks the bounds, counts the job
 * against its caller in waiting_ and starts a thread only when none is idle. Each thread in loop
 * takes the first job whose caller is below its share, counting it in running_ while it runs.
 * expire refuses jobs older than max_wait, and the destructor refuses whatever is left and joins
 * every thread.
 */
#include "server/worker_pool.hpp"

#include <algorithm>

namespace localbase::server {

using Clock = std::chrono::steady_clock;

WorkerPool::WorkerPool(Options options)
    : options_(options),
      share_(std::max<std::size_t>(1, std::max<std::size_t>(1, options.max_threads) / 4)),
      // A backlog of a few jobs per thread; one caller may fill a quarter of it.
      max_queued_(4 * std::max<std::size_t>(1, options.max_threads)) {}

WorkerPool::~WorkerPool() {
  std::deque<Queued> left;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    left.swap(jobs_);
  }
  cv_.notify_all();
  for (auto& q : left) q.job.refuse();
  for (auto& t : threads_) t.join();
}

bool WorkerPool::submit(Job job) {
  std::unique_lock lock(mu_);
  // operator[] adds a zero count for a new caller, which is erased again when the job is refused.
  std::size_t& mine = waiting_[job.caller];
  if (stopping_ || jobs_.size() >= max_queued_ || mine >= max_queued_ / 4 ||
      queued_bytes_ + job.bytes > options_.max_queued_bytes) {
    if (mine == 0) waiting_.erase(job.caller);
    return false;
  }
  ++mine;
  queued_bytes_ += job.bytes;
  jobs_.push_back(Queued{std::move(job), Clock::now()});
  // A thread is only added when every existing one is busy.
  if (idle_ == 0 && threads_.size() < std::max<std::size_t>(1, options_.max_threads)) {
    threads_.emplace_back([this] { loop(); });
  }
  lock.unlock();
  cv_.notify_all();
  return true;
}

WorkerPool::Job WorkerPool::take_out(std::deque<Queued>::iterator& it) {
  queued_bytes_ -= it->job.bytes;
  auto w = waiting_.find(it->job.caller);
  if (w != waiting_.end() && --w->second == 0) waiting_.erase(w);
  Job job = std::move(it->job);
  it = jobs_.erase(it);
  return job;
}

void WorkerPool::expire() {
  std::vector<Job> late;
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (now - it->at <= options_.max_wait) {
        ++it;
      } else {
        late.push_back(take_out(it));
      }
    }
  }
  // refuse runs after the lock is released.
  for (auto& job : late) job.refuse();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::deque<WorkerPool::Queued>::iterator WorkerPool::next_runnable() {
  return std::find_if(jobs_.begin(), jobs_.end(), [&](const Queued& q) {
    auto r = running_.find(q.job.caller);
    // Jobs of a caller at its share are skipped, so jobs queued behind them may run first.
    return r == running_.end() || r->second < share_;
  });
}

void WorkerPool::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || next_runnable() != jobs_.end(); });
    --idle_;
    // A stopping thread takes no further job; the destructor has already taken the queue to refuse
    // it.
    if (stopping_) return;
    auto it = next_runnable();
    Job job = take_out(it);
    ++running_[job.caller];
    // The job runs unlocked, so submit and expire go on meanwhile.
    lock.unlock();
    job.run();
    lock.lock();
    auto r = running_.find(job.caller);
    if (r != running_.end() && --r->second == 0) running_.erase(r);
    // The caller may now have room for a job that waited behind its share.
    cv_.notify_all();
  }
}

}  // namespace localbase::server
