#include "core/pg.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace localbase::pg {

namespace {
std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v == nullptr ? std::string() : std::string(v);
}
}  // namespace

Error error_of(PGconn* conn, const PGresult* r) {
  if (r == nullptr || field(r, PG_DIAG_SQLSTATE).empty()) {
    return {"08006", PQerrorMessage(conn), "", ""};
  }
  return {field(r, PG_DIAG_SQLSTATE), field(r, PG_DIAG_MESSAGE_PRIMARY),
          field(r, PG_DIAG_MESSAGE_DETAIL), field(r, PG_DIAG_MESSAGE_HINT)};
}

bool is_unavailable(const std::string& s) {
  return s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03" || s == "53300";
}

const std::string* StatementCache::find(const std::string& sql) const {
  auto it = names_.find(sql);
  return it == names_.end() ? nullptr : &it->second;
}

const std::string* StatementCache::add(const std::string& sql) {
  if (names_.size() >= kMaxStatements) return nullptr;
  auto [it, added] = names_.emplace(sql, "lb_" + std::to_string(++next_));
  return &it->second;
}

void StatementCache::forget(const std::string& sql) { names_.erase(sql); }

namespace {
[[noreturn]] void connection_failed(PGconn* conn) {
  throw Error("08006", PQerrorMessage(conn), "", "");
}
}  // namespace

PipelineAnswers::PipelineAnswers(PGconn* conn, const std::vector<Statement>& statements,
                                 StatementCache* cache)
    : conn_(conn), cache_(cache), out_(statements.size()) {
  // On failure the connection may stay in pipeline mode; the pool then drops it.
  if (PQenterPipelineMode(conn) != 1) connection_failed(conn);
  owed_.reserve(2 * statements.size());
  std::size_t most = 0;
  for (const auto& st : statements) most = std::max(most, st.params.size());
  std::vector<const char*> values;
  values.reserve(most);
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const auto& st = statements[i];
    values.clear();
    for (const auto& p : st.params) values.push_back(p.c_str());
    const std::string* name = cache != nullptr ? cache->find(st.sql) : nullptr;
    if (cache != nullptr && name == nullptr && (name = cache->add(st.sql)) != nullptr) {
      // Statements prepared in this batch: their preparation answers first.
      owed_.push_back({i, true, st.sql});
      if (PQsendPrepare(conn, name->c_str(), st.sql.c_str(), 0, nullptr) != 1) {
        connection_failed(conn);
      }
    }
    owed_.push_back({i, false, {}});
    int sent = name != nullptr
                   ? PQsendQueryPrepared(conn, name->c_str(), static_cast<int>(values.size()),
                                         values.data(), nullptr, nullptr, 0)
                   : PQsendQueryParams(conn, st.sql.c_str(), static_cast<int>(values.size()),
                                       nullptr, values.data(), nullptr, nullptr, 0);
    if (sent != 1) connection_failed(conn);
  }
  if (PQpipelineSync(conn) != 1) connection_failed(conn);
}

void PipelineAnswers::settle(const Owed& owed, ResultPtr result) {
  std::size_t i = owed.statement;
  if (owed.preparation) {
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      // A text that does not parse answers its error in place of its result.
      cache_->forget(owed.prepared);
      out_[i] = std::move(result);
    }
    return;
  }
  // Set already when its preparation failed.
  if (!out_[i]) out_[i] = std::move(result);
}

bool PipelineAnswers::collect() {
  // Each answer is its result and then a null; the batch ends with the sync. libpq is asked only
  // when it can answer without waiting.
  while (!synced_) {
    if (PQisBusy(conn_) != 0) return false;
    PGresult* r = PQgetResult(conn_);
    if (next_ == owed_.size()) {
      bool sync = r != nullptr && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (!sync || PQexitPipelineMode(conn_) != 1) connection_failed(conn_);
      synced_ = true;
    } else if (!pending_) {
      if (r == nullptr) connection_failed(conn_);
      pending_.reset(r);
    } else if (r != nullptr) {
      PQclear(r);
    } else {
      settle(owed_[next_++], std::move(pending_));
    }
  }
  return true;
}

void wait_for_input(PGconn* conn) {
  pollfd p{PQsocket(conn), POLLIN, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) connection_failed(conn);
  }
  if (PQconsumeInput(conn) == 0) connection_failed(conn);
}

std::vector<ResultPtr> pipeline(PGconn* conn, const std::vector<Statement>& statements,
                                StatementCache* cache) {
  PipelineAnswers answers(conn, statements, cache);
  while (!answers.collect()) wait_for_input(conn);
  return answers.take();
}

