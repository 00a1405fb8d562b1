/*
 * App turns a parsed request into a response, and the network layer calls it in steps. check_head
 * runs on the head alone (authentication and the declared body size), body_plan says where the
 * body goes, and admit runs the upload checks that need the database before the body is read. Then
 * handle answers the request, or prepare_function does so for function calls. Every answer,
 * refusal or caught exception passes through add_cors, except dev pages, which have CORS headers
 * stripped. REST requests run in a RequestTransaction on a pool lease, and finish_rest commits or
 * rolls it back from the result.
 */
#include "server/app.hpp"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/jwt.hpp"
#include "core/request_transaction.hpp"
#include "rest/errors.hpp"
#include "server/dev_pages.hpp"
#include "server/rest_statements.hpp"
#include "server/router.hpp"

namespace localbase::server {
using nlohmann::json;

namespace {

// The 503 for a database classed unavailable by pg::is_unavailable; retry-after tells clients to
// wait 5 seconds.
http::Response unavailable() {
  auto res = http::Response::json(503, R"({"message":"the database is not available, try again"})");
  res.headers["retry-after"] = "5";
  return res;
}

bool digits(const std::string& s) {
  // Only a non-empty run of ASCII digits passes: "" and "12a" fail, so std::stoull in check_head
  // never sees text it cannot parse.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ctx_ is built first and the services take it, so it must stay declared before them; rest_ only
// gets the answer size cap.
App::App(const Settings& settings, pg::Pool& pool)
    : ctx_{settings, pool},
      auth_(ctx_),
      storage_(ctx_),
      functions_(ctx_),
      rest_(rest::Options{.max_answer_bytes = settings.max_answer_bytes}) {}

std::optional<http::Response> App::check_head(http::Request& req) {
  // Preflights must be answered without credentials, and dev pages do their own loopback and key
  // checks, so neither is authenticated here.
  if (req.method == "OPTIONS" || is_dev_page(req)) return std::nullopt;
  std::optional<http::Response> refused = authenticate(req, ctx_.settings, jwt::now_seconds());
  if (!refused) {
    auto length = req.header("content-length");
    std::size_t limit = body_plan(req).limit;
    // A value of 16 or more digits is refused without parsing, so stoull cannot overflow:
    // "99999999999999999" gives 413 at once. A non-numeric length is left to the HTTP parser.
    if (length && digits(*length) && (length->size() > 15 || std::stoull(*length) > limit)) {
      refused = http::Response::json(413, R"({"message":"Payload too large"})");
    }
  }
  // A refusal is the only answer built here, so it alone needs CORS headers to be readable by a
  // browser.
  if (refused) add_cors(req, *refused);
  return refused;
}

App::BodyPlan App::body_plan(const http::Request& req) const {
  BodyPlan plan;
  plan.limit = body_limit(req.method, req.path, ctx_.settings);
  // Uploads are streamed to a temporary file under storage's incoming directory, and admit runs
  // before any of their bytes are read.
  if (storage::StorageService::is_upload(req)) {
    plan.to_file = true;
    plan.admit_first = true;
    plan.temp_dir = storage_.incoming_dir();
  }
  return plan;
}

std::optional<http::Response> App::admit(const http::Request& req) {
  std::optional<http::Response> refused;
  // Storage's refusal is captured, and guarded turns a thrown error into a response of 400 or
  // more, so both end the request.
  http::Response res = guarded(req, [&]() -> http::Response {
    refused = storage_.admit_upload(req);
    return refused ? *refused : http::Response{};
  });
  // nullopt means the body may be read now: no refusal and no error status.
  if (!refused && res.status < 400) return std::nullopt;
  return res;
}

http::Response App::handle(http::Request req) {
  if (is_dev_page(req)) {
    http::Response res = guarded(req, [&] { return dev_page(req, ctx_); });
    // Never readable from another origin: they show sign-in codes and the database.
    std::erase_if(res.headers,
                  [](const auto& h) { return h.first.starts_with("access-control-"); });
    return res;
  }
  // Preflights skip guarded and dispatch, so no service or database is touched.
  if (req.method == "OPTIONS") return preflight(req);
  return guarded(req, [&] { return dispatch(req); });
}

// Exceptions become JSON answers. A busy pool gives 503 with retry-after 1, an ended session gives
// session_ended's answer, and a database error classed unavailable gives 503. Any other error is
// logged with method and path and answered by a bare 500, so its details never reach the client.
// CORS headers go on every outcome.
http::Response App::guarded(const http::Request& req, const std::function<http::Response()>& body) {
  http::Response res;
  try {
    res = body();
  } catch (const pg::PoolExhausted&) {
    res = http::Response::json(503, R"({"message":"the database is busy, try again"})");
    res.headers["retry-after"] = "1";
  } catch (const SessionEnded& e) {
    res = session_ended(req, e.what());
  } catch (const pg::Error& e) {
    if (pg::is_unavailable(e.sqlstate)) {
      res = unavailable();
    } else {
      std::cerr << "localbase: " << req.method << ' ' << req.path << " failed: " << e.sqlstate
                << ' ' << e.message << '\n';
      res = http::Response::json(500, R"({"message":"internal error"})");
    }
  } catch (const std::exception& e) {
    std::cerr << "localbase: " << req.method << ' ' << req.path << " failed: " << e.what() << '\n';
    res = http::Response::json(500, R"({"message":"internal error"})");
  }
  add_cors(req, res);
  return res;
}

http::Response App::dispatch(http::Request& req) {
  switch (route_of(req.path)) {
    case Route::kAuth:
      return auth_.handle(req);
    case Route::kRest: {
      // Held in an optional so the broken lease can be given back before another is taken, and the
      // request never holds two.
      std::optional<pg::Lease> lease(ctx_.pool.acquire());
      http::Response res = handle_rest(req, *lease);
      // The server may have closed the connection just as the read went out (a restart); a
      // read changes nothing, so it runs once more on another connection.
      if (PQstatus(lease->get()) != CONNECTION_BAD || !rest::Service::read_only(req)) return res;
      lease.reset();
      pg::Lease fresh = ctx_.pool.acquire();
      return handle_rest(req, fresh);
    }
    case Route::kStorage:
      return storage_.handle(req);
    // Function calls are meant to leave through prepare_function, so reaching here falls through
    // to the 404.
    case Route::kFunctions:
      // Relayed by the network loop; see prepare_function.
      break;
    case Route::kRealtime:
      // Without a realtime http hook the route answers 404; a request naming a session has it
      // checked against the database first.
      if (realtime_.http) {
        if (names_session(req)) {
          auto lease = ctx_.pool.acquire();
          require_live_session(lease.get(), req);
        }
        return realtime_.http(req);
      }
      break;
    case Route::kHealth:
      return http::Response::json(200, R"({"status":"ok","name":"localbase"})");
    case Route::kUnknown:
      break;
  }
  return http::Response::json(404, R"({"message":"no route matched with those values"})");
}

bool App::is_function_call(const http::Request& req) {
  // OPTIONS and dev pages under the functions path stay with handle, which answers them directly.
  return route_of(req.path) == Route::kFunctions && req.method != "OPTIONS" && !is_dev_page(req);
}

std::variant<http::Response, functions::RelayPlan> App::prepare_function(const http::Request& req) {
  std::optional<functions::RelayPlan> plan;
  // plan is set only when functions_ returns a relay plan; then the empty response from the lambda
  // is discarded. Otherwise the direct answer, or guarded's error answer, is returned with CORS
  // headers already added.
  http::Response res = guarded(req, [&]() -> http::Response {
    // The function acts on the caller's behalf; a dead session must not reach it.
    if (names_session(req)) {
      auto lease = ctx_.pool.acquire();
      require_live_session(lease.get(), req);
    }
    auto prepared = functions_.prepare(req);
    if (auto* answer = std::get_if<http::Response>(&prepared)) return std::move(*answer);
    plan = std::move(std::get<functions::RelayPlan>(prepared));
    return {};
  });
  if (plan) return std::move(*plan);
  return res;
}

void App::finish_function(const http::Request& req, http::Response& res) const {
  add_cors(req, res);
}

std::string App::caller_of(const http::Request& req) {
  auto claims = nlohmann::json::parse(req.claims_json, nullptr, false);
  if (claims.is_object()) {
    if (auto sub = claims.find("sub"); sub != claims.end() && sub->is_string()) {
      return "user " + sub->get<std::string>();
    }
  }
  return req.role + " " + req.remote_address;
}

http::Response App::busy(const http::Request& req) {
  auto res = http::Response::json(503, R"({"message":"the server is busy, try again"})");
  res.headers["retry-after"] = "1";
  // Marks a functions-route 503 as coming from this server rather than from the function.
  if (route_of(req.path) == Route::kFunctions) res.headers["x-relay-error"] = "true";
  add_cors(req, res);
  return res;
}

http::Response App::handle_rest(const http::Request& req, const pg::Lease& lease) {
  // The transaction is read-only exactly when rest::Service::read_only says the request only
  // reads.
  RequestTransaction txn(lease.get(), req, rest::Service::read_only(req), lease.statements());
  RestStatements db(txn);
  return answer_rest(req, txn, db);
}

http::Response App::answer_rest(const http::Request& req, RequestTransaction& txn,
                                rest::Executor& db) {
  rest::RequestContext rc;
  rc.role = req.role;
  return finish_rest(txn, rest_.handle(req, rc, db));
}

http::Response App::finish_rest(RequestTransaction& txn, rest::Result r) {
  try {
    // Commits only when the result asks for it and its status is below 400: a 201 with commit set
    // commits, a 409 rolls back.
    txn.finish(r.commit && r.response.status < 400);
  } catch (const pg::Error& e) {
    // Committing failed (e.g. a deferred constraint).
    json body = {{"code", e.sqlstate},
                 {"message", e.message},
                 {"details", e.detail.empty() ? json(nullptr) : json(e.detail)},
                 {"hint", e.hint.empty() ? json(nullptr) : json(e.hint)}};
    // An unavailable database gives 503 and anything else 400, except the two SQLSTATEs below,
    // which become 409.
    int status = pg::is_unavailable(e.sqlstate) ? 503 : 400;
    if (e.sqlstate == "23505" || e.sqlstate == "23503") status = 409;
    auto res = http::Response::json(status, body.dump());
    if (status == 503) res.headers["retry-after"] = "5";
    return res;
  }
  return std::move(r.response);
}

}  // namespace localbase::server
