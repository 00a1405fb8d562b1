/*
 * Streams committed row changes from a logical replication slot on its own thread and pushes each
 * one to the realtime channels whose bindings match it and whose identity may see the row. run
 * opens a replication stream and a separate work connection. on_message gathers a transaction's
 * changes between begin and commit, and on_commit hands each change to dispatch. dispatch asks the
 * database, under each subscriber's role and claims, whether the row is visible before sending a
 * payload. Join threads call check, subscribe and unsubscribe: subscriptions are swapped as
 * immutable snapshots under subs_mu_, and the publication cache is shared under pub_mu_. The
 * server is told of progress only up to changes already handled.
 */
#include "realtime/change_feed.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <string_view>

namespace localbase::realtime {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The pause after a failed open and after a lost stream, before trying again.
constexpr auto kReconnectDelay = std::chrono::milliseconds(500);
// What the catalogue says of the published tables is kept until the database's notice that a
// definition changed (localbase.catalogue_changed); a change it sends no notice of (a role's
// membership) shows within this.
constexpr auto kCatalogueTtl = std::chrono::seconds(60);
constexpr const char* kCatalogueChannel = "localbase_catalogue";
// Confirmations are cheap but need not go out per commit; the server also hears from us while
// idle, well within its sender timeout.
constexpr auto kConfirmEvery = std::chrono::milliseconds(100);
// Even with nothing new, a status goes out at least this often; run shortens its stream wait so
// this deadline is met.
constexpr auto kStatusAtLeastEvery = std::chrono::seconds(10);
constexpr unsigned kJsonOid = 114;
constexpr unsigned kJsonbOid = 3802;

// With format version 2, begin, each change and commit arrive as separate messages, which
// on_message tells apart. The key names feed key_condition, the type ids feed type_name and
// row_json, and the transaction ids feed the visibility test in check_and_render.
const ReplicationStream::Options kDecoderOptions = {
    {"format-version", "2"},    {"include-pk", "1"},          {"include-timestamp", "1"},
    {"include-type-oids", "1"}, {"include-transaction", "1"}, {"include-xids", "1"},
};

// A commit reaches the decoder a moment before other sessions see it; until they do, a policy
// check would wrongly find no row. How long to keep asking before giving up on a change.
constexpr auto kVisibleWithin = std::chrono::seconds(5);

// Both parts are quoted so that catalogue names can be spliced into SQL text.
std::string qualified(const std::string& schema, const std::string& table) {
  return pg::quote_ident(schema) + "." + pg::quote_ident(table);
}

std::string describe(const ChangeBinding& b) {
  return "[event: " + b.event + ", schema: " + b.schema + ", table: " + b.table + ", filters: [" +
         b.filter.value_or("") + "]]";
}

// Thrown from anywhere under run's try block to make run drop both connections and reconnect.
struct LostConnection {};

void append(std::string& out, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) out += p;
}

}  // namespace

