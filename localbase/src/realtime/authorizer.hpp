#pragma once

// Database work of the realtime service that must not run on its I/O threads: the checks of a
// join (the token's session, a private channel's grants, row-change bindings) and of a token
// change. A few threads, each with a database connection of its own, take jobs from one queue
// bounded in count, bytes and waiting time; a job that cannot be queued is refused at once and
// one that waited too long is refused when its turn comes, so a flood of joins holds neither
// the I/O threads nor the shared pool.

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "realtime/channel.hpp"

namespace localbase::realtime {

// What `id` may do on the channel `name` (without "realtime:"), asked of the project's policies
// on realtime.messages for a private channel; everything for a public one. nullopt when the
// token's session has ended or its user is banned. Throws pg::Error. The holder of `conn`.
std::optional<Grants> channel_grants(PGconn* conn, const std::string& name, bool is_private,
                                     const Identity& id);

class Authorizer {
 public:
  struct Options {
    unsigned threads = 2;
    std::size_t max_jobs = 1024;
    std::size_t max_bytes = 4U << 20;
    std::chrono::milliseconds max_wait{5000};
  };
  // The job's work, with a connection of its own; what it throws refuses the job.
  using Work = std::function<void(PGconn*)>;
  using Refused = std::function<void()>;

  Authorizer(std::string conninfo, Options options);
  ~Authorizer();
  Authorizer(const Authorizer&) = delete;
  Authorizer& operator=(const Authorizer&) = delete;

  // Starts the threads. Once, from the owner's thread.
  void start();
  // Refuses what is queued and joins the threads. From the owner's thread.
  void stop();

  // Queues `work`, which holds `bytes` of its request; false (and nothing runs) when the queue
  // is full. `refused` runs instead of `work` when the job waited past the bound, the database
  // cannot be reached, the work threw, or the service stops. Both run on a checker thread and
  // must only hand their outcome on. Any thread.
  bool post(std::size_t bytes, Work work, Refused refused);

 private:
  struct Job {
    std::size_t bytes;
    std::chrono::steady_clock::time_point queued;
    Work work;
    Refused refused;
  };
  void run();

  std::string conninfo_;
  Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::size_t bytes_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace localbase::realtime
