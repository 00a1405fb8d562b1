#include "realtime/change_feed.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>

namespace localbase::realtime {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBatch = 500;  // changes per slot read
constexpr auto kIdlePoll = std::chrono::milliseconds(20);
constexpr auto kQuietPoll = std::chrono::milliseconds(250);  // nobody subscribed
constexpr auto kReconnectDelay = std::chrono::seconds(1);
constexpr auto kCatalogueTtl = std::chrono::seconds(2);
constexpr unsigned kJsonOid = 114;
constexpr unsigned kJsonbOid = 3802;

std::string literal(PGconn* conn, const std::string& s) {
  char* q = PQescapeLiteral(conn, s.data(), s.size());
  if (q == nullptr) throw pg::Error("22000", PQerrorMessage(conn), "", "");
  std::string out(q);
  PQfreemem(q);
  return out;
}

std::string qualified(const std::string& schema, const std::string& table) {
  return pg::quote_ident(schema) + "." + pg::quote_ident(table);
}

std::string describe(const ChangeBinding& b) {
  return "[event: " + b.event + ", schema: " + b.schema + ", table: " + b.table + ", filters: [" +
         b.filter.value_or("") + "]]";
}

}  // namespace

ChangeFeed::ChangeFeed(std::string conninfo, pg::Pool& pool)
    : conninfo_(std::move(conninfo)), pool_(pool) {}

ChangeFeed::~ChangeFeed() { stop(); }

void ChangeFeed::start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void ChangeFeed::stop() {
  stopping_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  close();
}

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
  if (fresh && (has() || !recheck)) return has();
  pg::Result r = pg::exec(conn,
                          "SELECT schemaname || '.' || tablename FROM pg_publication_tables"
                          " WHERE pubname = 'supabase_realtime'");
  publication_.clear();
  for (int i = 0; i < r.rows(); ++i) publication_.insert(r.get(i, 0));
  publication_at_ = Clock::now();
  return has();
}

