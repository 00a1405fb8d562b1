#pragma once

// "Run this request in one transaction under its role and claims", as the hosted platform does,
// so that the project's own row policies and grants decide what a request may see and change.
// A token that names a user session is honoured only while that session lives and its user is
// not banned: signing out or a ban takes effect on the next request.

#include <libpq-fe.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pg.hpp"
#include "http/message.hpp"

namespace localbase {

// The token's session has ended (signed out, refreshed past its reuse, deleted) or its user is
// banned.
struct SessionEnded : std::runtime_error {
  SessionEnded() : std::runtime_error("the session of this token has ended") {}
};

// The statements of one request, run under its role and claims. Read-only requests run each
// statement as a read-only transaction of its own, sent together with the request's settings
// in one round trip; others run one transaction, begun in the round trip of their first
// statement and ended by finish(). Same thread as the connection's holder only.
class RequestTransaction {
 public:
  // With `statements`, the connection's statements run prepared.
  RequestTransaction(PGconn* conn, const http::Request& req, bool read_only,
                     pg::StatementCache* statements = nullptr);
  // Rolls back what finish() did not end.
  ~RequestTransaction();
  RequestTransaction(const RequestTransaction&) = delete;
  RequestTransaction& operator=(const RequestTransaction&) = delete;

  // Runs one statement; the result may be a failure (check its status). Throws SessionEnded,
  // or pg::Error when the settings cannot be applied or the connection fails.
  pg::ResultPtr run(const std::string& sql, const std::vector<std::string>& params);
  // The same for a read-only request in two halves, so that an event loop can wait for the
  // answer: send_read() sends the statement with the settings; check_read() throws as run()
  // does when the collected answers say the settings failed; the statement's result is the last.
  pg::PipelineAnswers send_read(const std::string& sql, const std::vector<std::string>& params);
  void check_read(const std::vector<pg::ResultPtr>& results) const;
  // Ends the transaction: COMMIT when `commit` (throws pg::Error when that fails), else
  // ROLLBACK. Does nothing for read-only requests or when no statement ran.
  void finish(bool commit);

  [[nodiscard]] PGconn* connection() const { return conn_; }
  // The statement that applies the request's settings (role, claims, session check), and its
  // parameters; run_in_request_transaction sends it itself.
  [[nodiscard]] const std::string& setup_sql() const { return setup_sql_; }
  [[nodiscard]] const std::vector<std::string>& setup_params() const { return setup_params_; }

 private:
  std::vector<pg::Statement> read_batch(const std::string& sql,
                                        const std::vector<std::string>& params);

  PGconn* conn_;
  pg::StatementCache* statements_;
  bool read_only_;
  bool began_ = false;
  std::string setup_sql_;
  std::vector<std::string> setup_params_;
};

// The same for services that work on the connection directly: runs `body` between BEGIN (with
// the settings) and COMMIT, which happens when the response status is below 400 and the response
// does not ask for a rollback; otherwise rolls back. A pg::Error from `body` or from COMMIT rolls
// back and is rethrown; SessionEnded is thrown before `body` runs. The caller's thread must hold
// `conn`.
http::Response run_in_request_transaction(PGconn* conn, const http::Request& req, bool read_only,
                                          const std::function<http::Response(PGconn*)>& body);

// True when the token of `req` names a user session (its claims carry session_id).
bool names_session(const http::Request& req);

// Throws SessionEnded when the token of `req` names a session that has ended. For services
// that run no statement under the request's role (edge functions, broadcasts). Throws pg::Error.
void require_live_session(PGconn* conn, const http::Request& req);

// Plain transaction without role switch, for the platform's own bookkeeping.
void run_in_transaction(PGconn* conn, const std::function<void(PGconn*)>& body);

// BEGIN on construction, ROLLBACK on destruction unless commit() ran. Same thread only.
class ScopedTransaction {
 public:
  explicit ScopedTransaction(PGconn* conn);
  ~ScopedTransaction();
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;
  void commit();

 private:
  PGconn* conn_;
  bool done_ = false;
};

// The three roles a token may carry.
bool is_request_role(const std::string& role);

}  // namespace localbase
