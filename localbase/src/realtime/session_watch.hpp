#pragma once

// Closes the channels of sessions that end: at once when the database tells of a sign-out, a
// ban or a replayed refresh token (LISTEN localbase_sessions), and by asking about every open
// channel's session now and then, for what no notice told (an expiry, a notice lost while the
// connection was down). Its own thread and database connection.
//
// Row changes committed with the end of a session still reach its channels before they close
// (the page learns of its ban from its own profile's change): a notice waits, for a moment at
// most, until the change feed has delivered everything committed before it was heard.

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "realtime/change_feed.hpp"
#include "realtime/hub.hpp"

namespace localbase::realtime {

class SessionWatch {
 public:
  SessionWatch(std::string conninfo, Hub& hub, const ChangeFeed& feed,
               std::chrono::milliseconds every);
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
  // Waits (a moment at most) until the feed has delivered what was committed until now.
  void let_feed_catch_up();
  // Closes every channel whose session is in `sessions` or whose user is in `users`.
  void revoke(const std::set<std::string>& sessions, const std::set<std::string>& users);

  std::string conninfo_;
  Hub& hub_;
  const ChangeFeed& feed_;
  std::chrono::milliseconds every_;
  PGconn* conn_ = nullptr;  // the thread's own
  std::atomic<bool> stopping_{false};
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace localbase::realtime