std::optional<std::string> ChangeFeed::check(const ChangeBinding& b) {
  std::optional<Filter> filter;
  if (b.filter && !b.filter->empty()) {
    FilterParse p = parse_filter(*b.filter);
    if (!p.filter) return "Error parsing `filter` params: " + p.error;
    filter = std::move(p.filter);
  }
  try {
    auto lease = pool_.acquire(std::chrono::seconds(5));
    if (!in_publication(lease.get(), b.schema, b.table, true)) {
      return "Unable to subscribe to changes with given parameters. Please check Realtime is "
             "enabled for the given connect parameters: " +
             describe(b);
    }
    if (filter && b.table != "*") {
      pg::Result r =
          pg::exec(lease.get(),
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

void ChangeFeed::subscribe(const ChannelPtr& channel, std::vector<ChangeBinding> bindings) {
  Subscription s{channel, {}};
  for (auto& b : bindings) {
    std::optional<Filter> f;
    if (b.filter && !b.filter->empty()) f = parse_filter(*b.filter).filter;
    s.bindings.push_back(Binding{std::move(b), std::move(f)});
  }
  if (s.bindings.empty()) return;
  std::lock_guard lock(subs_mu_);
  subs_.push_back(std::move(s));
}

void ChangeFeed::unsubscribe(const Channel* channel) {
  std::lock_guard lock(subs_mu_);
  std::erase_if(subs_, [&](const Subscription& s) { return s.channel.get() == channel; });
}

bool ChangeFeed::open() {
  close();
  conn_ = PQconnectdb(conninfo_.c_str());
  work_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK || PQstatus(work_) != CONNECTION_OK) {
    close();
    return false;
  }
  try {
    pg::exec(conn_, "SET TimeZone = 'UTC'");
    pg::exec(work_, "SET TimeZone = 'UTC'");
    std::random_device rd;
    slot_ = "localbase_realtime_" + std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
    pg::exec(conn_, "SELECT pg_create_logical_replication_slot($1, 'wal2json', true)", {slot_});
  } catch (const pg::Error& e) {
    std::cerr << "localbase realtime: cannot read row changes: " << e.message << '\n';
    close();
    return false;
  }
  type_names_.clear();
  sql_types_.clear();
  visible_.clear();
  return true;
}

void ChangeFeed::close() {
  if (conn_ != nullptr) PQfinish(conn_);
  if (work_ != nullptr) PQfinish(work_);
  conn_ = nullptr;
  work_ = nullptr;
}

void ChangeFeed::run() {
  while (!stopping_) {
    if (conn_ == nullptr && !open()) {
      std::unique_lock lock(wake_mu_);
      wake_.wait_for(lock, kReconnectDelay, [&] { return stopping_.load(); });
      continue;
    }
    bool anyone;
    {
      std::lock_guard lock(subs_mu_);
      anyone = !subs_.empty();
    }
    int n = poll_once(anyone);
    if (n < 0) {
      std::cerr << "localbase realtime: lost the change connection; row changes in between are "
                   "not delivered\n";
      close();
      continue;
    }
    if (n >= kBatch) continue;  // more waiting
    std::unique_lock lock(wake_mu_);
    wake_.wait_for(lock, anyone ? kIdlePoll : kQuietPoll, [&] { return stopping_.load(); });
  }
}

int ChangeFeed::poll_once(bool deliver) {
  pg::Result r(nullptr);
  try {
    r = pg::exec(
        conn_,
        "SELECT data FROM pg_logical_slot_get_changes($1, NULL, $2::int, 'format-version', "
        "'2', 'include-pk', '1', 'include-timestamp', '1', 'include-type-oids', '1', "
        "'include-transaction', '0')",
        {slot_, std::to_string(kBatch)});
  } catch (const pg::Error& e) {
    // A failed statement drops the temporary slot with it: start over with a new one.
    std::cerr << "localbase realtime: reading changes failed: " << e.message << '\n';
    return -1;
  }
  if (!deliver || r.rows() == 0) return r.rows();
  std::vector<Subscription> subs;
  {
    std::lock_guard lock(subs_mu_);
    subs = subs_;
  }
  for (int i = 0; i < r.rows(); ++i) {
    auto change = parse_wal2json(r.get(i, 0));
    if (!change) continue;
    try {
      if (!in_publication(work_, change->schema, change->table, false)) continue;
      dispatch(*change, subs);
    } catch (const pg::Error& e) {
      if (PQstatus(work_) != CONNECTION_OK) return -1;
      std::cerr << "localbase realtime: a change of " << change->schema << "." << change->table
                << " was not delivered: " << e.message << '\n';
    }
  }
  return r.rows();
}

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
    return std::nullopt;  // the filter's value is not a value of the column's type
  }
}

std::set<std::string> ChangeFeed::visible_columns(const std::string& role, const RowChange& c) {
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
  visible_[key] = cols;
  return cols.names;
}

json ChangeFeed::render(const RowChange& c, const std::vector<ColumnValue>& row) {
  // PostgreSQL turns the decoder's text forms into the JSON the REST interface would give.
  json input = json::object();
  for (const auto& col : row) {
    if ((col.type_oid == kJsonOid || col.type_oid == kJsonbOid) && col.value.is_string()) {
      json parsed = json::parse(col.value.get<std::string>(), nullptr, false);
      input[col.name] = parsed.is_discarded() ? col.value : parsed;
    } else {
      input[col.name] = col.value;
    }
  }
  pg::Result r =
      pg::exec(work_,
               "SELECT to_jsonb(json_populate_record(NULL::" + qualified(c.schema, c.table) +
                   ", $1::json))::text",
               {input.dump()});
  json all = json::parse(r.get(0, 0), nullptr, false);
  json out = json::object();
  if (!all.is_object()) return out;
  for (const auto& col : row) {
    if (all.contains(col.name)) out[col.name] = all[col.name];
  }
  return out;
}

bool ChangeFeed::row_visible(const Identity& id, const RowChange& c) {
  if (c.primary_key.empty()) return false;  // nothing to look the row up by
  std::string where;
  for (const auto& k : c.primary_key) {
    const ColumnValue* v = find_column(c, k);
    auto text = v ? value_text(v->value) : std::nullopt;
    if (!text) return false;
    if (!where.empty()) where += " AND ";
    where += pg::quote_ident(k) + " = " + literal(work_, *text);
  }
  auto claims = json::parse(id.claims_json, nullptr, false);
  std::string sub = claims.is_object() && claims.contains("sub") && claims["sub"].is_string()
                        ? claims["sub"].get<std::string>()
                        : "";
  // One round trip: the subscriber's role and claims, the lookup, and the rollback.
  std::string sql = "BEGIN READ ONLY; SELECT set_config('role', " + literal(work_, id.role) +
                    ", true), set_config('request.jwt.claims', " + literal(work_, id.claims_json) +
                    ", true), set_config('request.jwt.claim.sub', " + literal(work_, sub) +
                    ", true), set_config('request.jwt.claim.role', " + literal(work_, id.role) +
                    ", true), set_config('search_path', 'public, extensions', true); SELECT "
                    "EXISTS (SELECT 1 FROM " +
                    qualified(c.schema, c.table) + " WHERE " + where + "); ROLLBACK";
  if (PQsendQuery(work_, sql.c_str()) == 0) {
    throw pg::Error("08006", PQerrorMessage(work_), "", "");
  }
  bool visible = false;
  bool failed = false;
  std::string error;
  while (PGresult* res = PQgetResult(work_)) {
    pg::Result owned(res);
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_FATAL_ERROR) {
      failed = true;
      error = PQresultErrorMessage(res);
    } else if (st == PGRES_TUPLES_OK && PQnfields(res) == 1 && PQntuples(res) == 1 &&
               std::string(PQfname(res, 0)) == "exists") {
      visible = owned.get(0, 0) == "t";
    }
  }
  if (PQtransactionStatus(work_) != PQTRANS_IDLE) PQclear(PQexec(work_, "ROLLBACK"));
  if (PQstatus(work_) != CONNECTION_OK) throw pg::Error("08006", "connection lost", "", "");
  // A role without SELECT on the table sees nothing.
  return visible && !failed;
}

