/*
 * Decides which service a path belongs to and runs the gateway checks. authenticate requires an
 * apikey equal to one of the two configured keys, then takes the bearer token (or the key itself)
 * and, except on auth routes, verifies it as a JWT, keeping accepted tokens in a per-thread cache.
 * Refusals are shaped per route: REST gets PGRST codes and a www-authenticate header, storage a
 * 400 whose body says "403", and every other route a plain 401. add_cors and preflight fill the
 * CORS headers, and body_limit picks the size bound for a request.
 */
#include "server/router.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/jwt.hpp"
#include "core/request_transaction.hpp"
#include "core/url.hpp"

namespace localbase::server {
using nlohmann::json;

namespace {
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// "/auth/v1" matches "/auth/v1" and "/auth/v1/..." but not "/auth/v10".
bool under(std::string_view path, std::string_view prefix) {
  // When the lengths are equal the comparison short-circuits, so path[prefix.size()] is read only
  // when it exists.
  return starts_with(path, prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

http::Response gateway_error(const std::string& message, const std::string& hint) {
  return http::Response::json(401, json{{"message", message}, {"hint", hint}}.dump());
}

// Tokens whose signature checked out, per thread: a client sends the same token with every
// request, and checking its HMAC and reading its JSON cost more than the rest of the request's
// checks. The times are checked again on every use; a token past them is verified afresh, so it
// is refused in the same words.
class AcceptedTokens {
 public:
  struct Token {
    std::string role;
    std::string claims_json;
  };

  const Token* find(const std::string& token, const std::string& secret, long long now) const {
    auto it = tokens_.find(token);
    // An entry counts only under the secret it was accepted with, so a changed jwt_secret makes
    // every cached token miss.
    if (it == tokens_.end() || it->second.secret != secret || !current(it->second, now)) {
      return nullptr;
    }
    return &it->second.token;
  }

  void add(const std::string& token, const std::string& secret, const json& claims, Token t) {
    // Bounded: a burst of distinct tokens starts the cache over.
    if (tokens_.size() >= kLimit) tokens_.clear();
    Entry e{secret, std::move(t), std::nullopt, std::nullopt};
    // jwt::verify accepted the token, so "exp", when there, is a number.
    if (auto exp = claims.find("exp"); exp != claims.end()) e.exp = exp->get<double>();
    // nbf is taken only when it is a number.
    if (auto nbf = claims.find("nbf"); nbf != claims.end() && nbf->is_number()) {
      e.nbf = nbf->get<double>();
    }
    // A token seen again replaces its entry.
    tokens_.insert_or_assign(token, std::move(e));
  }

 private:
  static constexpr std::size_t kLimit = 256;
  struct Entry {
    std::string secret;
    Token token;
    std::optional<double> exp, nbf;
  };
  // The time checks of jwt::verify.
  static bool current(const Entry& e, long long now) {
    auto leeway = static_cast<double>(jwt::kLeeway);
    auto at = static_cast<double>(now);
    // With a leeway of L seconds, exp 1000 stays current while now is below 1000 + L, and nbf 2000
    // makes the token current from 2000 − L on.
    return !(e.exp && *e.exp + leeway <= at) && !(e.nbf && *e.nbf - leeway > at);
  }
  std::unordered_map<std::string, Entry> tokens_;
};

http::Response token_error(Route route, const jwt::Verified& v, const std::string& reason) {
  switch (route) {
    case Route::kRest: {
      // Only an expired token gets PGRST303; every other failure is PGRST301.
      bool expired = v.failure == jwt::Failure::kExpired;
      auto r = http::Response::json(401, json{{"code", expired ? "PGRST303" : "PGRST301"},
                                              {"details", nullptr},
                                              {"hint", nullptr},
                                              {"message", reason}}
                                             .dump());
      r.headers["www-authenticate"] =
          "Bearer error=\"invalid_token\", error_description=\"" + reason + "\"";
      return r;
    }
    case Route::kStorage:
      // Storage answers with HTTP 400 while its body carries statusCode "403".
      return http::Response::json(400, json{{"statusCode", "403"},
                                            {"code", "InvalidJWT"},
                                            {"error", "Unauthorized"},
                                            {"message", reason}}
                                           .dump());
    default:
      // Other routes answer "Invalid JWT" whatever the reason.
      return http::Response::json(401, json{{"code", 401}, {"message", "Invalid JWT"}}.dump());
  }
}
}  // namespace

Route route_of(std::string_view path) {
  // Checked in this order; "/health" and "/" match only exactly.
  if (under(path, "/auth/v1")) return Route::kAuth;
  if (under(path, "/rest/v1")) return Route::kRest;
  if (under(path, "/storage/v1")) return Route::kStorage;
  if (under(path, "/functions/v1")) return Route::kFunctions;
  if (under(path, "/realtime/v1")) return Route::kRealtime;
  if (path == "/health" || path == "/") return Route::kHealth;
  return Route::kUnknown;
}

bool is_open_path(const http::Request& req) {
  const auto& p = req.path;
  // Only GET and HEAD can be open; a POST to /health still needs a key.
  if (req.method != "GET" && req.method != "HEAD") return false;
  return p == "/auth/v1/verify" || p == "/auth/v1/health" || p == "/health" ||
         starts_with(p, "/storage/v1/object/public/") || starts_with(p, "/storage/v1/object/sign/");
}

std::optional<http::Response> authenticate(http::Request& req, const Settings& settings,
                                           long long now) {
  Route route = route_of(req.path);
  // Set before any return, so open paths and auth routes go on as anon with empty claims.
  req.role = "anon";
  req.claims_json = "{}";
  if (is_open_path(req)) return std::nullopt;

  std::optional<std::string> key = req.header("apikey");
  // The query is consulted only when there is no apikey header; a header that is present but empty
  // is refused without looking at the query.
  if (!key) {
    if (auto q = url::parse_query(req.query)) key = url::query_value(*q, "apikey");
  }
  if (!key || key->empty()) {
    return gateway_error("No API key found in request",
                         "No `apikey` request header or url param was found.");
  }
  if (*key != settings.anon_key && *key != settings.service_role_key) {
    return gateway_error("Invalid API key", "Double check the provided API key.");
  }

  // With no usable bearer header the apikey itself is verified as the token.
  std::string token = *key;
  if (auto auth = req.header("authorization")) {
    std::string_view a = *auth;
    // Seven is the length of "Bearer "; size > 7 requires at least one character after it. Only
    // these two spellings are accepted.
    if (a.size() > 7 && (starts_with(a, "Bearer ") || starts_with(a, "bearer "))) {
      token = std::string(a.substr(7));
    }
  }
  // The auth service reads the user token itself: its endpoints answer in their own words.
  if (route == Route::kAuth) return std::nullopt;

  // One cache per thread, so lookups and inserts take no lock; a token accepted on one thread is
  // verified afresh on another.
  thread_local AcceptedTokens accepted;
  if (const auto* known = accepted.find(token, settings.jwt_secret, now)) {
    req.role = known->role;
    req.claims_json = known->claims_json;
    return std::nullopt;
  }
  jwt::Verified v = jwt::verify(token, settings.jwt_secret, now);
  if (!v.claims) return token_error(route, v, v.reason);
  auto role = v.claims->find("role");
  // The role must be a string claim that is_request_role allows; otherwise the request is refused
  // even though the signature checked out.
  if (role == v.claims->end() || !role->is_string() || !is_request_role(role->get<std::string>())) {
    return token_error(route, v, "JWT role is not allowed");
  }
  req.role = role->get<std::string>();
  req.claims_json = v.claims->dump();
  // Cached only after the role check passes, so a cache hit always carries an allowed role.
  accepted.add(token, settings.jwt_secret, *v.claims, {req.role, req.claims_json});
  return std::nullopt;
}

http::Response session_ended(const http::Request& req, const std::string& reason) {
  switch (route_of(req.path)) {
    case Route::kRest: {
      auto r = http::Response::json(
          401,
          json{{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", reason}}
              .dump());
      // Unlike token_error, this header has no error_description.
      r.headers["www-authenticate"] = "Bearer error=\"invalid_token\"";
      return r;
    }
    case Route::kStorage:
      return http::Response::json(400, json{{"statusCode", "403"},
                                            {"code", "InvalidJWT"},
                                            {"error", "Unauthorized"},
                                            {"message", reason}}
                                           .dump());
    default:
      return http::Response::json(401, json{{"code", 401}, {"message", reason}}.dump());
  }
}

void add_cors(const http::Request& req, http::Response& res) {
  auto origin = req.header("origin");
  // The request's origin is echoed when sent, and Vary then tells caches the answer differs by
  // origin; without one, "*".
  res.headers["access-control-allow-origin"] = origin ? *origin : "*";
  if (origin) res.headers["vary"] = "Origin";
  res.headers["access-control-expose-headers"] =
      "Content-Range, Content-Length, Content-Type, ETag, X-Supabase-Api-Version, x-relay-error, "
      "X-Total-Count, Link, Preference-Applied, Location";
}

http::Response preflight(const http::Request& req) {
  http::Response res;
  res.status = 204;
  res.headers["access-control-allow-methods"] = "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD";
  auto asked = req.header("access-control-request-headers");
  // The headers a preflight asks for are echoed as allowed; the fixed list is used only when it
  // asks for none.
  res.headers["access-control-allow-headers"] =
      asked ? *asked
            : "apikey, authorization, x-client-info, content-type, prefer, accept-profile, "
              "content-profile, x-supabase-api-version, x-upsert, cache-control, x-retry-count";
  // Browsers may reuse this preflight for 86400 seconds, one day.
  res.headers["access-control-max-age"] = "86400";
  add_cors(req, res);
  return res;
}

std::size_t body_limit(std::string_view method, std::string_view path, const Settings& settings) {
  // Only POST and PUT under /storage/v1/object/ get the upload bound; a GET there, or a POST
  // anywhere else, gets max_body_bytes.
  if ((method == "POST" || method == "PUT") && starts_with(path, "/storage/v1/object/")) {
    return settings.max_upload_bytes;
  }
  return settings.max_body_bytes;
}

}  // namespace localbase::server