ChangeFeed::ChangeFeed(std::string conninfo, pg::Pool& pool, std::string slot)
    : conninfo_(std::move(conninfo)), pool_(pool), slot_(std::move(slot)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ChangeFeed::~ChangeFeed() {
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void ChangeFeed::start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

// The eventfd write wakes run from either its stream wait or its reconnect pause, so join does not
// sit out a timeout.
void ChangeFeed::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  // A stopped server holds back no WAL for a slot nobody reads.
  if (stream_ && slot_made_ && stream_->end_and_drop(slot_, std::chrono::seconds(2))) {
    slot_made_ = false;
  }
  close();
}

// Answers from a cache of the publication's tables. The cache is reloaded when it is older than
// kCatalogueTtl or was marked stale by forget_catalogue. A table of "*" asks whether any table of
// the schema is published, matched by the "schema." prefix.
bool ChangeFeed::in_publication(PGconn* conn, const std::string& schema, const std::string& table,
                                bool recheck) {
  std::lock_guard lock(pub_mu_);
  auto has = [&] {
    if (table == "*") {
      return std::any_of(publication_.begin(), publication_.end(),
                         [&](const std::string& t) { return t.rfind(schema + ".", 0) == 0; });
    }
    return publication_.contains(schema + "." + table);
  };
  // Fresh answers serve the reader; a join that misses looks again (the publication may just
  // have changed).
  bool fresh = Clock::now() - publication_at_ < kCatalogueTtl;
  // With a fresh cache, a hit, or any query from the reader (recheck false), is answered from
  // memory, while a miss from a join reloads. For a table just added to the publication, the
  // reader keeps skipping it until the cache goes stale, but a join for it reloads at once.
  if (fresh && (has() || !recheck)) return has();
  pg::Result r = pg::exec(conn,
                          "SELECT schemaname || '.' || tablename FROM pg_publication_tables"
                          " WHERE pubname = 'supabase_realtime'");
  publication_.clear();
  for (int i = 0; i < r.rows(); ++i) publication_.insert(r.get(i, 0));
  publication_at_ = Clock::now();
  return has();
}

// Returns the message to reject a binding with, or nullopt when it may be subscribed. The filter
// is parsed first, then the publication is checked with recheck, then a filter column must exist
// in a named table; for "*" the column is not checked. Database errors become a message instead of
// escaping.
std::optional<std::string> ChangeFeed::check(PGconn* conn, const ChangeBinding& b) {
  std::optional<Filter> filter;
  if (b.filter && !b.filter->empty()) {
    FilterParse p = parse_filter(*b.filter);
    if (!p.filter) return "Error parsing `filter` params: " + p.error;
    filter = std::move(p.filter);
  }
  try {
    if (!in_publication(conn, b.schema, b.table, true)) {
      return "Unable to subscribe to changes with given parameters. Please check Realtime is "
             "enabled for the given connect parameters: " +
             describe(b);
    }
    if (filter && b.table != "*") {
      pg::Result r =
          pg::exec(conn,
                   "SELECT 1 FROM pg_attribute WHERE attrelid = format('%I.%I', $1::text, "
                   "$2::text)::regclass AND attname = $3::text AND attnum > 0 AND NOT attisdropped",
                   {b.schema, b.table, filter->column});
      if (r.rows() == 0) {
        return "Error parsing `filter` params: column " + filter->column + " does not exist in " +
               b.schema + "." + b.table;
      }
    }
  } catch (const std::exception& e) {
    return std::string("Unable to check the subscription: ") + e.what();
  }
  return std::nullopt;
}

// Filters are parsed again here so the reader can match without parsing; a subscription with no
// bindings is not added.
void ChangeFeed::subscribe(const ChannelPtr& channel, std::vector<ChangeBinding> bindings) {
  Subscription s{channel, {}};
  for (auto& b : bindings) {
    std::optional<Filter> f;
    if (b.filter && !b.filter->empty()) f = parse_filter(*b.filter).filter;
    s.bindings.push_back(Binding{std::move(b), std::move(f)});
  }
  if (s.bindings.empty()) return;
  // Copy on write: the reader works on a snapshot without holding the lock.
  std::lock_guard lock(subs_mu_);
  auto next = std::make_shared<Subscriptions>(*subs_);
  next->push_back(std::move(s));
  subs_ = std::move(next);
}

// Removes every subscription of the channel; when there is none, the snapshot is left alone and
// nothing is copied.
void ChangeFeed::unsubscribe(const Channel* channel) {
  std::lock_guard lock(subs_mu_);
  if (std::none_of(subs_->begin(), subs_->end(),
                   [&](const Subscription& s) { return s.channel.get() == channel; })) {
    return;
  }
  auto next = std::make_shared<Subscriptions>(*subs_);
  std::erase_if(*next, [&](const Subscription& s) { return s.channel.get() == channel; });
  subs_ = std::move(next);
}

// Opens the work connection (UTC times, LISTEN for catalogue notices) before the stream. Any
// failure closes both and returns false, and run tries again after kReconnectDelay.
bool ChangeFeed::open() {
  close();
  work_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(work_) != CONNECTION_OK) {
    close();
    return false;
  }
  try {
    pg::exec(work_, "SET TimeZone = 'UTC'");
    pg::exec(work_, std::string("LISTEN ") + kCatalogueChannel);
    stream_ = std::make_unique<ReplicationStream>(conninfo_);
    if (!slot_made_) {
      // A slot of this name left by an earlier run of this server holds changes nobody waits
      // for any more.
      pg::exec(work_,
               "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots"
               " WHERE slot_name = $1 AND NOT active",
               {slot_});
      stream_->create_slot(slot_, "wal2json", false);
      slot_made_ = true;
      // Positions restart with the new slot, so nothing from an earlier one makes on_commit skip
      // its commits.
      delivered_lsn_ = 0;
    } else if (!stream_->slot_exists(slot_)) {
      std::cerr << "localbase realtime: the replication slot was lost; row changes since "
                << lsn_text(delivered_lsn_) << " are not delivered\n";
      stream_->create_slot(slot_, "wal2json", false);
    }
    stream_->start(slot_, kDecoderOptions);
  } catch (const ReplicationError& e) {
    std::cerr << "localbase realtime: cannot stream row changes: " << e.message;
    close();
    return false;
  } catch (const pg::Error& e) {
    std::cerr << "localbase realtime: cannot stream row changes: " << e.message << '\n';
    close();
    return false;
  }
  // Notices sent while disconnected were missed, so every catalogue cache is dropped. The
  // transaction buffer and the confirmations restart with the new stream.
  forget_catalogue();
  in_txn_ = false;
  txn_.clear();
  confirmed_ = 0;
  last_status_ = Clock::now();
  return true;
}

