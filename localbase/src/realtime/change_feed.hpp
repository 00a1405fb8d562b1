#pragma once

// postgres_changes: streams committed row changes from a logical replication slot (wal2json)
// and hands each change to the channels whose bindings and filters it matches, after checking
// under each subscriber's role and claims that the subscriber's row policies let it see the row
// (for a delete: the row as it was).
//
// The slot outlives a restart of PostgreSQL, so the feed reconnects by itself and goes on where
// it stopped. A position is confirmed to the server only once every change before it is in its
// subscribers' queues; transactions the server sends again after a reconnect are recognised by
// their commit position and not delivered twice.

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/pg.hpp"
#include "realtime/channel.hpp"
#include "realtime/filter.hpp"
#include "realtime/replication.hpp"
#include "realtime/row_change.hpp"

namespace localbase::realtime {

class ChangeFeed {
 public:
  // `slot` names the replication slot this process owns (lower-case letters, digits, '_').
  ChangeFeed(std::string conninfo, pg::Pool& pool, std::string slot);
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Starts the reader thread; call once from the thread that owns the feed.
  void start();
  // Stops and joins the reader and drops the slot, so a stopped server holds back no WAL (when
  // the database is away the slot stays, and the next start clears it).
  void stop();

  // Checks a binding against the catalogue (table in the publication, filter well formed and on
  // an existing column); returns the reason when it cannot be served. Any thread, on a
  // connection the caller holds.
  std::optional<std::string> check(PGconn* conn, const ChangeBinding& binding);

  // Starts delivering the channel's accepted bindings (those `check` passed). Any thread.
  void subscribe(const ChannelPtr& channel, std::vector<ChangeBinding> bindings);
  void unsubscribe(const Channel* channel);

  // Changes handed to subscribers so far (for logs and tests).
  [[nodiscard]] unsigned long long delivered() const { return delivered_; }
  // Every transaction committed before this position is in its subscribers' queues. Any thread.
  [[nodiscard]] Lsn delivered_up_to() const { return delivered_up_to_; }

 private:
  struct Binding {
    ChangeBinding binding;
    std::optional<Filter> filter;
  };
  struct Subscription {
    ChannelPtr channel;
    std::vector<Binding> bindings;
  };
  using Subscriptions = std::vector<Subscription>;
  struct Target {
    const Subscription* sub;
    std::vector<long long> ids;
    Identity identity;
  };
  // What the catalogue says about a published table, refreshed now and then.
  struct TableInfo {
    bool row_security = false;
    bool whole_old_row = false;       // replica identity full
    std::set<std::string> generated;  // columns an INSERT may not name
    std::chrono::steady_clock::time_point at;
  };
  struct Columns {
    std::set<std::string> names;
    std::chrono::steady_clock::time_point at;
  };

  void run();
  bool open();  // connects, makes or finds the slot and starts streaming
  void close();
  void wait(std::chrono::milliseconds d);
  void on_message(const StreamMessage& m);
  void on_commit(Lsn commit);
  void maybe_confirm(bool force, bool reply_requested);
  void dispatch(const RowChange& change, const Subscriptions& subs, bool again = false);
  std::vector<Target> targets_of(const RowChange& change, const Subscriptions& subs);
  enum class Check { kOk, kFailed, kNotYetVisible };
  // Renders the rows and checks every identity in one round trip; visible[i] for identities[i].
  Check check_and_render(const RowChange& change, const std::vector<Identity>& identities,
                         nlohmann::json& record, nlohmann::json& old_record,
                         std::vector<bool>& visible);
  bool row_visible(const Identity& id, const RowChange& change);
  std::string row_json(const std::vector<ColumnValue>& row);
  std::string key_condition(const RowChange& change);
  std::string identity_settings(const Identity& id);
  const std::set<std::string>& visible_columns(const std::string& role, const RowChange& change);
  const TableInfo& table_info(const RowChange& change);
  std::string type_name(unsigned oid);
  std::string literal(const std::string& s);
  void forget_catalogue();
  // Takes the database's notices on the work connection; true when a definition changed (what
  // was kept of the catalogue is then forgotten).
  bool take_catalogue_notices();
  bool in_publication(PGconn* conn, const std::string& schema, const std::string& table,
                      bool recheck);
  std::optional<int> compare_in_database(unsigned oid, const std::string& a, const std::string& b);

  std::string conninfo_;
  pg::Pool& pool_;
  std::string slot_;

  // The reader thread's own: the stream, and a connection for catalogue and policy queries.
  std::unique_ptr<ReplicationStream> stream_;
  PGconn* work_ = nullptr;
  bool slot_made_ = false;  // this process made its slot (a stale one of an earlier run is gone)
  bool in_txn_ = false;
  unsigned long long txn_xid_ = 0;
  std::vector<RowChange> txn_;
  Lsn received_ = 0;       // the server's end of WAL as last reported
  Lsn delivered_lsn_ = 0;  // every transaction committed up to here is delivered
  Lsn confirmed_ = 0;      // what the server was last told
  // A transaction cut short by a lost connection: its commit and how many changes went out.
  Lsn partial_commit_ = 0;
  std::size_t partial_done_ = 0;
  std::chrono::steady_clock::time_point last_status_{};

  std::mutex subs_mu_;
  std::shared_ptr<const Subscriptions> subs_ = std::make_shared<Subscriptions>();

  // Catalogue caches, reader thread only.
  std::map<unsigned, std::string> type_names_;
  std::map<unsigned, std::string> sql_types_;
  std::map<std::string, Columns> visible_;
  std::map<std::string, TableInfo> tables_;
  std::set<std::string> unchecked_deletes_;  // tables already warned about

  std::mutex pub_mu_;
  std::set<std::string> publication_;
  std::chrono::steady_clock::time_point publication_at_{};

  std::atomic<bool> stopping_{false};
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<unsigned long long> delivered_{0};
  std::atomic<Lsn> delivered_up_to_{0};  // delivered_lsn_ for other threads
};

}  // namespace localbase::realtime
