#include "core/pg.hpp"

namespace localbase::pg {

namespace {
std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v == nullptr ? std::string() : std::string(v);
}
}  // namespace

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
    if (r == nullptr || field(r, PG_DIAG_SQLSTATE).empty()) {
      throw Error("08006", PQerrorMessage(conn), "", "");
    }
    throw Error(field(r, PG_DIAG_SQLSTATE), field(r, PG_DIAG_MESSAGE_PRIMARY),
                field(r, PG_DIAG_MESSAGE_DETAIL), field(r, PG_DIAG_MESSAGE_HINT));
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

Lease Pool::acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, wait, [&] { return !idle_.empty() || open_ < size_; })) {
    throw PoolExhausted("all database connections are busy");
  }
  if (!idle_.empty()) {
    PGconn* c = idle_.back();
    idle_.pop_back();
    return {this, c};
  }
  ++open_;
  lock.unlock();
  try {
    return {this, connect()};
  } catch (...) {
    lock.lock();
    --open_;
    cv_.notify_one();
    throw;
  }
}

void Pool::release(PGconn* conn) {
  // A connection left inside a transaction or broken is not reused.
  bool healthy = PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
  if (!healthy) PQfinish(conn);
  std::lock_guard lock(mu_);
  if (healthy) {
    idle_.push_back(conn);
  } else {
    --open_;
  }
  cv_.notify_one();
}

}  // namespace localbase::pg
