/*
 * Tests how RequestTransaction turns a request's role, claims and headers into setup parameters
 * and SQL without a database. The connection is nullptr, and only setup_params and setup_sql are
 * read.
 */
#include "core/request_transaction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace localbase {
namespace {

// Ids in UUID form; a session id in any other form is refused.
constexpr const char* kUserA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kUserB = "22222222-2222-4222-8222-222222222222";
constexpr const char* kSession = "33333333-3333-4333-8333-333333333333";

http::Request request(const std::string& role, const nlohmann::json& claims,
                      const http::Headers& headers) {
  http::Request r;
  r.method = "GET";
  r.path = "/rest/v1/messages";
  r.role = role;
  r.claims_json = claims.dump();
  r.headers = headers;
  return r;
}

// Requests of different clients interleave on one thread; each must be run under its own claims
// and headers, never those of the request before it.
TEST(RequestTransaction, EachRequestGetsItsOwnSettings) {
  http::Headers browser = {{"accept", "application/json"}, {"x-client-info", "web"}};
  http::Headers other = {{"accept", "application/json"}, {"x-client-info", "desktop"}};
  struct Case {
    std::string name;
    http::Request req;
    std::string sub;
    bool session_checked;
  };
  std::vector<Case> cases = {
      {"a user", request("authenticated", {{"sub", kUserA}}, browser), kUserA, false},
      {"another user, same headers", request("authenticated", {{"sub", kUserB}}, browser), kUserB,
       false},
      {"the first again, other headers", request("authenticated", {{"sub", kUserA}}, other), kUserA,
       false},
      {"a user session",
       request("authenticated", {{"sub", kUserB}, {"session_id", kSession}}, other), kUserB, true},
      {"anonymous", request("anon", {{"role", "anon"}}, browser), "", false},
      {"no headers at all", request("anon", {{"role", "anon"}}, {}), "", false},
  };
  for (const auto& c : cases) {
    RequestTransaction txn(nullptr, c.req, true);
    const auto& p = txn.setup_params();
    ASSERT_GE(p.size(), 6U) << c.name;
    EXPECT_EQ(p[0], c.req.role) << c.name;
    EXPECT_EQ(p[1], c.req.claims_json) << c.name;
    // sub is taken from the claims and is empty for the anon requests, which carry none.
    EXPECT_EQ(p[2], c.sub) << c.name;
    // All headers travel as one JSON object whose entries must equal this request's, with none
    // left over from an earlier case.
    auto headers = nlohmann::json::parse(p[5]);
    EXPECT_EQ(headers.size(), c.req.headers.size()) << c.name;
    for (const auto& [k, v] : c.req.headers) EXPECT_EQ(headers.value(k, ""), v) << c.name;
    // The live-session check appears as require_live_session in the SQL, and only when the claims
    // carry a session_id.
    bool checked = txn.setup_sql().find("require_live_session") != std::string::npos;
    EXPECT_EQ(checked, c.session_checked) << c.name;
    if (c.session_checked) {
      // In that case two more parameters follow: the session id and the sub.
      ASSERT_EQ(p.size(), 8U) << c.name;
      EXPECT_EQ(p[6], kSession) << c.name;
      EXPECT_EQ(p[7], c.sub) << c.name;
    }
  }
  // A session named in another form is refused, also right after a valid one.
  EXPECT_THROW(
      RequestTransaction(
          nullptr, request("authenticated", {{"sub", kUserB}, {"session_id", "not-a-uuid"}}, other),
          true),
      SessionEnded);
}

}  // namespace
}  // namespace localbase
