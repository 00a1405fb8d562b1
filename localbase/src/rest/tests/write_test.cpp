// Inserts, upserts, updates and deletes through the service, each inside a transaction that
// the test rolls back, and the commit flag the service hands the caller.

#include <gtest/gtest.h>

#include "db_harness.hpp"

namespace localbase::rest::testing {
namespace {

using nlohmann::json;

const std::string kM1 = "a0000000-0000-4000-8000-000000000001";
const std::string kM2 = "a0000000-0000-4000-8000-000000000002";
const http::Headers kRepresentation = {{"prefer", "return=representation"}};

// Several requests in one transaction, rolled back at the end.
class Session {
 public:
  // Opens the transaction as `who` when constructed, so every request made through this Session
  // runs inside it and sees the earlier writes of the same test.
  explicit Session(Who who) : who_(std::move(who)) { Db::get().begin(who_, false); }
  // Every write made through the Session is undone here, so tests can change shared rows without
  // affecting each other. Copying is deleted because each copy would issue its own ROLLBACK for
  // the single begin.
  ~Session() { Db::get().exec("ROLLBACK"); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Reply operator()(const std::string& method, const std::string& target,
                   const std::string& body = "", const http::Headers& headers = {}) {
    return Db::get().handle(who_, method, target, body, headers);
  }

 private:
  Who who_;
};

// Returns the element count of the JSON body, which for an array reply is its number of rows.
std::size_t column_count(const Reply& r) { return r.json().size(); }

// Builds the JSON object for one message row; the sender is passed separately so tests can send as
// someone other than the caller.
std::string message_body(const std::string& conv, const char* sender, const char* text) {
  return json{{"conversation_id", conv}, {"sender_id", sender}, {"body", text}}.dump();
}

TEST(RestWrite, InsertMinimalThenRead) {
  REQUIRE_DB();
  Session s(user(kAlice));
  Reply r = s("POST", "/messages", message_body(kConv1, kAlice, "new one"),
              {{"content-type", "application/json"}});
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("content-range"), "*/*");
  EXPECT_TRUE(r.commit);
  // This read runs in the same transaction, so it finds the row that has not been committed yet.
  Reply read = s("GET", "/messages?select=body&body=eq.new%20one");
  EXPECT_EQ(read.json(), json::parse(R"([{"body":"new one"}])"));
}

TEST(RestWrite, InsertRepresentationAsSingleObjectWithEmbed) {
  REQUIRE_DB();
  Session s(user(kAlice));
  // The single-object accept header turns the one returned row into an object rather than an
  // array. The body gives no key_version, and the expected 1 is the value that ends up stored.
  Reply r =
      s("POST",
        "/messages?select=body,key_version,ciphertext,"
        "sender:profiles!messages_sender_id_fkey(username)",
        json{{"conversation_id", kConv1},
             {"sender_id", kAlice},
             {"body", "with bytes"},
             {"ciphertext", "\\xdeadbeef"}}
            .dump(),
        {{"prefer", "return=representation"}, {"accept", "application/vnd.pgrst.object+json"}});
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json(), json::parse(R"({"body":"with bytes","key_version":1,
      "ciphertext":"\\xdeadbeef","sender":{"username":"alice"}})"));
  EXPECT_EQ(r.header("preference-applied"), "return=representation");
}

TEST(RestWrite, InsertRefusedByPoliciesAndGrants) {
  REQUIRE_DB();
  // Alice claims Bob as the sender. The insert is refused with 403 by row-level security, and no
  // commit is reported.
  Reply as_other =
      Db::get().request(user(kAlice), "POST", "/messages", message_body(kConv1, kBob, "forged"));
  EXPECT_EQ(as_other.status, 403) << as_other.body;
  EXPECT_EQ(as_other.json()["code"], "42501");
  EXPECT_NE(as_other.body.find("row-level security"), std::string::npos);
  EXPECT_FALSE(as_other.commit);

  Reply as_anon =
      Db::get().request(anon(), "POST", "/messages", message_body(kConv1, kAlice, "anon"));
  EXPECT_EQ(as_anon.status, 401) << as_anon.body;
  EXPECT_EQ(as_anon.header("www-authenticate"), "Bearer");

  // A row with n=1 already exists, so the unique violation 23505 maps to 409.
  Reply duplicate = Db::get().request(user(kAlice), "POST", "/numbers", R"({"n":1})");
  EXPECT_EQ(duplicate.status, 409) << duplicate.body;
  EXPECT_EQ(duplicate.json()["code"], "23505");
  EXPECT_TRUE(duplicate.json()["details"].is_string());

  Reply missing_fk = Db::get().request(
      user(kAlice), "POST", "/friendships",
      json{{"user_lo", kAlice}, {"user_hi", "00000000-0000-4000-8000-000000000000"}}.dump());
  EXPECT_EQ(missing_fk.status, 409) << missing_fk.body;
  EXPECT_EQ(missing_fk.json()["code"], "23503");
}

TEST(RestWrite, BulkInsertWithColumnsAndMissingValues) {
  REQUIRE_DB();
  const std::string rows = R"([{"n":10,"label":"ten"},{"n":11}])";
  {
    Session s(user(kAlice));
    // The second row has no label. With columns= and no missing preference, the absent key becomes
    // null.
    Reply r =
        s("POST", "/numbers?columns=%22n%22,%22label%22&select=n,label", rows, kRepresentation);
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json(), json::parse(R"([{"n":10,"label":"ten"},{"n":11,"label":null}])"));
    EXPECT_EQ(r.header("content-range"), "0-1/*");
  }
  {
    Session s(user(kAlice));
    // With missing=default the absent label takes the column default instead. With count=exact the
    // range total becomes 2, giving "0-1/2".
    Reply r = s("POST", "/numbers?columns=%22n%22,%22label%22&select=n,label", rows,
                {{"prefer", "return=representation, missing=default, count=exact"}});
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json(), json::parse(R"([{"n":10,"label":"ten"},{"n":11,"label":"unnamed"}])"));
    EXPECT_EQ(r.header("content-range"), "0-1/2");
  }
  {
    Session s(user(kAlice));
    // Without columns= only the body keys (just n) are inserted, so label gets its default. A
    // single object still comes back as a one-element array.
    Reply r = s("POST", "/numbers?select=n,label", R"({"n":12})", kRepresentation);
    EXPECT_EQ(r.json(), json::parse(R"([{"n":12,"label":"unnamed"}])")) << r.body;
  }
}

