#pragma once

// How the REST service's statements reach the request's transaction, and their failures in the
// REST vocabulary.

#include "core/request_transaction.hpp"
#include "rest/errors.hpp"
#include "rest/sql.hpp"

namespace localbase::server {

// Runs `statement` (which returns a rest::PgResult), turning an ended session and database
// failures into the REST service's errors.
template <class Statement>
rest::PgResult in_rest_terms(Statement&& statement) {
  try {
    return statement();
  } catch (const SessionEnded& e) {
    throw rest::ApiError(401, "PGRST301", e.what(), std::nullopt,
                         "Sign in again to get a new token");
  } catch (const pg::Error& e) {
    if (pg::is_unavailable(e.sqlstate)) {
      throw rest::ApiError(503, "PGRST001", "Database client error. Retrying the connection.",
                           e.message);
    }
    throw rest::ApiError(500, e.sqlstate, e.message, e.detail);
  }
}

// REST statements through the request's transaction, each waited for in place.
class RestStatements : public rest::Executor {
 public:
  explicit RestStatements(RequestTransaction& txn) : txn_(txn) {}

  [[nodiscard]] rest::PgResult run(const std::string& sql, const rest::Params& params) override {
    return in_rest_terms(
        [&] { return rest::PgResult(txn_.run(sql, params.values()).release(), &PQclear); });
  }
  [[nodiscard]] PGconn* connection() const override { return txn_.connection(); }

 private:
  RequestTransaction& txn_;
};

}  // namespace localbase::server