void ChangeFeed::close() {
  stream_.reset();
  if (work_ != nullptr) PQfinish(work_);
  work_ = nullptr;
}

// Sleeps up to d, returning early once stop writes the eventfd. It leaves the counter set, which
// matters only after stopping_ has ended the loop.
void ChangeFeed::wait(std::chrono::milliseconds d) {
  pollfd p{wake_fd_, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(d.count()));
}

void ChangeFeed::run() {
  bool was_lost = false;
  while (!stopping_) {
    if (!stream_) {
      if (!open()) {
        wait(kReconnectDelay);
        continue;
      }
      if (was_lost) {
        std::cerr << "localbase realtime: streaming row changes again from "
                  << lsn_text(delivered_lsn_) << '\n';
      }
      was_lost = false;
    }
    StreamMessage m;
    // The wait ends when the next status falls due, kept between 1 ms and 1 s. With 300 ms left it
    // waits 300 ms, with 8 s left it waits 1 s, and with the status overdue it waits 1 ms.
    auto due = kStatusAtLeastEvery - (Clock::now() - last_status_);
    auto timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(due),
                              std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
    auto next = stream_->next(m, timeout, wake_fd_);
    try {
      switch (next) {
        case ReplicationStream::Next::kMessage:
          on_message(m);
          break;
        case ReplicationStream::Next::kTimeout:
          maybe_confirm(Clock::now() - last_status_ >= kStatusAtLeastEvery, false);
          break;
        case ReplicationStream::Next::kWoken: {
          std::uint64_t v = 0;
          // Draining the counter keeps the next poll from waking at once.
          [[maybe_unused]] auto n = ::read(wake_fd_, &v, sizeof v);
          break;
        }
        case ReplicationStream::Next::kClosed:
          throw LostConnection{};
      }
    } catch (const LostConnection&) {
      // While stopping, the closed stream is expected and nothing is logged.
      if (!stopping_) {
        std::cerr << "localbase realtime: lost the change stream (" << stream_->error()
                  << "); reconnecting\n";
      }
      was_lost = true;
      // Closing empties stream_, so the next turn reopens. delivered_lsn_ and any partial commit
      // survive, and the resent data resumes from them.
      close();
      wait(kReconnectDelay);
    }
  }
}

void ChangeFeed::on_message(const StreamMessage& m) {
  // received_ is the furthest position the server has reported; maybe_confirm reports it back.
  received_ = std::max(received_, m.wal_end);
  if (m.kind == StreamMessage::Kind::kKeepalive) {
    // Between transactions everything the server sent so far is handled.
    if (!in_txn_) {
      delivered_lsn_ = std::max(delivered_lsn_, m.wal_end);
      delivered_up_to_ = delivered_lsn_;
    }
    // A reply the server asks for goes out at once.
    maybe_confirm(m.reply_requested, m.reply_requested);
    return;
  }
  DecoderLine line = read_decoder_line(m.data);
  switch (line.kind) {
    case DecoderLine::Kind::kBegin:
      in_txn_ = true;
      txn_.clear();
      txn_xid_ = line.xid;
      break;
    case DecoderLine::Kind::kChange:
      // A change outside a begin/commit pair is dropped.
      if (in_txn_) txn_.push_back(std::move(*line.change));
      break;
    case DecoderLine::Kind::kCommit:
      // The commit message's wal_start is the position that on_commit records as delivered.
      on_commit(m.wal_start);
      in_txn_ = false;
      txn_.clear();
      maybe_confirm(false, false);
      break;
    case DecoderLine::Kind::kOther:
      break;
  }
}

