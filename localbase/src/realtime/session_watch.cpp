/*
 * Watches for ended sessions on its own thread with its own database connection, and closes the
 * hub channels that belong to them. run() keeps the connection alive, re-issuing LISTEN after
 * every reconnect, and waits on both the socket and an eventfd that stop() writes to so that any
 * wait ends promptly. Notices are drained by take_notices(), which first lets the change feed
 * reach the current log position and then revokes. On a timer, sweep() asks the database which of
 * the open channels' sessions have ended. conn_ is touched only by the thread, and by stop() after
 * the join.
 */
#include "realtime/session_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "core/pg.hpp"

namespace localbase::realtime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReconnectDelay = std::chrono::seconds(1);
constexpr auto kCatchUpAtMost = std::chrono::seconds(1);
// Reason text handed to each sink's revoke for every channel closed here.
constexpr const char* kEnded = "the session of this token has ended";

// Builds a PostgreSQL array literal by joining the items with commas and adding no quoting, e.g.
// {"a","b"} gives "{a,b}" and an empty vector gives "{}".
std::string array_literal(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "}";
}

}  // namespace

SessionWatch::SessionWatch(std::string conninfo, Hub& hub, const ChangeFeed& feed,
                           std::chrono::milliseconds every)
    : conninfo_(std::move(conninfo)), hub_(hub), feed_(feed), every_(every) {
  // Non-blocking so that stop()'s write never blocks; the counter is never read back, so once
  // written it keeps every later poll returning at once.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SessionWatch::~SessionWatch() {
  // Joins the thread before the descriptor is closed, so the thread never polls a closed fd.
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void SessionWatch::start() {
  // A second start() while running is a no-op; stopping_ is reset so the watch can be started
  // again after a stop().
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void SessionWatch::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  std::uint64_t one = 1;
  // Wakes whichever poll the thread is blocked in (reconnect delay, main wait or catch-up) so the
  // join below does not wait out a timeout.
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  // The connection is finished only after the join, because until then it belongs to the thread.
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

bool SessionWatch::connect() {
  // A healthy connection is kept; a broken one is finished and replaced.
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) return false;
  // LISTEN belongs to the database session, so it has to be sent again on every new connection.
  PGresult* r = PQexec(conn_, "LISTEN localbase_sessions");
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok;
}

void SessionWatch::run() {
  auto next_sweep = Clock::now();
  while (!stopping_) {
    try {
      if (!connect()) {
        pollfd p{wake_fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kReconnectDelay).count()));
        // Notices sent while the connection was down are lost: the next sweep asks for all.
        next_sweep = Clock::now();
        continue;
      }
      if (Clock::now() >= next_sweep) {
        sweep();
        next_sweep = Clock::now() + every_;
      }
      // Clamped to zero below, because a negative timeout would make poll wait forever.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - Clock::now());
      std::array<pollfd, 2> fds{pollfd{PQsocket(conn_), POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait.count())));
      // Any event on the socket, error or hang-up included, goes through PQconsumeInput, which is
      // what reveals a lost connection.
      if (fds[0].revents != 0) {
        if (PQconsumeInput(conn_) == 0) continue;  // lost; connect() tries again
        take_notices();
      }
    } catch (const std::exception& e) {
      // The connection is dropped so that the next iteration builds a fresh one and listens again.
      std::cerr << "localbase realtime: the session check failed: " << e.what() << '\n';
      if (conn_ != nullptr) PQfinish(conn_);
      conn_ = nullptr;
    }
  }
}

void SessionWatch::take_notices() {
  std::set<std::string> sessions, users;
  // Drains every queued notification; a set removes duplicates when one session is announced
  // several times.
  while (PGnotify* n = PQnotifies(conn_)) {
    std::string_view what(n->extra);
    // The id is what follows the prefix, e.g. "session:abc" gives "abc"; payloads with other
    // prefixes are ignored.
    if (what.starts_with("session:")) sessions.emplace(what.substr(8));
    if (what.starts_with("user:")) users.emplace(what.substr(5));
    PQfreemem(n);
  }
  // Revocation waits on the feed only when there is something to revoke.
  if (sessions.empty() && users.empty()) return;
  let_feed_catch_up();
  revoke(sessions, users);
}

void SessionWatch::let_feed_catch_up() {
  // The notice comes after its commit, so the log's end now is past it.
  pg::Result r = pg::exec(conn_, "SELECT pg_current_wal_insert_lsn()::text");
  auto target = parse_lsn(r.get(0, 0));
  // An unparsable position skips the wait and revokes at once.
  if (!target) return;
  auto until = Clock::now() + kCatchUpAtMost;
  // Polling the eventfd for 10 ms at a time lets stop() cut the wait short; after kCatchUpAtMost
  // the revoke goes ahead even if the feed is behind.
  while (feed_.delivered_up_to() < *target && Clock::now() < until && !stopping_) {
    pollfd p{wake_fd_, POLLIN, 0};
    ::poll(&p, 1, 10);
  }
}

void SessionWatch::sweep() {
  // Each session once, with its user; channels whose check failed never joined.
  std::map<std::string, std::string> open;
  for (const auto& ch : hub_.channels()) {
    Identity id = ch->identity();
    // The map keeps the first user seen per session and yields the ids sorted; the two vectors
    // below are filled in step, so sessions[i] pairs with users[i].
    if (!id.session_id.empty()) open.emplace(id.session_id, id.sub);
  }
  if (open.empty()) return;
  std::vector<std::string> sessions, users;
  for (const auto& [session, user] : open) {
    sessions.push_back(session);
    users.push_back(user);
  }
  pg::Result r =
      pg::exec(conn_, "SELECT s::text FROM localbase.ended_sessions($1::uuid[], $2::uuid[]) s",
               {array_literal(sessions), array_literal(users)});
  std::set<std::string> ended;
  for (int i = 0; i < r.rows(); ++i) ended.insert(r.get(i, 0));
  // Sweep results name only sessions, so the user set is empty.
  if (!ended.empty()) revoke(ended, {});
}

void SessionWatch::revoke(const std::set<std::string>& sessions,
                          const std::set<std::string>& users) {
  for (const auto& ch : hub_.channels()) {
    Identity id = ch->identity();
    // Channels with no session id are never revoked, not even when their sub is in `users`.
    if (id.session_id.empty()) continue;
    if (sessions.contains(id.session_id) || users.contains(id.sub)) {
      // A channel whose sink() yields nothing is skipped.
      if (auto sink = ch->sink()) sink->revoke(ch, kEnded);
    }
  }
}

}  // namespace localbase::realtime
