#pragma once

// libpq helpers: results that free themselves, errors that carry the SQLSTATE, and a
// fixed-size connection pool. A connection is used by one thread at a time (the lease holder).

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace localbase::pg {

// A failed statement, with PostgreSQL's fields.
struct Error : std::runtime_error {
  std::string sqlstate, message, detail, hint;
  Error(std::string state, std::string msg, std::string det, std::string hin)
      : std::runtime_error(msg),
        sqlstate(std::move(state)),
        message(std::move(msg)),
        detail(std::move(det)),
        hint(std::move(hin)) {}
};

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  [[nodiscard]] int rows() const { return PQntuples(r_.get()); }
  [[nodiscard]] bool is_null(int row, int col) const {
    return PQgetisnull(r_.get(), row, col) != 0;
  }
  [[nodiscard]] std::string get(int row, int col) const {
    return {PQgetvalue(r_.get(), row, col),
            static_cast<std::size_t>(PQgetlength(r_.get(), row, col))};
  }
  [[nodiscard]] std::optional<std::string> opt(int row, int col) const {
    if (row >= rows() || is_null(row, col)) return std::nullopt;
    return get(row, col);
  }
  [[nodiscard]] PGresult* raw() const { return r_.get(); }

 private:
  std::unique_ptr<PGresult, ResultDeleter> r_;
};

using Param = std::optional<std::string>;  // nullopt = SQL NULL

// Runs one statement with text parameters; throws Error on failure.
Result exec(PGconn* conn, const std::string& sql, const std::vector<Param>& params = {});

// Quotes an identifier for SQL text ("a""b").
std::string quote_ident(const std::string& name);

class Pool;

// Exclusive use of one pooled connection; returns it on destruction.
class Lease {
 public:
  Lease(Pool* pool, PGconn* conn) : pool_(pool), conn_(conn) {}
  Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(o.conn_) { o.conn_ = nullptr; }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  [[nodiscard]] PGconn* get() const { return conn_; }

 private:
  Pool* pool_;
  PGconn* conn_;
};

struct PoolExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any thread may acquire; a lease must be released by the thread holding it.
class Pool {
 public:
  Pool(std::string conninfo, int size);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Waits up to `wait` for a free connection; throws PoolExhausted, or Error when the
  // database cannot be reached.
  Lease acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));
  [[nodiscard]] const std::string& conninfo() const { return conninfo_; }

  // Opens a connection outside the pool (the caller owns it). Throws Error.
  PGconn* connect() const;

 private:
  friend class Lease;
  void release(PGconn* conn);

  std::string conninfo_;
  int size_;
  int open_ = 0;
  std::vector<PGconn*> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace localbase::pg
