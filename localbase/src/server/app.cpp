#include "server/app.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "core/jwt.hpp"
#include "core/request_transaction.hpp"
#include "server/router.hpp"

namespace localbase::server {
using nlohmann::json;

App::App(const Settings& settings, pg::Pool& pool)
    : ctx_{settings, pool}, auth_(ctx_), storage_(ctx_), functions_(ctx_) {}

http::Response App::handle(http::Request req) {
  http::Response res;
  try {
    res = req.method == "OPTIONS" ? preflight(req) : dispatch(req);
  } catch (const pg::PoolExhausted&) {
    res = http::Response::json(503, R"({"message":"the database is busy, try again"})");
    res.headers["retry-after"] = "1";
  } catch (const std::exception& e) {
    std::cerr << "localbase: " << req.method << ' ' << req.path << " failed: " << e.what() << '\n';
    res = http::Response::json(500, R"({"message":"internal error"})");
  }
  add_cors(req, res);
  return res;
}

http::Response App::dispatch(http::Request& req) {
  if (auto refused = authenticate(req, ctx_.settings, jwt::now_seconds())) return *refused;
  switch (route_of(req.path)) {
    case Route::kAuth:
      return auth_.handle(req);
    case Route::kRest:
      return handle_rest(req);
    case Route::kStorage:
      return storage_.handle(req);
    case Route::kFunctions:
      return functions_.handle(req);
    case Route::kRealtime:
      if (realtime_.http) return realtime_.http(req);
      break;
    case Route::kHealth:
      return http::Response::json(200, R"({"status":"ok","name":"localbase"})");
    case Route::kUnknown:
      break;
  }
  return http::Response::json(404, R"({"message":"no route matched with those values"})");
}

http::Response App::handle_rest(const http::Request& req) {
  auto lease = ctx_.pool.acquire();
  rest::RequestContext rc;
  rc.role = req.role;
  try {
    return run_in_request_transaction(lease.get(), req, rest::Service::read_only(req),
                                      [&](PGconn* txn) {
                                        rest::Result r = rest_.handle(req, rc, txn);
                                        r.response.rollback = !r.commit;
                                        return r.response;
                                      });
  } catch (const pg::Error& e) {
    // Setting up or committing the transaction failed (e.g. a deferred constraint).
    json body = {{"code", e.sqlstate},
                 {"message", e.message},
                 {"details", e.detail.empty() ? json(nullptr) : json(e.detail)},
                 {"hint", e.hint.empty() ? json(nullptr) : json(e.hint)}};
    int status = e.sqlstate.rfind("08", 0) == 0 ? 503 : 400;
    if (e.sqlstate == "23505" || e.sqlstate == "23503") status = 409;
    return http::Response::json(status, body.dump());
  }
}

}  // namespace localbase::server
