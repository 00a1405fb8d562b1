#pragma once

// "Run this request in one transaction under its role and claims", as the hosted platform does,
// so that the project's own row policies and grants decide what a request may see and change.

#include <libpq-fe.h>

#include <functional>

#include "http/message.hpp"

namespace localbase {

// Begins a transaction on `conn` (READ ONLY when asked), sets the role (SET LOCAL ROLE),
// request.jwt.claims, request.jwt.claim.sub/role, request.method, request.path and
// request.headers, calls `body`, and commits when the response status is below 400 and the
// response does not ask for a rollback; otherwise rolls back. A pg::Error from `body` or from
// COMMIT rolls back and is rethrown. The caller's thread must hold `conn`.
http::Response run_in_request_transaction(PGconn* conn, const http::Request& req, bool read_only,
                                          const std::function<http::Response(PGconn*)>& body);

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
