#pragma once

// postgres_changes: reads committed row changes from a temporary logical replication slot
// (wal2json) on a connection of its own, and hands each change to the channels whose bindings
// and filters it matches, after checking under each subscriber's role and claims that the
// subscriber's row policies let it see the row.

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/pg.hpp"
#include "realtime/channel.hpp"
#include "realtime/filter.hpp"
#include "realtime/row_change.hpp"

namespace localbase::realtime {

class ChangeFeed {
 public:
  ChangeFeed(std::string conninfo, pg::Pool& pool);
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Starts the reader thread; call once from the thread that owns the feed.
  void start();
  // Stops and joins the reader; the slot goes with its connection.
  void stop();

  // Checks a binding against the catalogue (table in the publication, filter well formed and on
  // an existing column); returns the reason when it cannot be served. Any thread; uses the pool.
  std::optional<std::string> check(const ChangeBinding& binding);

  // Starts delivering the channel's accepted bindings (those `check` passed). Any thread.
  void subscribe(const ChannelPtr& channel, std::vector<ChangeBinding> bindings);
  void unsubscribe(const Channel* channel);

  // How many changes were read and delivered so far (for logs and tests).
  [[nodiscard]] unsigned long long delivered() const { return delivered_; }

 private:
  struct Binding {
    ChangeBinding binding;
    std::optional<Filter> filter;
  };
  struct Subscription {
    ChannelPtr channel;
    std::vector<Binding> bindings;
  };

  void run();
  bool open();  // connects and creates the slot; false when the database is unreachable
  void close();
  int poll_once(bool deliver);  // changes read, or -1 on a connection failure
  void dispatch(const RowChange& change, const std::vector<Subscription>& subs);
  bool row_visible(const Identity& id, const RowChange& change);
  nlohmann::json render(const RowChange& change, const std::vector<ColumnValue>& row);
  std::set<std::string> visible_columns(const std::string& role, const RowChange& change);
  std::string type_name(unsigned oid);
  bool in_publication(PGconn* conn, const std::string& schema, const std::string& table,
                      bool recheck);
  std::optional<int> compare_in_database(unsigned oid, const std::string& a, const std::string& b);

  std::string conninfo_;
  pg::Pool& pool_;
  // The reader thread's own: the slot lives on conn_ (an error there drops it), every other
  // query runs on work_.
  PGconn* conn_ = nullptr;
  PGconn* work_ = nullptr;
  std::string slot_;

  std::mutex subs_mu_;
  std::vector<Subscription> subs_;

  // Catalogue caches, reader thread only.
  std::map<unsigned, std::string> type_names_;
  std::map<unsigned, std::string> sql_types_;
  struct Columns {
    std::set<std::string> names;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Columns> visible_;

  std::mutex pub_mu_;
  std::set<std::string> publication_;
  std::chrono::steady_clock::time_point publication_at_{};

  std::atomic<bool> stopping_{false};
  std::mutex wake_mu_;
  std::condition_variable wake_;
  std::thread thread_;
  std::atomic<unsigned long long> delivered_{0};
};

}  // namespace localbase::realtime