void ChangeFeed::on_commit(Lsn commit) {
  // The server sends again what it was not told was done; those went out already.
  if (commit <= delivered_lsn_) return;
  // After losing the connection mid-commit, the resent transaction skips changes already sent.
  // With five changes and the connection lost while checking the third, partial_done_ is 2 and the
  // resent commit starts at index 2.
  std::size_t first = partial_commit_ == commit ? partial_done_ : 0;
  std::shared_ptr<const Subscriptions> subs;
  {
    std::lock_guard lock(subs_mu_);
    subs = subs_;
  }
  // Definition notices are read before any change is checked, so stale caches are dropped first.
  take_catalogue_notices();
  for (std::size_t i = first; i < txn_.size() && !subs->empty(); ++i) {
    const RowChange& change = txn_[i];
    try {
      if (!in_publication(work_, change.schema, change.table, false)) continue;
      dispatch(change, *subs);
    } catch (const pg::Error& e) {
      // On a live connection a failing change is logged and skipped. On a dead one the index is
      // kept and the stream restarts.
      if (PQstatus(work_) != CONNECTION_OK) {
        partial_commit_ = commit;
        partial_done_ = i;
        throw LostConnection{};
      }
      std::cerr << "localbase realtime: a change of " << change.schema << "." << change.table
                << " was not delivered: " << e.message << '\n';
    }
  }
  partial_commit_ = 0;
  partial_done_ = 0;
  delivered_lsn_ = commit;
  delivered_up_to_ = commit;
}

// Sends a status when forced, or when there is something newly delivered and kConfirmEvery has
// passed since the last status. The first position reported is the larger of received_ and
// delivered_lsn_, the second is delivered_lsn_ alone, which confirmed_ then records. A failed send
// counts as a lost connection.
void ChangeFeed::maybe_confirm(bool force, bool reply_requested) {
  auto now = Clock::now();
  bool news = delivered_lsn_ > confirmed_;
  if (!force && !(news && now - last_status_ >= kConfirmEvery)) return;
  if (!stream_->confirm(std::max(received_, delivered_lsn_), delivered_lsn_, reply_requested)) {
    throw LostConnection{};
  }
  confirmed_ = delivered_lsn_;
  last_status_ = now;
}

void ChangeFeed::forget_catalogue() {
  type_names_.clear();
  sql_types_.clear();
  visible_.clear();
  tables_.clear();
  std::lock_guard lock(pub_mu_);
  // A zero time marks the publication cache stale for join threads too, under their lock.
  publication_at_ = {};
}

// Returns true only when a catalogue notice arrived; notices on other channels are read and
// discarded.
bool ChangeFeed::take_catalogue_notices() {
  // Reads what has arrived without waiting; a lost connection shows at the next query.
  if (PQconsumeInput(work_) == 0) return false;
  bool changed = false;
  while (PGnotify* n = PQnotifies(work_)) {
    changed = changed || std::string_view(n->relname) == kCatalogueChannel;
    PQfreemem(n);
  }
  if (changed) forget_catalogue();
  return changed;
}

// The returned literal carries its own quotes and is escaped for the work connection's settings.
std::string ChangeFeed::literal(const std::string& s) {
  char* q = PQescapeLiteral(work_, s.data(), s.size());
  if (q == nullptr) throw pg::Error("22000", PQerrorMessage(work_), "", "");
  std::string out(q);
  PQfreemem(q);
  return out;
}

// Looks up both the type's name and its SQL spelling once per oid; an unknown oid is cached as
// empty.
std::string ChangeFeed::type_name(unsigned oid) {
  auto it = type_names_.find(oid);
  if (it != type_names_.end()) return it->second;
  pg::Result r =
      pg::exec(work_, "SELECT typname, format_type(oid, NULL) FROM pg_type WHERE oid = $1::oid",
               {std::to_string(oid)});
  std::string name = r.rows() > 0 ? r.get(0, 0) : "";
  type_names_[oid] = name;
  sql_types_[oid] = r.rows() > 0 ? r.get(0, 1) : "";
  return name;
}

// Compares two text values as the column's type inside the database, giving -1, 0 or 1. It gives
// nullopt when the type is unknown or the result is NULL. A lost connection propagates so run
// reconnects.
std::optional<int> ChangeFeed::compare_in_database(unsigned oid, const std::string& a,
                                                   const std::string& b) {
  type_name(oid);
  const std::string& t = sql_types_[oid];
  if (t.empty()) return std::nullopt;
  // The type spelling comes from the catalogue (format_type), never from a client.
  try {
    pg::Result r = pg::exec(work_,
                            "SELECT CASE WHEN $1::" + t + " < $2::" + t + " THEN -1 WHEN $1::" + t +
                                " = $2::" + t + " THEN 0 ELSE 1 END",
                            {a, b});
    if (r.rows() == 0 || r.is_null(0, 0)) return std::nullopt;
    return std::stoi(r.get(0, 0));
  } catch (const pg::Error&) {
    if (PQstatus(work_) != CONNECTION_OK) throw;
    return std::nullopt;  // the filter's value is not a value of the column's type
  }
}

