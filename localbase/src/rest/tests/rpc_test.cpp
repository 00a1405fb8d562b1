// Functions under /rpc: argument matching, each kind of result, and errors raised by the
// function reaching the caller with their ERR_ codes.

#include <gtest/gtest.h>

#include "db_harness.hpp"

namespace localbase::rest::testing {
namespace {

using nlohmann::json;

// One call and its expected answer. The target may carry query parameters and the body may be
// empty.
struct RpcCase {  // NOLINT(cppcoreguidelines-pro-type-member-init): aggregate rows
  const char* name;
  Who who;
  const char* method;
  const char* target;
  const char* body;
  int status;
  // An empty string means the body must be empty, as for a 204.
  const char* expected;  // JSON, or "" for no body
};

TEST(RestRpc, ResultsOfEveryKind) {
  REQUIRE_DB();
  // Names Bob as the target of create_dm, so the call succeeds. Naming Alice herself is the
  // refused case in the next test.
  const std::string peer = std::string(R"({"target_user_id":")") + kBob + "\"}";
  const std::string conv = std::string(R"({"p_conv":")") + kConv1 + "\"}";
  const RpcCase cases[] = {
      {"scalar by POST", user(kAlice), "POST", "/rpc/create_dm", peer.c_str(), 200,
       R"("99999999-9999-4999-8999-999999999999")"},
      {"scalar by GET with a default argument", anon(), "GET", "/rpc/add?a=2", "", 200, "3"},
      {"all arguments by POST", anon(), "POST", "/rpc/add", R"({"a":2,"b":5})", 200, "7"},
      {"array argument as JSON", anon(), "POST", "/rpc/sum_all", R"({"xs":[1,2,3]})", 200, "6"},
      {"array argument in the query string", anon(), "GET", "/rpc/sum_all?xs=%7B1,2,3%7D", "", 200,
       "6"},
      {"set of scalars", anon(), "POST", "/rpc/series", R"({"n":3})", 200, "[1,2,3]"},
      {"set of scalars by GET", anon(), "GET", "/rpc/series?n=2", "", 200, "[1,2]"},
      {"set of rows with filters and an embed", user(kAlice), "GET",
       "/rpc/my_memberships?select=role,conversations(type)&role=eq.admin", "", 200,
       R"([{"role":"admin","conversations":{"type":"dm"}}])"},
      {"set of rows by POST with order", user(kAlice), "POST",
       "/rpc/my_memberships?select=role&order=role", "{}", 200, R"([{"role":"admin"}])"},
      {"one row as an object", user(kAlice), "POST", "/rpc/me?select=username,is_admin", "{}", 200,
       R"({"username":"alice","is_admin":false})"},
      {"returns table", user(kAlice), "POST", "/rpc/pair_stats", conv.c_str(), 200,
       R"([{"members":2,"messages":3}])"},
      {"void answers 204", user(kAlice), "POST", "/rpc/bump_settings", "", 204, ""},
      {"one unnamed jsonb argument takes the body", anon(), "POST", "/rpc/echo_json",
       R"({"x":[1,{"y":null}]})", 200, R"({"x":[1,{"y":null}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case carries its own caller, method and body, so anonymous and user calls share the
    // loop.
    Reply r = Db::get().request(c.who, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (*c.expected == '\0') {
      EXPECT_EQ(r.body, "");
    } else {
      // The bodies are compared as parsed JSON, so key order and spacing do not matter, but types
      // do: "3" and 3 differ.
      EXPECT_EQ(r.json(), json::parse(c.expected)) << r.body;
    }
    // Every successful call commits, including the void call that answers 204.
    EXPECT_TRUE(r.commit);
  }
}

TEST(RestRpc, ErrorsKeepTheirCodes) {
  REQUIRE_DB();
  // A DM with oneself, which create_dm refuses with a raised error.
  const std::string self = std::string(R"({"target_user_id":")") + kAlice + "\"}";
  struct Case {
    const char* name;
    Who who;
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* code;
    const char* message_prefix;
  };
  const Case cases[] = {
      {"raised error with a hint", user(kAlice), "POST", "/rpc/create_dm", self, 400, "P0001",
       "ERR_DM_SELF"},
      {"raised error for anon", anon(), "POST", "/rpc/create_dm", self, 400, "P0001",
       "ERR_NOT_AUTH"},
      {"unknown function", anon(), "POST", "/rpc/nope", "{}", 404, "PGRST202",
       "Could not find the function public.nope"},
      {"unknown argument", anon(), "POST", "/rpc/add", R"({"a":1,"zzz":2})", 404, "PGRST202",
       "Could not find the function public.add(a, zzz)"},
      {"missing required argument", anon(), "POST", "/rpc/add", R"({"b":1})", 404, "PGRST202",
       "Could not find"},
      {"volatile function by GET", user(kAlice), "GET", "/rpc/bump_settings", "", 405, "25006",
       "cannot execute"},
      {"bad argument value", anon(), "POST", "/rpc/add", R"({"a":"x"})", 400, "22P02",
       "invalid input syntax"},
      {"bad body", anon(), "POST", "/rpc/add", "{", 400, "PGRST102", "Empty or invalid json"},
      {"unknown column on a result", user(kAlice), "GET", "/rpc/my_memberships?select=nope", "",
       400, "42703", "column my_memberships.nope"},
      {"filters on scalars", anon(), "GET", "/rpc/series?n=2&x=eq.1", "", 400, "PGRST100",
       "The result of series"},
      {"PATCH is not a function call", anon(), "PATCH", "/rpc/add", "{}", 405, "PGRST117",
       "Unsupported HTTP method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Db::get().request(c.who, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    json body = r.json();
    ASSERT_TRUE(body.is_object()) << r.body;
    EXPECT_EQ(body["code"], c.code) << r.body;
    // rfind with position 0 returns 0 only when the message starts with the prefix. For example,
    // "Could not find the function public.add(a, zzz)" must open the message exactly.
    EXPECT_EQ(body["message"].get<std::string>().rfind(c.message_prefix, 0), 0u) << r.body;
    // No refusal may leave its transaction committed, whether the error came from parsing, schema
    // lookup or the function.
    EXPECT_FALSE(r.commit);
  }
  // A second call for the raised error, to check that the hint reaches the client and that details
  // stays JSON null.
  Reply hinted = Db::get().request(user(kAlice), "POST", "/rpc/create_dm", self);
  EXPECT_EQ(hinted.json()["hint"], "pick someone else");
  EXPECT_TRUE(hinted.json()["details"].is_null());
}

TEST(RestRpc, CountsAndSingleObjectOnSets) {
  REQUIRE_DB();
  // limit=2 over the four rows of series(4) gives two values, and count=exact still reports the
  // full total: "0-1/4".
  Reply counted =
      Db::get().request(anon(), "GET", "/rpc/series?n=4&limit=2", "", {{"prefer", "count=exact"}});
  EXPECT_EQ(counted.json(), json::parse("[1,2]")) << counted.body;
  EXPECT_EQ(counted.header("content-range"), "0-1/4");
  // Two rows cannot become one object, so the request is refused with 406 and PGRST116.
  Reply single = Db::get().request(anon(), "POST", "/rpc/series", R"({"n":2})",
                                   {{"accept", "application/vnd.pgrst.object+json"}});
  EXPECT_EQ(single.status, 406);
  EXPECT_EQ(single.json()["code"], "PGRST116");
}

}  // namespace
}  // namespace localbase::rest::testing