Result exec(PGconn* conn, const std::string& sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  std::vector<int> lengths;
  lengths.reserve(params.size());
  for (const auto& p : params) lengths.push_back(p ? static_cast<int>(p->size()) : 0);
  PGresult* r = PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                             values.data(), lengths.data(), nullptr, 0);
  Result result(r);
  auto status = PQresultStatus(r);
  if (r == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) {
    throw error_of(conn, r);
  }
  return result;
}

std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Lease::~Lease() {
  if (conn_ != nullptr) pool_->release(conn_);
}

Pool::Pool(std::string conninfo, int size) : conninfo_(std::move(conninfo)), size_(size) {}

Pool::~Pool() {
  for (PGconn* c : idle_) PQfinish(c);
  state_.clear();
}

PGconn* Pool::connect() const {
  PGconn* c = PQconnectdb(conninfo_.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(c);
    PQfinish(c);
    throw Error("08001", "database connection failed: " + msg, "", "");
  }
  // Times travel as UTC everywhere so their texts compare in order.
  PGresult* r = PQexec(c, "SET TimeZone = 'UTC'; SET bytea_output = 'hex'");
  PQclear(r);
  return c;
}

// A pooled connection may have been closed by the server since its last use; it then has
// something to read, which only reading shows. The check is one system call that never waits,
// and it spares the request a failure.
bool still_usable(PGconn* c) {
  // A closed connection usually holds the server's last message and then the end of the stream;
  // libpq reads one at a time, so what is there is read (and parsed) until nothing is left.
  for (int i = 0; i < 4 && PQstatus(c) == CONNECTION_OK; ++i) {
    pollfd p{PQsocket(c), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || PQconsumeInput(c) == 0) break;
    (void)PQisBusy(c);
    while (PGnotify* n = PQnotifies(c)) PQfreemem(n);
  }
  return PQstatus(c) == CONNECTION_OK;
}

Lease Pool::acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (idle_.empty() && open_ >= size_) {
    ++waiting_;
    lock.unlock();
    {
      std::lock_guard hook(shortage_mu_);
      if (shortage_) shortage_();
    }
    lock.lock();
    bool free = cv_.wait_for(lock, wait, [&] { return !idle_.empty() || open_ < size_; });
    --waiting_;
    if (!free) throw PoolExhausted("all database connections are busy");
  } else if (!cv_.wait_for(lock, wait, [&] { return !idle_.empty() || open_ < size_; })) {
    throw PoolExhausted("all database connections are busy");
  }
  while (!idle_.empty()) {
    PGconn* c = idle_.back();
    idle_.pop_back();
    if (still_usable(c)) return {this, c, &state_[c]->statements};
    state_.erase(c);
    PQfinish(c);
    --open_;
  }
  ++open_;
  lock.unlock();
  auto cache = std::make_unique<ConnState>();
  PGconn* c = nullptr;
  try {
    c = connect();
  } catch (...) {
    lock.lock();
    --open_;
    cv_.notify_one();
    throw;
  }
  StatementCache* raw = &cache->statements;
  lock.lock();
  state_[c] = std::move(cache);
  return {this, c, raw};
}

void Pool::on_shortage(std::function<void()> hook) {
  std::lock_guard lock(shortage_mu_);
  shortage_ = std::move(hook);
}

std::optional<Lease> Pool::try_acquire() {
  try {
    return acquire(std::chrono::milliseconds(0));
  } catch (const PoolExhausted&) {
    return std::nullopt;
  }
}

void Pool::warm(int count) {
  count = std::min(count, size_);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (open_ >= count) return;
      ++open_;
    }
    PGconn* c = nullptr;
    try {
      c = connect();
    } catch (...) {
      std::lock_guard lock(mu_);
      --open_;
      throw;
    }
    std::lock_guard lock(mu_);
    state_[c] = std::make_unique<ConnState>();
    idle_.push_back(c);
    cv_.notify_one();
  }
}

void Pool::release(PGconn* conn) {
  // A connection left inside a transaction or broken is not reused.
  bool healthy = PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE &&
                 PQpipelineStatus(conn) == PQ_PIPELINE_OFF;
  if (!healthy) PQfinish(conn);
  std::lock_guard lock(mu_);
  if (healthy) {
    idle_.push_back(conn);
  } else {
    state_.erase(conn);
    --open_;
  }
  cv_.notify_one();
}

}  // namespace localbase::pg