TEST(RestWrite, UpsertMergeAndIgnore) {
  REQUIRE_DB();
  Session s(user(kBob));
  http::Headers merge = {{"prefer", "resolution=merge-duplicates"}};
  EXPECT_EQ(s("POST", "/admin_settings?on_conflict=key", R"({"key":"invites","value":true})", merge)
                .status,
            201);
  // The second post hits the same key and merges: value and updated_at are overwritten. The
  // timestamp comes back normalised to +00:00.
  Reply again = s("POST", "/admin_settings?on_conflict=key",
                  R"({"key":"invites","value":false,"updated_at":"2024-01-01T00:00:00Z"})",
                  {{"prefer", "resolution=merge-duplicates, return=representation"}});
  EXPECT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(again.json(), json::parse(R"([{"key":"invites","value":false,
      "updated_at":"2024-01-01T00:00:00+00:00"}])"));

  // The read mark exists already: ignore-duplicates keeps the stored time.
  Reply ignore =
      s("POST",
        "/message_reads?on_conflict=message_id,user_id&columns=%22message_id%22,%22user_id%22",
        json::array({{{"message_id", kM1}, {"user_id", kBob}}}).dump(),
        {{"prefer", "resolution=ignore-duplicates"}});
  EXPECT_EQ(ignore.status, 201) << ignore.body;
  // The read time is unchanged, which shows the ignored duplicate did not overwrite the existing
  // row.
  Reply mark = s("GET", "/message_reads?select=read_at&user_id=eq." + std::string(kBob));
  EXPECT_EQ(mark.json(), json::parse(R"([{"read_at":"2024-02-01T10:05:00+00:00"}])"));

  // An unknown on_conflict column is rejected as an unknown column (PGRST204) before any SQL runs.
  Reply bad_target = s("POST", "/admin_settings?on_conflict=nope", R"({"key":"x"})", merge);
  EXPECT_EQ(bad_target.status, 400);
  EXPECT_EQ(bad_target.json()["code"], "PGRST204");
}

