// What a request's statements see, on a real database with the platform objects: every setting
// in force with the request's own values, on the read path (settings and statement in one
// round trip) and on the writing path (a transaction begun with them), and the session check
// refusing an ended session before anything of the request runs.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/request_transaction.hpp"

namespace localbase {
namespace {

// These ids are inserted fresh by SetUp for every test: one user and two sessions, and the second
// session is given an end time in the past.
constexpr const char* kUser = "5e77e77e-0000-4000-8000-00000000000a";
constexpr const char* kLiveSession = "5e77e77e-0000-4000-8000-0000000000a1";
constexpr const char* kEndedSession = "5e77e77e-0000-4000-8000-0000000000a2";

// Each setting a policy, trigger or function may read, as one row.
constexpr const char* kSeen =
    "SELECT current_user, current_setting('role'), current_setting('request.jwt.claims'),"
    " current_setting('request.jwt.claim.sub'), current_setting('request.jwt.claim.role'),"
    " current_setting('request.method'), current_setting('request.path'),"
    " current_setting('request.headers'), current_setting('transaction_read_only'),"
    " current_setting('search_path')";

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Returns an empty Conn when the variable is unset or the connection fails. SetUp then skips every
// test in the fixture instead of failing it.
Conn connect_project() {
  const char* url = std::getenv("REST_TEST_PROJECT_DATABASE_URL");
  if (url == nullptr) return {nullptr, &PQfinish};
  Conn c(PQconnectdb(url), &PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) return {nullptr, &PQfinish};
  return c;
}

// ASSERT_TRUE in a void helper returns only from the helper. A failed statement marks the test
// failed, but the caller goes on.
void exec(PGconn* c, const std::string& sql) {
  pg::ResultPtr r(PQexec(c, sql.c_str()));
  auto st = PQresultStatus(r.get());
  ASSERT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(c);
}

// Returns the single row as text, or an empty vector for any other row count. The size comparisons
// in the tests then fail with a clear message.
std::vector<std::string> row_of(PGconn* c, const pg::ResultPtr& r) {
  EXPECT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(c);
  std::vector<std::string> row;
  if (PQntuples(r.get()) != 1) return row;
  for (int i = 0; i < PQnfields(r.get()); ++i) row.emplace_back(PQgetvalue(r.get(), 0, i));
  return row;
}

class RequestSettings : public ::testing::Test {
 protected:
  // Deletes leftovers first, so a run interrupted before TearDown does not hit duplicate ids.
  // Sessions are inserted after the user they name.
  void SetUp() override {
    if (!conn_) GTEST_SKIP() << "REST_TEST_PROJECT_DATABASE_URL is not set (no migrations yet)";
    forget_user();
    exec(conn_.get(), std::string("INSERT INTO auth.users (id, email) VALUES ('") + kUser +
                          "', 'settings-test@example.invalid')");
    exec(conn_.get(), std::string("INSERT INTO auth.sessions (id, user_id) VALUES ('") +
                          kLiveSession + "', '" + kUser + "'), ('" + kEndedSession + "', '" +
                          kUser + "')");
    // Pushes not_after one second into the past, so kEndedSession is ended by the time any test
    // runs.
    exec(conn_.get(), std::string("UPDATE auth.sessions SET not_after = now() - interval '1 s'"
                                  " WHERE id = '") +
                          kEndedSession + "'");
  }
  void TearDown() override {
    if (conn_) forget_user();
  }
  // Deletes sessions before the user they belong to.
  void forget_user() {
    exec(conn_.get(), std::string("DELETE FROM auth.sessions WHERE user_id = '") + kUser + "'");
    exec(conn_.get(), std::string("DELETE FROM auth.users WHERE id = '") + kUser + "'");
  }

  // gtest builds a new fixture for each test, so each test opens and closes its own connection.
  Conn conn_ = connect_project();
};

http::Request request(const std::string& method, const std::string& role,
                      const nlohmann::json& claims) {
  http::Request r;
  r.method = method;
  r.path = "/rest/v1/profiles";
  r.role = role;
  r.claims_json = claims.dump();
  // The header value holds a quote, a backslash and a non-ASCII letter. The request.headers
  // setting must carry them exactly as nlohmann's dump escapes them.
  r.headers = {{"accept", "application/json"}, {"x-client-info", "settings \"test\" \\ é"}};
  return r;
}

TEST_F(RequestSettings, StatementsSeeEverySettingOfTheirRequest) {
  nlohmann::json with_session = {
      {"sub", kUser}, {"role", "authenticated"}, {"session_id", kLiveSession}};
  struct Case {
    std::string name;
    http::Request req;
    std::string sub;
  };
  // sub is empty where the claims carry no "sub". current_setting then answers an empty string.
  std::vector<Case> cases = {
      {"anonymous read", request("GET", "anon", {{"role", "anon"}}), ""},
      {"user read with a live session", request("GET", "authenticated", with_session), kUser},
      {"user write with a live session", request("POST", "authenticated", with_session), kUser},
      {"service write", request("PATCH", "service_role", {{"role", "service_role"}}), ""},
  };
  pg::StatementCache prepared;
  for (const auto& c : cases) {
    bool read = c.req.method == "GET";
    // One value per kSeen column, in order. current_user, role and the role claim all equal the
    // request's role. transaction_read_only is "on" only for the GET case.
    std::vector<std::string> expected = {c.req.role,          c.req.role,
                                         c.req.claims_json,   c.sub,
                                         c.req.role,          c.req.method,
                                         c.req.path,          nlohmann::json(c.req.headers).dump(),
                                         read ? "on" : "off", "public, extensions"};
    // Twice: the second time over the statements prepared the first time.
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass runs against the same cache, so the settings statements and kSeen run
      // prepared.
      RequestTransaction txn(conn_.get(), c.req, read, &prepared);
      std::vector<std::string> seen = row_of(conn_.get(), txn.run(kSeen, {}));
      txn.finish(true);
      ASSERT_EQ(seen.size(), expected.size()) << c.name;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i], expected[i]) << c.name << ", column " << i + 1;
      }
    }
    // Nothing of the request outlives it on the connection.
    pg::ResultPtr after(PQexec(conn_.get(), "SELECT current_user, current_setting('role')"));
    // Once finish has run, the connection's user and role are back to what a plain session sees,
    // so no request value is left behind.
    EXPECT_EQ(row_of(conn_.get(), after), (std::vector<std::string>{"postgres", "none"})) << c.name;
  }
}

// The ended session must be refused on both paths: GET is read-only and POST writes.
TEST_F(RequestSettings, AnEndedSessionIsRefusedBeforeTheStatement) {
  nlohmann::json ended = {{"sub", kUser}, {"role", "authenticated"}, {"session_id", kEndedSession}};
  for (const char* method : {"GET", "POST"}) {
    RequestTransaction txn(conn_.get(), request(method, "authenticated", ended),
                           std::string(method) == "GET");
    // The statement would fail on its own; the session check must answer first.
    EXPECT_THROW((void)txn.run("SELECT 1/0", {}), SessionEnded) << method;
  }
  // The refusals must leave the connection able to run the next statement.
  pg::ResultPtr after(PQexec(conn_.get(), "SELECT 1"));
  EXPECT_EQ(PQresultStatus(after.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn_.get());
}

}  // namespace
}  // namespace localbase
