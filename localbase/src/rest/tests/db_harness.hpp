/*
 * Gives tests two lazily created per-process databases, each owning one connection named by an
 * environment variable and a Service loaded from it. request() opens a transaction, sets the role
 * and claims locally, calls Service::handle and always rolls back. Reply copies the response and
 * commit flag. A missing variable or failed connection leaves the database unavailable, and
 * REQUIRE_DB then skips the test.
 */
#pragma once

// Runs REST requests the way the server does: one transaction per request under a role and
// claims, rolled back afterwards so that every case starts from the fixture.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "rest/service.hpp"

namespace localbase::rest::testing {

inline constexpr const char* kAlice = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kBob = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kCarol = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kConv1 = "c1c1c1c1-0000-4000-8000-000000000001";

struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
  bool commit = false;

  // Parses without throwing, so a body that is not JSON yields a discarded value instead of an
  // exception.
  [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    // A missing header reads as an empty string.
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Who {
  std::string role = "anon";
  std::string user;  // empty: no sub claim
};
// anon() sends no sub claim, and user(id) runs as authenticated with that id as sub.
inline Who anon() { return {}; }
inline Who user(const char* id) { return {"authenticated", id}; }

class Db {
 public:
  // The fixture database (fixture.sql).
  static Db& get() {
    // The function-local static is built once, on first use.
    static Db db("REST_TEST_DATABASE_URL");
    return db;
  }
  // The project's own schema: platform objects and migrations.
  static Db& project() {
    static Db db("REST_TEST_PROJECT_DATABASE_URL");
    return db;
  }
  [[nodiscard]] bool available() const { return conn_ != nullptr; }
  [[nodiscard]] PGconn* conn() const { return conn_.get(); }
  Service& service() { return service_; }

  void exec(const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn(), sql.c_str()), &PQclear);
    auto st = PQresultStatus(r.get());
    // An ASSERT inside a void helper only returns from exec, so the calling test keeps running
    // after a failure.
    ASSERT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        << sql << ": " << PQerrorMessage(conn());
  }

  void begin(const Who& who, bool read_only) {
    exec(read_only ? "BEGIN READ ONLY" : "BEGIN");
    // For anon the claims are {"role":"anon"}. A user adds "sub" with its id.
    nlohmann::json claims = {{"role", who.role}};
    if (!who.user.empty()) claims["sub"] = who.user;
    std::string c = claims.dump();
    // set_config's third argument true makes both settings local to the transaction, so the
    // ROLLBACK clears them too.
    const char* values[] = {who.role.c_str(), c.c_str()};
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexecParams(conn(),
                     "SELECT set_config('role', $1, true), "
                     "set_config('request.jwt.claims', $2, true)",
                     2, nullptr, values, nullptr, nullptr, 0),
        &PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn());
  }

  // Handles one request inside the open transaction.
  Reply handle(const Who& who, const std::string& method, const std::string& target,
               const std::string& body = "", const http::Headers& headers = {}) {
    http::Request req;
    req.method = method;
    auto q = target.find('?');
    // For example, "/messages?select=id" gives the path "/rest/v1/messages" and the query
    // "select=id". Without '?', substr takes the whole target.
    req.path = "/rest/v1" + target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    req.headers = headers;
    req.body = body;
    RequestContext ctx;
    ctx.role = who.role;
    Result res = service_.handle(req, ctx, conn());
    return {res.response.status, res.response.headers, res.response.body, res.commit};
  }

  // One request in a transaction of its own, rolled back afterwards.
  Reply request(const Who& who, const std::string& method, const std::string& target,
                const std::string& body = "", const http::Headers& headers = {}) {
    http::Request probe;
    probe.method = method;
    // read_only looks only at the method, so a probe holding just the method is enough to pick
    // BEGIN READ ONLY.
    begin(who, Service::read_only(probe));
    Reply reply = handle(who, method, target, body, headers);
    // Rolls back whatever commit says, so every case starts from the fixture.
    exec("ROLLBACK");
    return reply;
  }

 private:
  // When the variable is unset or the connection fails, conn_ stays null and available() is false.
  // reload throws if the catalogue cannot be read.
  explicit Db(const char* env) : conn_(nullptr, &PQfinish) {
    const char* url = std::getenv(env);  // NOLINT(concurrency-mt-unsafe): read before threads
    if (url == nullptr) return;
    conn_.reset(PQconnectdb(url));
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      conn_.reset();
      return;
    }
    service_.reload(conn_.get());
  }

  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
  Service service_;
};

// Checks only the fixture database, not project().
#define REQUIRE_DB()                                                                               \
  if (!::localbase::rest::testing::Db::get().available()) {                                        \
    GTEST_SKIP() << "REST_TEST_DATABASE_URL is not set (tools/test/42-localbase-rest.sh sets it)"; \
  }

}  // namespace localbase::rest::testing
