#include "core/request_transaction.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/crypto.hpp"

namespace localbase {

bool is_request_role(const std::string& role) {
  return role == "anon" || role == "authenticated" || role == "service_role";
}

namespace {

// The request's settings, as the hosted platform sets them. With a session, the check comes
// first: it raises before anything else of the request runs. The settings are the arguments of
// one call, evaluated in order, so that the answer is one small column, not nine echoing every
// value (the headers are most of a read's bytes otherwise).
constexpr const char* kSettings =
    " pg_catalog.num_nulls(set_config('search_path', 'public, extensions', true),"
    " set_config('role', $1, true),"
    " set_config('request.jwt.claims', $2, true),"
    " set_config('request.jwt.claim.sub', $3, true),"
    " set_config('request.jwt.claim.role', $1, true),"
    " set_config('request.method', $4, true),"
    " set_config('request.path', $5, true),"
    " set_config('request.headers', $6, true)";
constexpr const char* kSessionCheck = " localbase.require_live_session($7::uuid, $8::uuid),";
constexpr const char* kReadOnly = ", set_config('transaction_read_only', 'on', true)";
// The SQLSTATE that localbase.require_live_session raises.
constexpr const char* kSessionEndedState = "LB401";

const std::string kBeginReadOnly = "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY";
const std::string kBeginReadWrite = "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE";
const std::vector<std::string> kNoParams;

// The request's settings are pure functions of its headers and claims, which a client sends alike
// request after request, and reading or writing their JSON is a good part of a short read's cost:
// each thread keeps the last ones it turned into settings.
struct Claims {
  std::string sub;
  bool has_session = false;
  std::string session_id;
};

const Claims& claims_of(const std::string& claims_json) {
  thread_local std::optional<std::pair<std::string, Claims>> last;
  if (last && last->first == claims_json) return last->second;
  auto claims = nlohmann::json::parse(claims_json, nullptr, false);
  auto text = [&](const char* key) {
    return claims.is_object() && claims.contains(key) && claims[key].is_string()
               ? claims[key].get<std::string>()
               : std::string();
  };
  last.emplace(claims_json, Claims{text("sub"), claims.is_object() && claims.contains("session_id"),
                                   text("session_id")});
  return last->second;
}

const std::string& headers_text(const http::Headers& headers) {
  thread_local std::optional<std::pair<http::Headers, std::string>> last;
  if (last && last->first == headers) return last->second;
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [k, v] : headers) object[k] = v;
  last.emplace(headers, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return last->second;
}

void rollback_quietly(PGconn* conn) {
  if (PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
}

// Throws unless every result of a batch but the last succeeded.
void check_setup(PGconn* conn, const std::vector<pg::ResultPtr>& results, std::size_t setup) {
  for (std::size_t i = 0; i < setup; ++i) {
    auto status = PQresultStatus(results[i].get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) continue;
    pg::Error e = pg::error_of(conn, results[i].get());
    if (e.sqlstate == kSessionEndedState) throw SessionEnded();
    throw e;
  }
}

}  // namespace

RequestTransaction::RequestTransaction(PGconn* conn, const http::Request& req, bool read_only,
                                       pg::StatementCache* statements)
    : conn_(conn), statements_(statements), read_only_(read_only) {
  if (!is_request_role(req.role)) throw pg::Error("42501", "role not allowed", "", "");
  const Claims& claims = claims_of(req.claims_json);
  const std::string& sub = claims.sub;
  bool has_session = claims.has_session;
  setup_params_ = {req.role, req.claims_json, sub, req.method, req.path, headers_text(req.headers)};
  if (has_session) {
    const std::string& sid = claims.session_id;
    // A token that names its session in another form cannot be checked, so it is not honoured.
    if (!crypto::is_uuid(sid) || !crypto::is_uuid(sub)) throw SessionEnded();
    setup_params_.push_back(sid);
    setup_params_.push_back(sub);
  }
  setup_sql_ = std::string("SELECT") + (has_session ? kSessionCheck : "") + kSettings +
               (read_only ? kReadOnly : "") + ")";
}

RequestTransaction::~RequestTransaction() {
  if (began_) rollback_quietly(conn_);
}

pg::ResultPtr RequestTransaction::run(const std::string& sql,
                                      const std::vector<std::string>& params) {
  if (began_) {
    auto results = pg::pipeline(conn_, {{sql, params}}, statements_);
    return std::move(results.back());
  }
  if (read_only_) {
    auto results = pg::pipeline(conn_, read_batch(sql, params), statements_);
    check_read(results);
    return std::move(results.back());
  }
  began_ = true;
  auto results = pg::pipeline(
      conn_, {{kBeginReadWrite, kNoParams}, {setup_sql_, setup_params_}, {sql, params}},
      statements_);
  check_setup(conn_, results, results.size() - 1);
  return std::move(results.back());
}

std::vector<pg::Statement> RequestTransaction::read_batch(const std::string& sql,
                                                          const std::vector<std::string>& params) {
  if (!read_only_) throw std::logic_error("a read batch of a writing request");
  return {{setup_sql_, setup_params_}, {sql, params}};
}

pg::PipelineAnswers RequestTransaction::send_read(const std::string& sql,
                                                  const std::vector<std::string>& params) {
  return {conn_, read_batch(sql, params), statements_};
}

void RequestTransaction::check_read(const std::vector<pg::ResultPtr>& results) const {
  check_setup(conn_, results, results.size() - 1);
}

void RequestTransaction::finish(bool commit) {
  if (!began_) return;
  began_ = false;
  if (commit && PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
    pg::exec(conn_, "COMMIT");
  } else {
    rollback_quietly(conn_);
  }
}

http::Response run_in_request_transaction(PGconn* conn, const http::Request& req, bool read_only,
                                          const std::function<http::Response(PGconn*)>& body) {
  RequestTransaction txn(conn, req, false);
  // The settings go out with BEGIN, so the body's statements already run under them.
  const std::string& begin = read_only ? kBeginReadOnly : kBeginReadWrite;
  {
    auto results = pg::pipeline(conn, {{begin, kNoParams}, {txn.setup_sql(), txn.setup_params()}});
    try {
      check_setup(conn, results, results.size());
    } catch (...) {
      rollback_quietly(conn);
      throw;
    }
  }
  try {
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

bool names_session(const http::Request& req) {
  auto claims = nlohmann::json::parse(req.claims_json, nullptr, false);
  return claims.is_object() && claims.contains("session_id");
}

void require_live_session(PGconn* conn, const http::Request& req) {
  RequestTransaction txn(conn, req, true);
  static const std::string kNothing = "SELECT 1";
  auto r = txn.run(kNothing, kNoParams);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw pg::error_of(conn, r.get());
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
