#pragma once

// Closes the channels of sessions that end: at once when the database tells of a sign-out, a
// ban or a replayed refresh token (LISTEN localbase_sessions), and by asking about every open
// channel's session now and then, for what no notice told (an expiry, a notice lost while the
// connection was down). Its own thread and database connection.

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "realtime/hub.hpp"

namespace localbase::realtime {

class SessionWatch {
 public:
  SessionWatch(std::string conninfo, Hub& hub, std::chrono::milliseconds every);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // Starts and stops the thread; from the owner's thread.
  void start();
  void stop();

 private:
  void run();
  bool connect();
  void sweep();
  void take_notices();
  // Closes every channel whose session is in `sessions` or whose user is in `users`.
  void revoke(const std::set<std::string>& sessions, const std::set<std::string>& users);

  std::string conninfo_;
  Hub& hub_;
  std::chrono::milliseconds every_;
  PGconn* conn_ = nullptr;  // the thread's own
  std::atomic<bool> stopping_{false};
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace localbase::realtime
