#pragma once

// The REST service under /rest/v1: turns one HTTP request into generated SQL run on a
// connection the caller prepared, and answers with the JSON PostgreSQL built.

#include <libpq-fe.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "rest/sql.hpp"

namespace localbase::rest {

struct SchemaCache;
struct Call;

// What the caller knows about the request's identity.
struct RequestContext {
  // The role the transaction runs under ("anon", "authenticated", "service_role", ...).
  // Decides whether a permission error is answered 401 (anon) or 403 (any other role).
  std::string role = "anon";
};

struct Result {
  http::Response response;
  // True when the caller must COMMIT; false means ROLLBACK (errors, a single-object
  // request that did not match exactly one row after a write, Prefer: tx=rollback).
  bool commit = false;
};

struct Options {
  // The most rows one read answers (the hosted default); 0 means no cap.
  long long max_rows = 1000;
  // The largest answer body in bytes; a bigger one is refused with a clear error. 0: no cap.
  std::size_t max_answer_bytes = 32U << 20;
};

class Service {
 public:
  Service();
  explicit Service(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Loads (or reloads) the schema cache from the catalogue of schema "public": tables,
  // views, columns and types, primary keys, foreign keys, functions. `conn` is any open
  // connection that may read the catalogue (no transaction needed). Throws
  // std::runtime_error when the catalogue cannot be read; the old cache then stays.
  // Any thread; requests already running keep the snapshot they started with.
  void reload(PGconn* conn);

  // True when the request only reads: the caller may open the transaction READ ONLY
  // (GET and HEAD, tables and functions alike), as the hosted platform does.
  [[nodiscard]] static bool read_only(const http::Request& req);

  // Handles one request whose path starts with "/rest/v1" (the prefix is stripped here).
  // `txn` is already inside a transaction under the caller's role, with
  // request.jwt.claims set; this runs the statement(s) on it and never commits, rolls back
  // or leaves it in a state other than "in transaction" or "failed transaction" (the
  // caller rolls back when commit is false). Answers every malformed request with a 4xx
  // error body {code, message, details, hint}; never throws for bad input.
  // Any thread, concurrently, each with its own connection. Loads the schema cache on
  // first use when reload() was never called.
  [[nodiscard]] Result handle(const http::Request& req, const RequestContext& ctx,
                              PGconn* txn) const;
  // The same with statements that travel through `db`.
  [[nodiscard]] Result handle(const http::Request& req, const RequestContext& ctx,
                              Executor& db) const;

  // A GET or HEAD of a table or view, one statement at a time, for a caller that sends each
  // statement itself and must not wait for its answer: the same read as handle(), with the
  // same answers. The caller's thread only; the request must outlive it.
  class SteppedRead {
   public:
    ~SteppedRead();
    SteppedRead(const SteppedRead&) = delete;
    SteppedRead& operator=(const SteppedRead&) = delete;

    // The statement to run next, under the request's settings as handle() expects.
    [[nodiscard]] const std::string& sql() const;
    [[nodiscard]] const Params& params() const;
    // Its answer (it may be a failure): true once take_result() holds the read's result, false
    // when a next statement is ready.
    bool answer(const PGresult* res);
    // The statement could not be run: `failure` (an ApiError, or any other exception) becomes
    // the result, as it would in handle().
    void fail(const std::exception_ptr& failure);
    [[nodiscard]] Result take_result();

   private:
    friend class Service;
    struct State;
    explicit SteppedRead(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
  };
  // Either the result at once (a refusal, the root document), or the read in steps; neither
  // when the request is no table read (a function called with GET): handle() it.
  struct Begun {
    std::optional<Result> result;
    std::unique_ptr<SteppedRead> read;
  };
  // `catalogue` as for handle(): read only when the schema cache was never loaded.
  [[nodiscard]] Begun begin_read(const http::Request& req, const RequestContext& ctx,
                                 PGconn* catalogue) const;

 private:
  struct Target {
    bool root = false;
    bool rpc = false;
    std::string_view name;
  };
  [[nodiscard]] static Target target_of(const http::Request& req);
  [[nodiscard]] static Result failure(const std::exception_ptr& e);
  [[nodiscard]] std::shared_ptr<const SchemaCache> snapshot(PGconn* conn) const;
  [[nodiscard]] std::shared_ptr<const SchemaCache> schema_for(PGconn* conn) const;
  void fill(Call& call, std::string_view target) const;

  Options options_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const SchemaCache> schema_;
};

}  // namespace localbase::rest