TEST(RestWrite, UpdateOnlyWhatPoliciesAllow) {
  REQUIRE_DB();
  Session s(user(kAlice));
  Reply own = s("PATCH", "/messages?id=eq." + kM1 + "&select=body", R"({"body":"edited"})",
                kRepresentation);
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.json(), json::parse(R"([{"body":"edited"}])"));

  // Alice cannot update this message. The filter simply matches nothing, so the reply is an
  // ordinary 204, and the read below shows the body is unchanged.
  Reply others = s("PATCH", "/messages?id=eq." + kM2, R"({"body":"hijacked"})");
  EXPECT_EQ(others.status, 204) << others.body;
  EXPECT_EQ(s("GET", "/messages?select=body&id=eq." + kM2).json(),
            json::parse(R"([{"body":"hi alice"}])"));

  // Only the keys in the body are assigned, so setting avatar_url to null leaves display_name as
  // it was.
  Reply nulling =
      s("PATCH", "/profiles?user_id=eq." + std::string(kAlice) + "&select=avatar_url,display_name",
        R"({"avatar_url":null})", kRepresentation);
  EXPECT_EQ(nulling.json(), json::parse(R"([{"avatar_url":null,"display_name":"Alice"}])"));

  Reply counted = s("PATCH", "/messages?sender_id=eq." + std::string(kAlice),
                    R"({"key_version":2})", {{"prefer", "count=exact"}});
  EXPECT_EQ(counted.status, 204);
  // Without a representation the range has no rows, and count=exact adds the total: two of Alice's
  // messages were updated.
  EXPECT_EQ(counted.header("content-range"), "*/2");
}

TEST(RestWrite, SingleObjectWriteRollsBackOnAnyOtherCount) {
  REQUIRE_DB();
  // This uses request rather than a Session. Two rows match the filter, so the single-object
  // accept fails with 406 and the commit flag is false.
  Reply r = Db::get().request(
      user(kAlice), "PATCH", "/messages?conversation_id=eq." + std::string(kConv1),
      R"({"key_version":3})",
      {{"prefer", "return=representation"}, {"accept", "application/vnd.pgrst.object+json"}});
  EXPECT_EQ(r.status, 406);
  EXPECT_EQ(r.json()["code"], "PGRST116");
  EXPECT_EQ(r.json()["details"], "The result contains 2 rows");
  EXPECT_FALSE(r.commit);
}

TEST(RestWrite, DeleteWithAndWithoutRepresentation) {
  REQUIRE_DB();
  Session s(user(kAlice));
  // Alice cannot delete kM2. The filter matches nothing and the reply is still 204.
  Reply hidden = s("DELETE", "/messages?id=eq." + kM2);
  EXPECT_EQ(hidden.status, 204);
  Reply gone = s("DELETE", "/messages?id=eq.a0000000-0000-4000-8000-000000000003&select=body", "",
                 kRepresentation);
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.json(), json::parse(R"([{"body":"running late"}])"));
  // Two messages remain visible after the delete.
  EXPECT_EQ(column_count(s("GET", "/messages?select=id")), 2u);
}