void ChangeFeed::dispatch(const RowChange& c, const std::vector<Subscription>& subs) {
  Comparator other = [this](unsigned oid, const std::string& a, const std::string& b) {
    return compare_in_database(oid, a, b);
  };
  struct Target {
    const Subscription* sub;
    std::vector<long long> ids;
    Identity identity;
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
  if (targets.empty()) return;

  bool is_delete = c.type == "DELETE";
  const auto& row = is_delete ? c.identity : c.columns;
  std::vector<std::string> types;
  types.reserve(row.size());
  for (const auto& col : row) types.push_back(type_name(col.type_oid));
  json record = is_delete ? json::object() : render(c, c.columns);
  json old_record = c.type == "INSERT" ? json::object() : render(c, c.identity);

  // One policy check per distinct identity; deletes are not checked (the row is gone) and carry
  // only the key.
  std::map<std::string, bool> seen;
  for (const auto& t : targets) {
    std::string key = t.identity.role + "\n" + t.identity.claims_json;
    auto it = seen.find(key);
    if (it == seen.end()) {
      bool ok = is_delete || row_visible(t.identity, c);
      it = seen.emplace(key, ok).first;
    }
    if (!it->second) continue;
    auto visible = visible_columns(t.identity.role, c);
    if (is_delete && std::any_of(c.primary_key.begin(), c.primary_key.end(),
                                 [&](const std::string& k) { return !visible.contains(k); })) {
      continue;
    }
    Message m;
    m.topic = t.sub->channel->topic();
    m.event = "postgres_changes";
    m.payload = change_payload(c, record, old_record, types, visible, t.ids);
    if (auto sink = t.sub->channel->sink()) {
      sink->send_message(m);
      ++delivered_;
    }
  }
}

}  // namespace localbase::realtime
