#pragma once

// libpq helpers: results that free themselves, errors that carry the SQLSTATE, and a
// fixed-size connection pool. A connection is used by one thread at a time (the lease holder).

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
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

using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// One statement of a pipeline: its text and its text parameters (never NULL).
struct Statement {
  const std::string& sql;
  const std::vector<std::string>& params;
};

// The statements one connection has prepared, by their text. Parsing and planning the same
// text again costs the server about as much as running it, so texts are prepared on first use
// (up to a bound, past which they simply run unprepared). Used by the connection's holder only.
class StatementCache {
 public:
  static constexpr std::size_t kMaxStatements = 512;
  // The prepared name of `sql`, or nullptr.
  [[nodiscard]] const std::string* find(const std::string& sql) const;
  // A new name for `sql`, or nullptr when the cache is full.
  const std::string* add(const std::string& sql);
  void forget(const std::string& sql);

 private:
  std::unordered_map<std::string, std::string> names_;
  unsigned next_ = 0;
};

// Statements sent together as one pipeline, and their answers as they come in. The send
// returns at once; collect() takes what libpq has already read and never waits, so an event loop
// can watch the socket and serve others meanwhile. Answers one result per statement, in order; a
// statement after a failed one comes back as PGRES_PIPELINE_ABORTED. Statements outside a BEGIN
// run as one implicit transaction that ends with the batch. With a cache, statements run
// prepared. The holder of `conn` only.
class PipelineAnswers {
 public:
  // Sends the statements; throws Error when the connection fails.
  PipelineAnswers(PGconn* conn, const std::vector<Statement>& statements, StatementCache* cache);
  // True once every answer is in. Throws Error when the connection fails.
  bool collect();
  // The results, once collect() said so.
  std::vector<ResultPtr> take() { return std::move(out_); }

 private:
  // One answer the server owes: a preparation or a statement's result.
  struct Owed {
    std::size_t statement;
    bool preparation;
    std::string prepared;  // the text a preparation prepares, forgotten when it fails
  };
  void settle(const Owed& owed, ResultPtr result);

  PGconn* conn_;
  StatementCache* cache_;
  std::vector<Owed> owed_;
  std::vector<ResultPtr> out_;
  std::size_t next_ = 0;
  ResultPtr pending_;  // the current answer's result, until the null that ends it
  bool synced_ = false;
};

// Sends the statements together and waits for their answers once: one round trip (see
// PipelineAnswers). Throws Error when the connection fails.
std::vector<ResultPtr> pipeline(PGconn* conn, const std::vector<Statement>& statements,
                                StatementCache* cache = nullptr);

// Waits until `conn` has something to read and reads it. Throws Error when the connection fails.
void wait_for_input(PGconn* conn);

// The Error of a failed result (SQLSTATE, message, detail, hint).
Error error_of(PGconn* conn, const PGresult* result);

// True for failures that mean the database cannot be reached right now (connection lost, the
// server shutting down or starting up): the request may be tried again later.
bool is_unavailable(const std::string& sqlstate);

// False when the server has closed `conn` since its last use (a restart, an administrator's
// command): reads and parses what is waiting, without waiting. The holder of `conn` only.
bool still_usable(PGconn* conn);

// Quotes an identifier for SQL text ("a""b").
std::string quote_ident(const std::string& name);

class Pool;

// Exclusive use of one pooled connection; returns it on destruction.
class Lease {
 public:
  Lease(Pool* pool, PGconn* conn, StatementCache* cache)
      : pool_(pool), conn_(conn), cache_(cache) {}
  Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(o.conn_), cache_(o.cache_) {
    o.conn_ = nullptr;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  [[nodiscard]] PGconn* get() const { return conn_; }
  // The statements this connection has prepared.
  [[nodiscard]] StatementCache* statements() const { return cache_; }

 private:
  Pool* pool_;
  PGconn* conn_;
  StatementCache* cache_;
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
  // An idle connection at once, or nullopt when every one is busy (a new one is opened while
  // fewer than the pool's size are open). Throws Error when the database cannot be reached.
  std::optional<Lease> try_acquire();
  // Opens connections until `count` are idle or open, so the first requests wait for none.
  // Throws Error when the database cannot be reached. Any thread.
  void warm(int count);
  [[nodiscard]] const std::string& conninfo() const { return conninfo_; }
  // Called when an acquire finds every connection taken, before it waits, so that holders who
  // keep idle connections for themselves (the network loops) give them back; it must return at
  // once. Never called again once this returns with an empty hook. Any thread.
  void on_shortage(std::function<void()> hook);
  // How many acquires wait for a connection right now. Any thread.
  [[nodiscard]] int waiting() const { return waiting_.load(std::memory_order_relaxed); }

  // Opens a connection outside the pool (the caller owns it). Throws Error.
  PGconn* connect() const;

 private:
  friend class Lease;
  void release(PGconn* conn);

  std::string conninfo_;
  int size_;
  int open_ = 0;
  std::vector<PGconn*> idle_;
  struct ConnState {
    StatementCache statements;
  };
  std::unordered_map<PGconn*, std::unique_ptr<ConnState>> state_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::mutex shortage_mu_;
  std::function<void()> shortage_;
  std::atomic<int> waiting_{0};
};

}  // namespace localbase::pg