TEST(RestWrite, PreferencesTxHeadersOnlyAndMaxAffected) {
  REQUIRE_DB();
  // tx=rollback still succeeds with 201, but the service tells the caller not to commit.
  Reply rollback = Db::get().request(user(kAlice), "POST", "/numbers", R"({"n":30})",
                                     {{"prefer", "tx=rollback"}});
  EXPECT_EQ(rollback.status, 201);
  EXPECT_FALSE(rollback.commit);
  EXPECT_EQ(rollback.header("preference-applied"), "tx=rollback");

  Reply located = Db::get().request(user(kAlice), "POST", "/numbers", R"({"n":31})",
                                    {{"prefer", "return=headers-only"}});
  EXPECT_EQ(located.status, 201) << located.body;
  EXPECT_EQ(located.header("location"), "/numbers?n=eq.31");
  // The key contains a space, CR, LF and a colon. All of them are percent-encoded, so the Location
  // value stays on one header line.
  Reply odd_key =
      Db::get().request(user(kAlice), "POST", "/admin_settings",
                        R"({"key":"a b\r\nX-Injected: 1"})", {{"prefer", "return=headers-only"}});
  EXPECT_EQ(odd_key.header("location"), "/admin_settings?key=eq.a%20b%0D%0AX-Injected%3A%201");

  // More than two rows have n greater than 1, so strict handling with max-affected=2 refuses the
  // delete with PGRST124.
  Reply capped = Db::get().request(user(kAlice), "DELETE", "/numbers?n=gt.1", "",
                                   {{"prefer", "handling=strict, max-affected=2"}});
  EXPECT_EQ(capped.status, 400);
  EXPECT_EQ(capped.json()["code"], "PGRST124");
  EXPECT_FALSE(capped.commit);
}

TEST(RestWrite, BadBodiesAndColumnsChangeNothing) {
  REQUIRE_DB();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* code;
  };
  // Each case must fail with its own status and code. Examples: "[1,2]" fails because its rows are
  // not objects; "%22n" has an unclosed quote; "{}" inserts a row of defaults, which the database
  // rejects with 23502.
  const Case cases[] = {
      {"POST", "/numbers", "{not json", 400, "PGRST102"},
      {"POST", "/numbers", "", 400, "PGRST102"},
      {"POST", "/numbers", "[1,2]", 400, "PGRST102"},
      {"POST", "/numbers", R"({"n":40,"nope":1})", 400, "PGRST204"},
      {"POST", "/numbers?columns=%22n%22,%22nope%22", R"([{"n":41}])", 400, "PGRST204"},
      {"POST", "/numbers?columns=%22n", R"([{"n":41}])", 400, "PGRST100"},
      {"POST", "/numbers", R"({"n":"not a number"})", 400, "22P02"},
      {"PATCH", "/numbers?n=eq.1", R"([{"n":2}])", 400, "PGRST102"},
      {"PATCH", "/numbers?n=eq.1", R"({"\"; drop table numbers; --":1})", 400, "PGRST204"},
      {"PATCH", "/numbers?n=eq.1&limit=1", R"({"n":7})", 400, "PGRST100"},
      {"DELETE", "/numbers?nope=eq.1", "", 400, "42703"},
      {"DELETE", "/numbers?n=zz.1", "", 400, "PGRST100"},
      {"DELETE", "/numbers?profiles.n=eq.1", "", 400, "PGRST108"},
      {"POST", "/nothing_here", "{}", 404, "PGRST205"},
      {"POST", "/numbers", "{}", 400, "23502"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the request that caused it.
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    Reply r = Db::get().request(user(kAlice), c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["code"], c.code) << r.body;
    EXPECT_FALSE(r.commit);
  }
  // After all the failed requests, an anonymous read still sees five numbers, showing that none of
  // them changed a row.
  Reply all = Db::get().request(anon(), "GET", "/numbers?select=n");
  EXPECT_EQ(all.json().size(), 5u);
}

}  // namespace
}  // namespace localbase::rest::testing
