#include "core/request_transaction.hpp"

#include <nlohmann/json.hpp>

#include "core/pg.hpp"

namespace localbase {

bool is_request_role(const std::string& role) {
  return role == "anon" || role == "authenticated" || role == "service_role";
}

namespace {
void rollback_quietly(PGconn* conn) {
  if (PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
}
}  // namespace

http::Response run_in_request_transaction(PGconn* conn, const http::Request& req, bool read_only,
                                          const std::function<http::Response(PGconn*)>& body) {
  if (!is_request_role(req.role)) throw pg::Error("42501", "role not allowed", "", "");
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers) headers[k] = v;
  auto claims = nlohmann::json::parse(req.claims_json, nullptr, false);
  std::string sub = claims.is_object() && claims.contains("sub") && claims["sub"].is_string()
                        ? claims["sub"].get<std::string>()
                        : "";
  pg::exec(conn, read_only ? "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY"
                           : "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE");
  try {
    pg::exec(conn,
             "SELECT set_config('search_path', 'public, extensions', true),"
             " set_config('role', $1, true),"
             " set_config('request.jwt.claims', $2, true),"
             " set_config('request.jwt.claim.sub', $3, true),"
             " set_config('request.jwt.claim.role', $1, true),"
             " set_config('request.method', $4, true),"
             " set_config('request.path', $5, true),"
             " set_config('request.headers', $6, true)",
             {req.role, req.claims_json, sub, req.method, req.path, headers.dump()});
    http::Response res = body(conn);
    if (res.status < 400 && !res.rollback) {
      pg::exec(conn, "COMMIT");
    } else {
      pg::exec(conn, "ROLLBACK");
    }
    return res;
  } catch (...) {
    rollback_quietly(conn);
    throw;
  }
}

void run_in_transaction(PGconn* conn, const std::function<void(PGconn*)>& body) {
  ScopedTransaction txn(conn);
  body(conn);
  txn.commit();
}

ScopedTransaction::ScopedTransaction(PGconn* conn) : conn_(conn) { pg::exec(conn, "BEGIN"); }

ScopedTransaction::~ScopedTransaction() {
  if (!done_) rollback_quietly(conn_);
}

void ScopedTransaction::commit() {
  done_ = true;
  pg::exec(conn_, "COMMIT");
}

}  // namespace localbase
