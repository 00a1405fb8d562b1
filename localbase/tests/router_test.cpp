/*
 * Tests the request front: route_of by path prefix, authenticate on apikey and bearer with
 * remembered tokens, CORS preflight, body limits, target decoding and function names. Keys are
 * signed with a fixed test secret, and time is passed as plain seconds.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include "core/jwt.hpp"
#include "functions/functions_service.hpp"
#include "server/http_server.hpp"

namespace localbase::server {
namespace {

Settings test_settings() {
  Settings s;
  s.jwt_secret = "unit-test-secret-unit-test-secret-unit-test";
  // exp 4000000000 lies far beyond every now used here, so these keys never expire in the tests.
  s.anon_key = jwt::sign({{"role", "anon"}, {"exp", 4000000000LL}}, s.jwt_secret);
  s.service_role_key = jwt::sign({{"role", "service_role"}, {"exp", 4000000000LL}}, s.jwt_secret);
  return s;
}

http::Request request(std::string method, std::string path) {
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

TEST(Router, PathsGoToTheirService) {
  // A route needs its exact segment, "/rest/v1" alone or followed by "/". "/rest/v10", "/restv1"
  // and a path starting with ".." all map to kUnknown.
  EXPECT_EQ(route_of("/auth/v1/otp"), Route::kAuth);
  EXPECT_EQ(route_of("/rest/v1"), Route::kRest);
  EXPECT_EQ(route_of("/rest/v1/rpc/create_dm"), Route::kRest);
  EXPECT_EQ(route_of("/storage/v1/object/a/b"), Route::kStorage);
  EXPECT_EQ(route_of("/functions/v1/og-preview"), Route::kFunctions);
  EXPECT_EQ(route_of("/realtime/v1/websocket"), Route::kRealtime);
  EXPECT_EQ(route_of("/rest/v10/x"), Route::kUnknown);
  EXPECT_EQ(route_of("/restv1"), Route::kUnknown);
  EXPECT_EQ(route_of("/../rest/v1"), Route::kUnknown);
}

TEST(Router, ApikeyAndBearerAreChecked) {
  Settings s = test_settings();
  long long now = 1000;
  // At now 1000, user is valid until 2000 and expired ended at 10. superuser carries a role
  // outside anon, authenticated and service_role, and foreign is signed with another secret.
  auto user = jwt::sign({{"role", "authenticated"}, {"sub", "u1"}, {"exp", 2000}}, s.jwt_secret);
  auto expired = jwt::sign({{"role", "authenticated"}, {"exp", 10}}, s.jwt_secret);
  auto superuser = jwt::sign({{"role", "postgres"}, {"exp", 2000}}, s.jwt_secret);
  auto foreign =
      jwt::sign({{"role", "authenticated"}, {"exp", 2000}}, "some-other-secret-of-length");
  struct Case {
    std::string name, path, apikey, bearer;
    int status;  // 0 = passes
    std::string role;
  };
  // /auth/v1 passes with any bearer, and /storage/v1 answers 400 rather than 401 for an unusable
  // bearer. GETs of public objects and /auth/v1/verify pass with no key at all, as anon.
  std::vector<Case> cases = {
      {"no key", "/rest/v1/t", "", "", 401, ""},
      {"wrong key", "/rest/v1/t", "nope", "", 401, ""},
      {"anon", "/rest/v1/t", s.anon_key, "", 0, "anon"},
      {"user", "/rest/v1/t", s.anon_key, user, 0, "authenticated"},
      {"service", "/storage/v1/object/a/b", s.service_role_key, s.service_role_key, 0,
       "service_role"},
      {"expired user", "/rest/v1/t", s.anon_key, expired, 401, ""},
      {"role outside the three", "/rest/v1/t", s.anon_key, superuser, 401, ""},
      {"other secret", "/functions/v1/f", s.anon_key, foreign, 401, ""},
      {"storage style", "/storage/v1/object/a/b", s.anon_key, "x.y.z", 400, ""},
      {"auth checks its own tokens", "/auth/v1/user", s.anon_key, "garbage", 0, "anon"},
      {"link opened in a browser", "/auth/v1/verify", "", "", 0, "anon"},
      {"public object", "/storage/v1/object/public/b/x.webp", "", "", 0, "anon"},
  };
  for (const auto& c : cases) {
    auto req = request("GET", c.path);
    if (!c.apikey.empty()) req.headers["apikey"] = c.apikey;
    if (!c.bearer.empty()) req.headers["authorization"] = "Bearer " + c.bearer;
    auto refused = authenticate(req, s, now);
    if (c.status == 0) {
      EXPECT_FALSE(refused) << c.name;
      EXPECT_EQ(req.role, c.role) << c.name;
    } else {
      ASSERT_TRUE(refused) << c.name;
      EXPECT_EQ(refused->status, c.status) << c.name;
      EXPECT_EQ(req.role, "anon") << c.name << ": nothing of a refused token stays";
    }
  }
  auto in_query = request("GET", "/realtime/v1/websocket");
  // The apikey is also read from the query string, here on the realtime path.
  in_query.query = "apikey=" + s.anon_key + "&vsn=2.0.0";
  EXPECT_FALSE(authenticate(in_query, s, now));
  auto post_public = request("POST", "/storage/v1/object/public/b/x");
  // authenticate returns the refusal, so true here means the POST to a public object was refused.
  EXPECT_TRUE(authenticate(post_public, s, now)) << "only reads are open";
}

// A token that passed once is remembered; every later use must still meet its times and the
// secret in force, and answer the same refusal as a fresh check.
TEST(Router, AcceptedTokensAreJudgedAgainOnEveryUse) {
  Settings s = test_settings();
  // The token is valid from nbf 900 to exp 2000, each bound widened by jwt::kLeeway.
  auto user = jwt::sign({{"role", "authenticated"}, {"sub", "u1"}, {"exp", 2000}, {"nbf", 900}},
                        s.jwt_secret);
  Settings rotated = s;
  rotated.jwt_secret = "another-unit-test-secret-another-unit-test";
  struct Use {
    std::string name;
    const Settings* settings;
    long long now;
    int status;  // 0 = passes
    std::string code;
  };
  // The uses run in order on one token, so later ones meet the remembered entry. At exactly exp +
  // kLeeway the token is refused with PGRST303, and one second earlier it passes. Before nbf and
  // under a changed secret it is refused with PGRST301. "back in its time" shows that an earlier
  // refusal does not keep blocking the token.
  std::vector<Use> uses = {
      {"first use", &s, 1000, 0, ""},
      {"again, from the cache", &s, 1500, 0, ""},
      {"within the leeway after exp", &s, 2000 + jwt::kLeeway - 1, 0, ""},
      {"past exp", &s, 2000 + jwt::kLeeway, 401, "PGRST303"},
      {"before nbf", &s, 900 - jwt::kLeeway - 1, 401, "PGRST301"},
      {"back in its time", &s, 1000, 0, ""},
      {"the secret changed", &rotated, 1000, 401, "PGRST301"},
  };
  for (const auto& u : uses) {
    auto req = request("GET", "/rest/v1/t");
    req.headers["apikey"] = s.anon_key;
    req.headers["authorization"] = "Bearer " + user;
    auto refused = authenticate(req, *u.settings, u.now);
    if (u.status == 0) {
      EXPECT_FALSE(refused) << u.name;
      EXPECT_EQ(req.role, "authenticated") << u.name;
      EXPECT_EQ(nlohmann::json::parse(req.claims_json).value("sub", ""), "u1") << u.name;
    } else {
      ASSERT_TRUE(refused) << u.name;
      EXPECT_EQ(refused->status, u.status) << u.name;
      EXPECT_EQ(nlohmann::json::parse(refused->body).value("code", ""), u.code) << u.name;
      EXPECT_EQ(req.role, "anon") << u.name;
    }
  }
}

TEST(Router, CorsAndLimits) {
  auto req = request("OPTIONS", "/rest/v1/t");
  req.headers["origin"] = "http://localhost:1420";
  req.headers["access-control-request-headers"] = "apikey, authorization, x-upsert";
  // The preflight echoes the requesting origin and the asked-for headers, and it exposes
  // Content-Range and X-Supabase-Api-Version.
  auto res = preflight(req);
  EXPECT_LT(res.status, 300);
  EXPECT_EQ(res.headers["access-control-allow-origin"], "http://localhost:1420");
  EXPECT_EQ(res.headers["access-control-allow-headers"], "apikey, authorization, x-upsert");
  EXPECT_NE(res.headers["access-control-expose-headers"].find("Content-Range"), std::string::npos);
  EXPECT_NE(res.headers["access-control-expose-headers"].find("X-Supabase-Api-Version"),
            std::string::npos);

  Settings s = test_settings();
  // Only a POST to a storage object path gets max_upload_bytes; other POSTs and a storage DELETE
  // get max_body_bytes.
  EXPECT_EQ(body_limit("POST", "/storage/v1/object/b/x", s), s.max_upload_bytes);
  EXPECT_EQ(body_limit("POST", "/rest/v1/t", s), s.max_body_bytes);
  EXPECT_EQ(body_limit("DELETE", "/storage/v1/object/b", s), s.max_body_bytes);
}

TEST(Router, RequestTargetsAreDecodedOrRefused) {
  BeastRequest in;
  in.method(boost::beast::http::verb::get);
  in.target("/storage/v1/object/public/b/u1/a%20b.webp?download=x%2Fy");
  in.set("ApiKey", "k");
  // to_request percent-decodes the path but leaves the query as sent. Header names are lowercased,
  // so ApiKey is found as apikey.
  auto r = to_request(in);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/storage/v1/object/public/b/u1/a b.webp");
  EXPECT_EQ(r->query, "download=x%2Fy");
  EXPECT_EQ(r->headers["apikey"], "k");
  // Refused targets: a bad hex escape, an escaped NUL, a target not starting with "/", and a
  // truncated escape.
  for (const char* bad : {"/a%zz", "/a%00b", "relative", "/a%2"}) {
    in.target(bad);
    EXPECT_FALSE(to_request(in)) << bad;
  }
}

TEST(Router, FunctionNames) {
  // The accepted names use lowercase letters, digits, '-' and '_'. An empty name, "..", a slash, a
  // leading dash, a dot or a space are refused.
  EXPECT_TRUE(functions::valid_function_name("mint-livekit-token"));
  EXPECT_TRUE(functions::valid_function_name("og_preview2"));
  for (const char* bad : {"", "..", "a/b", "-x", "a.b", "a b"}) {
    EXPECT_FALSE(functions::valid_function_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace localbase::server