// Columns the role may SELECT in the change's table, cached per role and table for kCatalogueTtl.
const std::set<std::string>& ChangeFeed::visible_columns(const std::string& role,
                                                         const RowChange& c) {
  std::string key = role + "|" + c.schema + "." + c.table;
  auto it = visible_.find(key);
  if (it != visible_.end() && Clock::now() - it->second.at < kCatalogueTtl) return it->second.names;
  pg::Result r =
      pg::exec(work_,
               "SELECT a.attname FROM pg_attribute a WHERE a.attrelid = format('%I.%I', "
               "$1::text, $2::text)::regclass AND a.attnum > 0 AND NOT a.attisdropped AND "
               "has_column_privilege($3::text, a.attrelid, a.attnum, 'SELECT')",
               {c.schema, c.table, role});
  Columns cols{{}, Clock::now()};
  for (int i = 0; i < r.rows(); ++i) cols.names.insert(r.get(i, 0));
  return (visible_[key] = std::move(cols)).names;
}

// Caches per table whether row security is on, whether the replica identity is full and which
// columns are generated, for kCatalogueTtl. A table the query does not find keeps TableInfo's
// defaults.
const ChangeFeed::TableInfo& ChangeFeed::table_info(const RowChange& c) {
  std::string key = c.schema + "." + c.table;
  auto it = tables_.find(key);
  if (it != tables_.end() && Clock::now() - it->second.at < kCatalogueTtl) return it->second;
  pg::Result r = pg::exec(work_,
                          "SELECT c.relrowsecurity, c.relreplident = 'f', coalesce(string_agg("
                          "a.attname, ',') FILTER (WHERE a.attgenerated <> ''), '') FROM pg_class "
                          "c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND "
                          "NOT a.attisdropped WHERE c.oid = format('%I.%I', $1::text, "
                          "$2::text)::regclass GROUP BY c.relrowsecurity, c.relreplident",
                          {c.schema, c.table});
  TableInfo info;
  info.at = Clock::now();
  if (r.rows() > 0) {
    info.row_security = r.get(0, 0) == "t";
    info.whole_old_row = r.get(0, 1) == "t";
    std::string names = r.get(0, 2);
    // Splits the comma list: "a,b" gives {a, b}, and an empty list adds nothing.
    for (std::size_t start = 0; start < names.size();) {
      auto comma = names.find(',', start);
      if (comma == std::string::npos) comma = names.size();
      info.generated.insert(names.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return tables_[key] = std::move(info);
}

std::string ChangeFeed::row_json(const std::vector<ColumnValue>& row) {
  json input = json::object();
  for (const auto& col : row) {
    // json and jsonb values arrive as text and are parsed so they nest as JSON; text that does not
    // parse stays a string.
    if ((col.type_oid == kJsonOid || col.type_oid == kJsonbOid) && col.value.is_string()) {
      json parsed = json::parse(col.value.get<std::string>(), nullptr, false);
      input[col.name] = parsed.is_discarded() ? col.value : parsed;
    } else {
      input[col.name] = col.value;
    }
  }
  return input.dump();
}

// Builds the WHERE text that finds the row by its primary key: each key column, quoted, equal to
// its escaped value, joined with AND. A delete takes its values from the old identity. The result
// is empty when a key value is missing or has no text form, and callers then treat the row as seen
// by nobody.
std::string ChangeFeed::key_condition(const RowChange& c) {
  std::string where;
  for (const auto& k : c.primary_key) {
    const auto& row = c.type == "DELETE" ? c.identity : c.columns;
    auto v =
        std::find_if(row.begin(), row.end(), [&](const ColumnValue& x) { return x.name == k; });
    auto text = v != row.end() ? value_text(v->value) : std::nullopt;
    if (!text) return "";
    if (!where.empty()) where += " AND ";
    where += pg::quote_ident(k) + " = " + literal(*text);
  }
  return where;
}

// The third argument true makes each set_config local to the transaction, so the statements that
// follow run as this identity and everything vanishes at rollback. sub is empty when the claims
// hold no string sub.
std::string ChangeFeed::identity_settings(const Identity& id) {
  auto claims = json::parse(id.claims_json, nullptr, false);
  std::string sub = claims.is_object() && claims.contains("sub") && claims["sub"].is_string()
                        ? claims["sub"].get<std::string>()
                        : "";
  return "SELECT set_config('role', " + literal(id.role) +
         ", true), set_config('request.jwt.claims', " + literal(id.claims_json) +
         ", true), set_config('request.jwt.claim.sub', " + literal(sub) +
         ", true), set_config('request.jwt.claim.role', " + literal(id.role) +
         ", true), set_config('search_path', 'public, extensions', true); ";
}

// Sends one multi-statement query and reads its results by column name. lb_ready says whether the
// change's transaction is visible, and lb_new and lb_old are the rendered rows. lb_inserted says
// whether a deleted row could be put back, and lb_vN says whether identity N sees the row. A
// delete's check writes, so only the other kinds begin read only.
ChangeFeed::Check ChangeFeed::check_and_render(const RowChange& c,
                                               const std::vector<Identity>& identities,
                                               json& record, json& old_record,
                                               std::vector<bool>& visible) {
  visible.assign(identities.size(), false);
  std::string table = qualified(c.schema, c.table);
  std::string where = key_condition(c);
  bool is_delete = c.type == "DELETE";
  auto render = [&](const std::vector<ColumnValue>& row) {
    return "to_jsonb(json_populate_record(NULL::" + table + ", " + literal(row_json(row)) +
           "::json))::text";
  };
  // One snapshot for the whole check, and first of all: does it see the transaction yet? The
  // 32-bit id from the decoder is widened against the snapshot's own horizon.
  std::string sql = is_delete ? "BEGIN ISOLATION LEVEL REPEATABLE READ; "
                              : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; ";
  // With no transaction id, lb_ready is never asked and the change counts as visible.
  if (txn_xid_ != 0) {
    constexpr std::string_view kWiden =
        ") % 4294967296) + 6442450944) % 4294967296 - 2147483648))::text::xid8, s) AS lb_ready "
        "FROM pg_current_snapshot() AS s, "
        "LATERAL (SELECT pg_snapshot_xmax(s)::text::bigint AS m) AS h; ";
    // The arithmetic picks the 64-bit id nearest the snapshot's xmax m whose low 32 bits equal the
    // decoder's id. With m = 4294967306, id 5 becomes 4294967301 and id 4294967293 stays
    // 4294967293.
    append(sql, {"SELECT pg_visible_in_snapshot((m - ((((m - ", std::to_string(txn_xid_), kWiden});
  }
  // PostgreSQL turns the decoder's text forms into the JSON the REST interface would give.
  append(sql, {"SELECT ", is_delete ? std::string("NULL") : render(c.columns), " AS lb_new, ",
               c.type == "INSERT" ? std::string("NULL") : render(c.identity), " AS lb_old; "});
  if (is_delete) {
    // The row is gone; to ask the policies about it, it is put back for the length of this
    // rolled-back transaction, with triggers and foreign keys asleep.
    const TableInfo& info = table_info(c);
    std::string cols;
    for (const auto& col : c.identity) {
      // Generated columns are left out of the reinsert.
      if (info.generated.contains(col.name)) continue;
      if (!cols.empty()) cols += ", ";
      cols += pg::quote_ident(col.name);
    }
    constexpr std::string_view kAsleep =
        "SET LOCAL session_replication_role = replica; SET LOCAL lock_timeout = '200ms'; ";
    constexpr std::string_view kAwake =
        "::json) ON CONFLICT DO NOTHING RETURNING 1) SELECT count(*) AS lb_inserted FROM lb_ins; "
        "SET LOCAL session_replication_role = origin; ";
    // ON CONFLICT DO NOTHING leaves lb_inserted at 0 when a row with the same key exists, and
    // lock_timeout bounds the wait on a locked row.
    append(sql, {kAsleep, "WITH lb_ins AS (INSERT INTO ", table, " (", cols,
                 ") OVERRIDING SYSTEM VALUE SELECT ", cols, " FROM json_populate_record(NULL::",
                 table, ", ", literal(row_json(c.identity)), kAwake});
  }
  // Without a key condition no lb_v column is asked, so every identity stays unseen.
  if (!where.empty()) {
    for (std::size_t i = 0; i < identities.size(); ++i) {
      append(sql, {identity_settings(identities[i]), "SELECT EXISTS (SELECT 1 FROM ", table,
                   " WHERE ", where, ") AS lb_v", std::to_string(i), "; "});
    }
  }
  sql += "ROLLBACK";

  if (PQsendQuery(work_, sql.c_str()) == 0) throw pg::Error("08006", PQerrorMessage(work_), "", "");
  bool failed = false;
  bool ready = true;
  bool reinserted = !is_delete;
  std::string error;
  while (PGresult* res = PQgetResult(work_)) {
    pg::Result owned(res);
    ExecStatusType st = PQresultStatus(res);
    // After an error the server skips the rest of the statements. Later identities therefore stay
    // false, and the transaction can stay open until the ROLLBACK below.
    if (st == PGRES_FATAL_ERROR) {
      failed = true;
      error = PQresultErrorMessage(res);
      continue;
    }
    if (st != PGRES_TUPLES_OK || PQntuples(res) != 1) continue;
    std::string name = PQfname(res, 0);
    if (name == "lb_ready") {
      ready = owned.get(0, 0) == "t";
    } else if (name == "lb_new") {
      if (!owned.is_null(0, 0)) record = json::parse(owned.get(0, 0), nullptr, false);
      if (!owned.is_null(0, 1)) old_record = json::parse(owned.get(0, 1), nullptr, false);
    } else if (name == "lb_inserted") {
      reinserted = owned.get(0, 0) == "1";
    } else if (name.rfind("lb_v", 0) == 0) {
      std::size_t i = std::stoul(name.substr(4));
      if (i < visible.size()) visible[i] = owned.get(0, 0) == "t";
    }
  }
  if (PQtransactionStatus(work_) != PQTRANS_IDLE) PQclear(PQexec(work_, "ROLLBACK"));
  if (PQstatus(work_) != CONNECTION_OK) throw pg::Error("08006", "connection lost", "", "");
  // An unseen transaction outranks every other result; dispatch retries on this.
  if (!ready) return Check::kNotYetVisible;
  if (!reinserted) {
    // A row with the same key is back already; the old one cannot be asked about.
    visible.assign(identities.size(), false);
  }
  if (failed && !error.empty()) {
    std::cerr << "localbase realtime: checking a change of " << c.schema << "." << c.table
              << " failed: " << error;
  }
  return failed ? Check::kFailed : Check::kOk;
}

// Asks one identity alone, in its own read-only transaction. An error, an empty key condition or a
// missing result all mean not visible, while a lost connection throws.
bool ChangeFeed::row_visible(const Identity& id, const RowChange& c) {
  std::string where = key_condition(c);
  if (where.empty()) return false;
  std::string sql = "BEGIN READ ONLY; ";
  append(sql, {identity_settings(id), "SELECT EXISTS (SELECT 1 FROM ", qualified(c.schema, c.table),
               " WHERE ", where, "); ROLLBACK"});
  if (PQsendQuery(work_, sql.c_str()) == 0) throw pg::Error("08006", PQerrorMessage(work_), "", "");
  bool visible = false;
  bool failed = false;
  while (PGresult* res = PQgetResult(work_)) {
    pg::Result owned(res);
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_FATAL_ERROR) {
      failed = true;
    } else if (st == PGRES_TUPLES_OK && PQnfields(res) == 1 && PQntuples(res) == 1 &&
               std::string(PQfname(res, 0)) == "exists") {
      visible = owned.get(0, 0) == "t";
    }
  }
  if (PQtransactionStatus(work_) != PQTRANS_IDLE) PQclear(PQexec(work_, "ROLLBACK"));
  if (PQstatus(work_) != CONNECTION_OK) throw pg::Error("08006", "connection lost", "", "");
  return visible && !failed;
}

// Finds each subscription with a binding that matches the change by schema, table or "*", event or
// "*", and filter, where filter matching is given compare_in_database as its comparator. Each
// subscription's distinct binding ids are collected, and the identity is read from its channel
// now.
std::vector<ChangeFeed::Target> ChangeFeed::targets_of(const RowChange& c,
                                                       const Subscriptions& subs) {
  Comparator other = [this](unsigned oid, const std::string& a, const std::string& b) {
    return compare_in_database(oid, a, b);
  };
  std::vector<Target> targets;
  for (const auto& s : subs) {
    std::vector<long long> ids;
    for (const auto& b : s.bindings) {
      const auto& cb = b.binding;
      if (cb.schema != c.schema || (cb.table != "*" && cb.table != c.table)) continue;
      if (cb.event != "*" && cb.event != c.type) continue;
      if (b.filter) {
        const ColumnValue* v = find_column(c, b.filter->column);
        if (v == nullptr || !filter_matches(*b.filter, v->value, v->type_oid, other)) continue;
      }
      if (std::find(ids.begin(), ids.end(), cb.id) == ids.end()) ids.push_back(cb.id);
    }
    if (!ids.empty()) targets.push_back(Target{&s, std::move(ids), s.channel->identity()});
  }
  return targets;
}

void ChangeFeed::dispatch(const RowChange& c, const Subscriptions& subs, bool again) {
  std::vector<Target> targets = targets_of(c, subs);
  if (targets.empty()) return;
  if (c.primary_key.empty()) return;  // nothing to look the row up by
  // Such a delete is dropped before any policy query; unchecked_deletes_ limits the warning to
  // once per table.
  if (c.type == "DELETE" && table_info(c).row_security && !table_info(c).whole_old_row) {
    // Without the old row the policies cannot be asked; nobody hears rather than everybody.
    if (unchecked_deletes_.insert(c.schema + "." + c.table).second) {
      std::cerr << "localbase realtime: " << c.schema << "." << c.table
                << " does not log whole old rows (replica identity full); its deletes are not "
                   "delivered\n";
    }
    return;
  }

  // Each distinct identity is asked once; one without SELECT on the key sees nothing.
  std::vector<Identity> identities;
  std::map<std::string, std::size_t> index;
  // of_target links each target to its row in identities; targets left out keep SIZE_MAX and are
  // never sent to.
  std::vector<std::size_t> of_target(targets.size(), SIZE_MAX);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const Identity& id = targets[t].identity;
    const auto& cols = visible_columns(id.role, c);
    if (std::any_of(c.primary_key.begin(), c.primary_key.end(),
                    [&](const std::string& k) { return !cols.contains(k); })) {
      continue;
    }
    std::string key = id.role + "\n" + id.claims_json;
    auto [it, fresh] = index.emplace(key, identities.size());
    if (fresh) identities.push_back(id);
    of_target[t] = it->second;
  }
  if (identities.empty()) return;

  json record = json::object();
  json old_record = json::object();
  std::vector<bool> visible;
  Check result = check_and_render(c, identities, record, old_record, visible);
  auto deadline = Clock::now() + kVisibleWithin;
  // Retries while the transaction is not yet visible, doubling the pause from 200 µs up to 20 ms
  // (200, 400, 800 … 12800, then 20000 µs each) until kVisibleWithin passes or the feed stops.
  for (auto pause = std::chrono::microseconds(200);
       result == Check::kNotYetVisible && Clock::now() < deadline && !stopping_;
       pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
    std::this_thread::sleep_for(pause);
    result = check_and_render(c, identities, record, old_record, visible);
  }
  if (result == Check::kNotYetVisible) {
    std::cerr << "localbase realtime: a change of " << c.schema << "." << c.table
              << " did not become visible in time; not delivered\n";
    return;
  }
  // The check saw every definition committed before the change; one whose notice came only now
  // may have changed what was kept of them, so the change is looked at once more.
  if (!again && take_catalogue_notices()) {
    // A table no longer published after the notice gets nothing. The second pass, with again set,
    // does not look for notices again.
    if (in_publication(work_, c.schema, c.table, false)) dispatch(c, subs, true);
    return;
  }
  // Deletes keep the batch answers, since row_visible cannot find a deleted row outside the
  // reinsert.
  if (result == Check::kFailed && c.type != "DELETE") {
    // One identity's policy failed and took the batch with it: ask each on its own.
    for (std::size_t i = 0; i < identities.size(); ++i) visible[i] = row_visible(identities[i], c);
  }
  // A rendering that failed leaves a non-object, and an empty object is sent instead.
  if (!record.is_object()) record = json::object();
  if (!old_record.is_object()) old_record = json::object();

  const auto& row = c.type == "DELETE" ? c.identity : c.columns;
  std::vector<std::string> types;
  types.reserve(row.size());
  for (const auto& col : row) types.push_back(type_name(col.type_oid));
  bool row_security = table_info(c).row_security;

  // Subscribers with the same role and bindings get the same payload: serialise it once.
  std::map<std::string, std::string> payloads;
  // The payload key is the role followed by the binding ids, such as "authenticated,3,7". The
  // visible columns depend only on the role, so targets with equal keys share one serialised
  // payload.
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (of_target[t] == SIZE_MAX || !visible[of_target[t]]) continue;
    const Target& target = targets[t];
    std::string key = target.identity.role;
    for (long long id : target.ids) key += "," + std::to_string(id);
    auto it = payloads.find(key);
    if (it == payloads.end()) {
      json payload =
          change_payload(c, record, old_record, types, visible_columns(target.identity.role, c),
                         target.ids, row_security);
      // The replace handler keeps invalid UTF-8 in values from throwing during serialisation.
      it =
          payloads.emplace(key, payload.dump(-1, ' ', false, json::error_handler_t::replace)).first;
    }
    // A channel whose sink is gone is skipped; delivered_ counts only pushes actually handed on.
    if (auto sink = target.sub->channel->sink()) {
      sink->send_push(target.sub->channel->topic(), "postgres_changes", it->second);
      ++delivered_;
    }
  }
}

}  // namespace localbase::realtime
