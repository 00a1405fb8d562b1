// Reads through the service against the fixture database: select shapes, embeds, filters,
// order, paging and counts, single objects, row-level security, and refusals.

#include <gtest/gtest.h>

#include "db_harness.hpp"

namespace localbase::rest::testing {
namespace {

using nlohmann::json;

// The values of one key over a JSON array, joined with commas ("1,2,null").
std::string column_of(const json& rows, const std::string& key) {
  // Builds one comma-joined line from a key's values. Strings go in without quotes, and any other
  // value goes in as its JSON text. A row without the key counts as null, so
  // [{"n":1},{"n":null},{}] gives "1,null,null". A non-array answer gives a marker text that no
  // expected value matches.
  std::string out;
  if (!rows.is_array()) return "<not an array: " + rows.dump() + ">";
  for (const auto& row : rows) {
    if (!out.empty()) out += ",";
    const auto& v = row.contains(key) ? row[key] : json();
    out += v.is_string() ? v.get<std::string>() : v.dump();
  }
  return out;
}

// Only GET and HEAD count as read-only among the methods checked.
TEST(RestService, ReadOnlyMethods) {
  http::Request req;
  req.method = "GET";
  EXPECT_TRUE(Service::read_only(req));
  req.method = "HEAD";
  EXPECT_TRUE(Service::read_only(req));
  req.method = "POST";
  EXPECT_FALSE(Service::read_only(req));
}

struct ShapeCase {  // NOLINT(cppcoreguidelines-pro-type-member-init): aggregate rows
  const char* name;
  Who who;
  const char* target;
  const char* expected;  // JSON
};

// Each case is a GET that must answer 200 and commit. Its body is compared with the expected JSON
// after parsing, so only values and nesting matter.
TEST(RestRead, SelectShapesAndEmbeds) {
  REQUIRE_DB();
  std::string m2 = "a0000000-0000-4000-8000-000000000002";
  const ShapeCase cases[] = {
      {"plain columns in order", anon(), "/profiles?select=username&order=username.asc",
       R"([{"username":"alice"},{"username":"bob"},{"username":"carol"},{"username":"dave_x"}])"},
      {"aliases and casts", anon(),
       "/profiles?select=name:username,uid:user_id::text,lvl:data->level::int&username=eq.alice",
       R"([{"name":"alice","uid":"11111111-1111-4111-8111-111111111111","lvl":3}])"},
      {"json paths in select and filter", anon(),
       "/profiles?select=username,kind:data->>kind,data->level&data->>kind=eq.human&order=username",
       R"([{"username":"alice","kind":"human","level":3},{"username":"bob","kind":"human","level":1}])"},
      {"to-one embed with a constraint hint", user(kAlice),
       "/messages?select=body,sender:profiles!messages_sender_id_fkey(username)&order=created_at&"
       "limit=2",
       R"([{"body":"hello bob","sender":{"username":"alice"}},{"body":"hi alice","sender":{"username":"bob"}}])"},
      {"to-one embed by the foreign-key column, null when absent", user(kAlice),
       "/messages?select=body,reply_to_id(body)&order=created_at&limit=2",
       R"([{"body":"hello bob","reply_to_id":null},{"body":"hi alice","reply_to_id":{"body":"hello bob"}}])"},
      {"to-many embed with an embedded filter and !inner", user(kAlice),
       "/conversations?select=type,conversation_members!inner(user_id,role)"
       "&conversation_members.user_id=eq.22222222-2222-4222-8222-222222222222",
       R"([{"type":"dm","conversation_members":[{"user_id":"22222222-2222-4222-8222-222222222222","role":"member"}]}])"},
      {"!inner drops parents without a match", user(kAlice),
       "/conversations?select=type,conversation_members!inner(role)"
       "&conversation_members.role=eq.nobody",
       "[]"},
      {"to-many embed ordered and limited", user(kAlice),
       "/conversations?select=messages(body)&messages.order=created_at.desc&messages.limit=2",
       R"([{"messages":[{"body":"running late"},{"body":"hi alice"}]}])"},
      {"empty to-many is an empty array", user(kAlice),
       "/profiles?select=username,messages!messages_sender_id_fkey(body)&username=eq.dave_x",
       R"([{"username":"dave_x","messages":[]}])"},
      {"many-to-many through the junction table", user(kCarol),
       "/profiles?select=username,conversations!conversation_members(name)&username=eq.carol",
       R"([{"username":"carol","conversations":[{"name":"Carol's"}]}])"},
      {"one-to-many chosen by its column hint", user(kCarol),
       "/profiles?select=username,conversations!created_by(type)&username=eq.carol",
       R"([{"username":"carol","conversations":[{"type":"group"}]}])"},
      {"two hinted embeds of one table", user(kAlice),
       "/friendships?select=status,lo:profiles!friendships_lo_fkey(username),"
       "hi:profiles!user_hi(username)",
       R"([{"status":"accepted","lo":{"username":"alice"},"hi":{"username":"bob"}}])"},
      {"embed alias used by a filter, is.null as an anti-join", user(kAlice),
       "/messages?select=body,reply:reply_to_id(id)&reply=is.null&order=created_at",
       R"([{"body":"hello bob","reply":null},{"body":"running late","reply":null}])"},
      {"not.is.null keeps parents with the embed", user(kAlice),
       "/messages?select=body,reply:reply_to_id()&reply=not.is.null", R"([{"body":"hi alice"}])"},
      {"spread of a to-one embed", user(kAlice),
       "/messages?select=body,...profiles!messages_sender_id_fkey(username)&order=created_at&limit="
       "1",
       R"([{"body":"hello bob","username":"alice"}])"},
      {"nested embeds", user(kAlice),
       "/message_reads?select=message:messages(body,sender:profiles!messages_sender_id_fkey("
       "username))",
       R"([])"},
      {"nested embeds seen by the reader", user(kBob),
       "/message_reads?select=message:messages(body,sender:profiles!messages_sender_id_fkey("
       "username))",
       R"([{"message":{"body":"hello bob","sender":{"username":"alice"}}}])"},
      {"values keep their PostgreSQL JSON form", user(kAlice),
       "/messages?select=ciphertext,created_at,key_version&id=eq.a0000000-0000-4000-8000-"
       "000000000001",
       R"([{"ciphertext":"\\x0102","created_at":"2024-02-01T10:00:00+00:00","key_version":1}])"},
      {"views are readable", anon(), "/profile_names?select=username&username=like.a*",
       R"([{"username":"alice"}])"},
      {"row-level security hides rows from anon", anon(), "/messages?select=id", "[]"},
      {"row-level security limits a member", user(kCarol), "/messages?select=body",
       R"([{"body":"note to self"}])"},
      {"a filter value with delimiters is taken whole", anon(),
       "/profiles?select=username&display_name=eq.Dave,%20%22the%22%20(1)",
       R"([{"username":"dave_x"}])"},
  };
  (void)m2;
  // The caller changes per case, because row-level security decides which rows, and so which
  // embeds, each one sees.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Db::get().request(c.who, "GET", c.target);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), json::parse(c.expected)) << r.body;
    EXPECT_TRUE(r.commit);
  }
}

// Compared as raw text, so the exact digits written are checked. 9007199254740993 is 2^53+1, which
// a double cannot hold.
TEST(RestRead, BigNumbersAndDecimalsAreNotRounded) {
  REQUIRE_DB();
  Reply r = Db::get().request(anon(), "GET", "/numbers?select=big,ratio&n=eq.1");
  EXPECT_EQ(r.body, R"([{"big":9007199254740993,"ratio":0.1}])");
}

struct FilterCase {
  const char* filter;
  const char* expected_n;
};

// Each filter is appended to a read of n in ascending order, and the matching n values are
// compared. An empty expectation means no rows; for example, in.() matches nothing.
TEST(RestRead, EveryFilterOperator) {
  REQUIRE_DB();
  const FilterCase cases[] = {
      {"n=eq.3", "3"},
      {"n=neq.1", "2,3,4,5"},
      {"n=gt.3", "4,5"},
      {"n=gte.4", "4,5"},
      {"n=lt.2", "1"},
      {"n=lte.2", "1,2"},
      {"n=in.(1,3)", "1,3"},
      {"n=not.in.(1,2,3)", "4,5"},
      {"n=in.()", ""},
      {"label=in.(%22f%C3%BCnf%22,four)", "4,5"},
      {"label=is.null", "2"},
      {"label=not.is.null", "1,3,4,5"},
      {"label=like.*e", "1,3"},
      {"label=like.%25e", "1,3"},
      {"label=ilike.F*", "4,5"},
      {"label=match.%5Et", "3"},
      {"label=imatch.%5ET", "3"},
      {"big=isdistinct.4", "1,2,3,5"},
      {"n=eq(any).{1,5}", "1,5"},
      {"label=like(any).{o*,t*}", "1,3"},
      {"n=gt(all).{1,3}", "4,5"},
      {"span=ov.[4,12)", "1,2"},
      {"span=sl.[10,20)", "1,5"},
      {"span=sr.[1,2)", "2,5"},
      {"span=adj.[5,10)", "1,2"},
      {"span=nxl.[5,6)", "1,5"},
      {"span=nxr.[3,4)", "2,5"},
      {"span=cs.[3,4)", "1,5"},
      {"or=(n.eq.1,and(n.gt.3,label.eq.four))", "1,4"},
      {"not.or=(n.eq.1,n.eq.2)", "3,4,5"},
      {"and=(n.gt.1,n.lt.4)", "2,3"},
      {"or=(label.is.null,n.eq.5)", "2,5"},
      {"or=(label.not.like.*e*,n.eq.1)", "1,4,5"},
      {"or=(n.in.(1,2),label.eq.%22three%22)", "1,2,3"},
      {"n=gt.1&n=lt.4&or=(n.eq.2,n.eq.3)", "2,3"},
      {"ratio=gt.1", "2,4,5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // order=n comes before the filter, so the order of the expected values does not depend on the
    // filter.
    Reply r =
        Db::get().request(anon(), "GET", std::string("/numbers?select=n&order=n&") + c.filter);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(column_of(r.json(), "n"), c.expected_n);
  }
}

// Each case names its caller, target and expected values. The messages cases run as Alice, because
// row-level security hides messages from anon.
TEST(RestRead, ArrayJsonAndTextSearchFilters) {
  REQUIRE_DB();
  const std::tuple<Who, const char*, const char*> cases[] = {
      {anon(), "/profiles?select=username&order=username&tags=cs.{b}", "alice,bob"},
      {anon(), "/profiles?select=username&order=username&tags=cd.{a,b}", "alice,bob,carol"},
      {anon(), "/profiles?select=username&order=username&tags=ov.{a,z}", "alice"},
      {anon(), "/profiles?select=username&data=cs.{%22kind%22:%22bot%22}", "carol"},
      {anon(), "/profiles?select=username&data->>level=eq.3", "alice"},
      {anon(), "/profiles?select=username&data->level=eq.3", "alice"},
      {anon(), "/profiles?select=username&order=username&data->>level=gte.1", "alice,bob"},
      {anon(), "/profiles?select=username&tags=eq.{b}", "bob"},
      {user(kAlice), "/messages?select=body&search=fts.hello", "hello bob"},
      {user(kAlice), "/messages?select=body&search=plfts(english).running%20late", "running late"},
      {user(kAlice), "/messages?select=body&search=phfts.hello%20bob", "hello bob"},
      {user(kAlice), "/messages?select=body&order=created_at&search=wfts.alice%20or%20late",
       "hi alice,running late"},
      {user(kAlice), "/messages?select=body&search=not.fts.hello&order=created_at",
       "hi alice,running late"},
  };
  for (const auto& [who, target, expected] : cases) {
    SCOPED_TRACE(target);
    Reply r = Db::get().request(who, "GET", target);
    EXPECT_EQ(r.status, 200) << r.body;
    // Messages are checked by body and profiles by username.
    std::string key = std::string(target).find("/messages") == 0 ? "body" : "username";
    EXPECT_EQ(column_of(r.json(), key), expected);
  }
}

// Each case gives an order clause and the n values it yields. For example, "label.nullsfirst" is
// ascending with row 2, whose label is null, first.
TEST(RestRead, OrderWithNulls) {
  REQUIRE_DB();
  const std::pair<const char*, const char*> cases[] = {
      {"label.desc.nullsfirst", "2,3,1,5,4"}, {"label.asc.nullslast", "4,5,1,3,2"},
      {"label.nullsfirst", "2,4,5,1,3"},      {"big.desc", "2,1,5,4,3"},
      {"big.desc.nullslast,n", "1,5,4,3,2"},  {"ratio.asc.nullsfirst,n.desc", "3,1,2,4,5"},
  };
  for (const auto& [order, expected] : cases) {
    SCOPED_TRACE(order);
    Reply r = Db::get().request(anon(), "GET", std::string("/numbers?select=n&order=") + order);
    EXPECT_EQ(column_of(r.json(), "n"), expected) << r.body;
  }
}

// With count=exact, a range that covers fewer than all rows answers 206, as in 1-2/5, while one
// that covers every row answers 200 (0-4/5). Without a count, the total is "*".
TEST(RestRead, PagingCountsAndContentRange) {
  REQUIRE_DB();
  struct Case {
    const char* target;
    http::Headers headers;
    int status;
    const char* range;
    const char* ns;
  };
  const Case cases[] = {
      {"/numbers?select=n&order=n&limit=2&offset=1", {}, 200, "1-2/*", "2,3"},
      {"/numbers?select=n&order=n&limit=2&offset=1",
       {{"prefer", "count=exact"}},
       206,
       "1-2/5",
       "2,3"},
      {"/numbers?select=n&order=n", {{"prefer", "count=exact"}}, 200, "0-4/5", "1,2,3,4,5"},
      {"/numbers?select=n&n=gt.10", {{"prefer", "count=exact"}}, 200, "*/0", ""},
      {"/numbers?select=n&order=n",
       {{"range", "0-1"}, {"range-unit", "items"}},
       200,
       "0-1/*",
       "1,2"},
      {"/numbers?select=n&order=n&limit=1", {{"range", "2-"}}, 200, "2-2/*", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = Db::get().request(anon(), "GET", c.target, "", c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.header("content-range"), c.range);
    EXPECT_EQ(column_of(r.json(), "n"), c.ns);
  }
  // HEAD sends no body but still counts: n>2 leaves 3 rows, so the range is "0-2/3".
  Reply head = Db::get().request(anon(), "HEAD", "/numbers?select=n&n=gt.2", "",
                                 {{"prefer", "count=exact"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-range"), "0-2/3");
  // Planned and estimated counts vary, so the test checks only that a total is present, not its
  // value.
  for (const char* mode : {"count=planned", "count=estimated"}) {
    Reply r = Db::get().request(anon(), "GET", "/numbers?select=n", "", {{"prefer", mode}});
    EXPECT_EQ(r.status == 200 || r.status == 206, true) << r.body;
    std::string range = r.header("content-range");
    EXPECT_NE(range.find('/'), std::string::npos);
    EXPECT_NE(range.back(), '*') << mode << " gave " << range;
  }
  // Counts follow the parent filters that embeds impose (!inner, embed=is.null).
  const std::tuple<const char*, const char*> embed_counts[] = {
      {"/messages?select=body,reply:reply_to_id!inner(body)&limit=1", "0-0/1"},
      {"/messages?select=body,reply:reply_to_id(body)&reply=is.null&limit=1", "0-0/2"},
      {"/messages?select=body,profiles!messages_sender_id_fkey!inner(username)"
       "&profiles.username=eq.alice&limit=1",
       "0-0/2"},
      {"/messages?select=body,profiles!messages_sender_id_fkey(username)"
       "&profiles.username=eq.alice&limit=1",
       "0-0/3"},
  };
  // The totals expected here are 1, 2, 2 and 3: inner embeds and the is.null anti-join narrow
  // them, while a filter on a plain embed leaves all three of Alice's messages counted.
  for (const auto& [target, range] : embed_counts) {
    SCOPED_TRACE(target);
    Reply r = Db::get().request(user(kAlice), "GET", target, "", {{"prefer", "count=exact"}});
    EXPECT_EQ(r.header("content-range"), range) << r.body;
  }
  // offset=10 lies past the five rows, so even with count=exact the request is refused with 416
  // and PGRST103.
  Reply beyond =
      Db::get().request(anon(), "GET", "/numbers?offset=10", "", {{"prefer", "count=exact"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.json()["code"], "PGRST103");
}

TEST(RestRead, RowsAreCappedAtTheConfiguredMaximum) {
  REQUIRE_DB();
  // A separate Service with max_rows 2 has to load the schema through reload before it can handle
  // requests.
  Options options;
  options.max_rows = 2;
  Service capped(options);
  capped.reload(Db::get().conn());
  // The harness opens the anonymous read-only transaction by hand and rolls it back afterwards,
  // because handle runs inside whatever transaction is open.
  Db::get().begin(anon(), true);
  http::Request req;
  req.method = "GET";
  req.path = "/rest/v1/numbers";
  req.query = "select=n&order=n&limit=4";
  Result res = capped.handle(req, RequestContext{}, Db::get().conn());
  Db::get().exec("ROLLBACK");
  // Asked for 4 rows, the service gives 2: max_rows wins over a larger limit.
  EXPECT_EQ(json::parse(res.response.body), json::parse(R"([{"n":1},{"n":2}])"));
}

// One embed of many rows, or one answer of many bytes, must not take the server's memory: past
// the bounds the read is refused with a clear error, below them it is answered unchanged.
TEST(RestRead, EmbedsAndAnswersAreBounded) {
  REQUIRE_DB();
  // messages(reply_to_id(reply_to_id(...(body)))): one to-many and sixteen to-one embeds.
  const std::string kSeventeenEmbeds = [] {
    std::string q = "select=messages(";
    for (int i = 0; i < 16; ++i) q += "reply_to_id(";
    q += "body";
    for (int i = 0; i < 17; ++i) q += ")";
    return q;
  }();
  struct Case {  // NOLINT(cppcoreguidelines-pro-type-member-init): aggregate rows
    const char* name;
    Options options;
    const char* query;  // on /conversations as alice, who sees c1 with three messages
    int status;
    const char* expected;  // the body (200) or a part of the message (400)
  };
  // Each case sets the cap not under test to 0 and still gets rows back, so 0 leaves that cap off.
  // In the shared byte cap, 80 bytes split over two embeds gives each a 40-byte share.
  const Case cases[] = {
      {"an embed within the row cap",
       {.max_rows = 3, .max_answer_bytes = 0},
       "select=messages(body)&messages.order=created_at",
       200,
       R"([{"messages":[{"body":"hello bob"},{"body":"hi alice"},{"body":"running late"}]}])"},
      {"an embed past the row cap",
       {.max_rows = 2, .max_answer_bytes = 0},
       "select=messages(body)",
       400,
       "\"messages\" has more than 2 rows"},
      {"an embed limit past the cap is no way around it",
       {.max_rows = 2, .max_answer_bytes = 0},
       "select=messages(body)&messages.limit=50",
       400,
       "more than 2 rows"},
      {"an embed limited below the cap",
       {.max_rows = 2, .max_answer_bytes = 0},
       "select=messages(body)&messages.order=created_at&messages.limit=1",
       200,
       R"([{"messages":[{"body":"hello bob"}]}])"},
      {"a to-one embed inside a limited one is not counted",
       {.max_rows = 1, .max_answer_bytes = 0},
       "select=messages(reply_to_id(body))&messages.order=created_at.desc&messages.offset=1&"
       "messages.limit=1",
       200,
       R"([{"messages":[{"reply_to_id":{"body":"hello bob"}}]}])"},
      {"an answer within the byte cap",
       {.max_rows = 0, .max_answer_bytes = 26},
       "select=type",
       200,
       R"([{"type":"dm"}])"},
      {"an answer past the byte cap stops at the row that passes it",
       {.max_rows = 0, .max_answer_bytes = 10},
       "select=type",
       400,
       "passes the limit of 10 bytes"},
      {"two embeds share the byte cap, each stopping at its share",
       {.max_rows = 0, .max_answer_bytes = 80},
       "select=a:messages(body),b:messages(body)",
       400,
       "\"a\" passes its share of 40 bytes"},
      {"one relationship embedded three times under one parent",
       {.max_rows = 0, .max_answer_bytes = 0},
       "select=a:messages(body),b:messages(body),c:messages(body)",
       400,
       "'messages' is embedded more than 2 times under 'conversations'"},
      {"more than 16 embeds in one read",
       {.max_rows = 0, .max_answer_bytes = 0},
       kSeventeenEmbeds.c_str(),
       400,
       "embeds more than 16 resources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh Service with its own options and schema, then a read-only transaction
    // as Alice that is rolled back after handle.
    Service bounded(c.options);
    bounded.reload(Db::get().conn());
    Db::get().begin(user(kAlice), true);
    http::Request req;
    req.method = "GET";
    req.path = "/rest/v1/conversations";
    req.query = c.query;
    RequestContext ctx;
    // The role is also set on the context passed to handle.
    ctx.role = "authenticated";
    Result res = bounded.handle(req, ctx, Db::get().conn());
    Db::get().exec("ROLLBACK");
    EXPECT_EQ(res.response.status, c.status) << res.response.body;
    if (c.status == 200) {
      EXPECT_EQ(json::parse(res.response.body), json::parse(c.expected));
    } else {
      json body = json::parse(res.response.body);
      // Bound refusals use the code LB400 and a message containing the expected text, and they
      // always carry a hint string.
      EXPECT_EQ(body["code"], "LB400");
      EXPECT_NE(body["message"].get<std::string>().find(c.expected), std::string::npos)
          << body.dump();
      EXPECT_TRUE(body["hint"].is_string());
    }
  }
}

// Exactly one row becomes a bare object with the object content type. Zero rows or four rows are
// refused with 406, and details names the row count.
TEST(RestRead, SingleObjectAccept) {
  REQUIRE_DB();
  http::Headers object = {{"accept", "application/vnd.pgrst.object+json"}};
  Reply one = Db::get().request(
      anon(), "GET", "/profiles?select=username&user_id=eq." + std::string(kAlice), "", object);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body, R"({"username":"alice"})");
  EXPECT_EQ(one.header("content-type"), "application/vnd.pgrst.object+json; charset=utf-8");
  const std::pair<const char*, const char*> refused[] = {
      {"/profiles?select=username&username=eq.nobody", "The result contains 0 rows"},
      {"/profiles?select=username", "The result contains 4 rows"},
  };
  for (const auto& [target, details] : refused) {
    SCOPED_TRACE(target);
    Reply r = Db::get().request(anon(), "GET", target, "", object);
    EXPECT_EQ(r.status, 406);
    json body = r.json();
    EXPECT_EQ(body["code"], "PGRST116");
    EXPECT_EQ(body["details"], details);
    EXPECT_EQ(body["message"], "Cannot coerce the result to a single JSON object");
    EXPECT_TRUE(body.contains("hint"));
    EXPECT_FALSE(r.commit);
  }
}

struct ErrorCase {
  const char* name;
  const char* target;
  http::Headers headers;
  int status;
  const char* code;
  const char* message_part;
};

// Every refusal must be a JSON object carrying code, message, details and hint, with the
// transaction left uncommitted. The status varies by cause, from 300 for ambiguity to 416 for a
// bad range.
TEST(RestRead, RefusalsCarryTheErrorShape) {
  REQUIRE_DB();
  const ErrorCase cases[] = {
      {"unknown column", "/profiles?select=nope", {}, 400, "42703", "profiles.nope"},
      {"unknown column in a filter", "/profiles?nope=eq.1", {}, 400, "42703", "nope"},
      {"unknown column in order", "/profiles?order=nope.desc", {}, 400, "42703", "nope"},
      {"unknown column in a logic tree",
       "/profiles?or=(nope.eq.1,username.eq.a)",
       {},
       400,
       "42703",
       "nope"},
      {"unknown column in an embed",
       "/messages?select=profiles!messages_sender_id_fkey(nope)",
       {},
       400,
       "42703",
       "nope"},
      {"unknown table", "/nothing_here", {}, 404, "PGRST205", "public.nothing_here"},
      {"unknown relationship",
       "/numbers?select=*,profiles(*)",
       {},
       400,
       "PGRST200",
       "'numbers' and 'profiles'"},
      {"ambiguous relationship",
       "/friendships?select=*,profiles(*)",
       {},
       300,
       "PGRST201",
       "more than one relationship"},
      {"ambiguous many-to-many",
       "/profiles?select=conversations(*)",
       {},
       300,
       "PGRST201",
       "more than one relationship"},
      {"filter on an embed not selected",
       "/messages?profiles.username=eq.alice",
       {},
       400,
       "PGRST108",
       "'profiles' is not an embedded resource"},
      {"unknown operator", "/numbers?n=foo.1", {}, 400, "PGRST100", "failed to parse"},
      {"bad uuid", "/profiles?user_id=eq.zzz", {}, 400, "22P02", "uuid"},
      {"operator the type lacks", "/profiles?user_id=like.a*", {}, 404, "42883", "operator"},
      {"unknown cast", "/numbers?select=n::evil_type", {}, 400, "42704", "evil_type"},
      {"bad limit", "/numbers?limit=ten", {}, 400, "PGRST100", "limit"},
      {"negative offset", "/numbers?offset=-1", {}, 416, "PGRST103", "range"},
      {"csv is not offered", "/numbers", {{"accept", "text/csv"}}, 406, "PGRST107", "text/csv"},
      {"other schemas are not exposed",
       "/numbers",
       {{"accept-profile", "auth"}},
       406,
       "PGRST106",
       "public"},
      {"aggregates are off", "/numbers?select=count()", {}, 400, "PGRST123", "aggregate"},
      {"spread of a to-many embed",
       "/profiles?select=...messages!messages_sender_id_fkey(body)",
       {},
       400,
       "PGRST119",
       "spread"},
      {"nested path", "/numbers/1", {}, 404, "PGRST125", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Db::get().request(anon(), "GET", c.target, "", c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    json body = r.json();
    ASSERT_TRUE(body.is_object()) << r.body;
    EXPECT_EQ(body["code"], c.code) << r.body;
    EXPECT_NE(body["message"].get<std::string>().find(c.message_part), std::string::npos) << r.body;
    EXPECT_TRUE(body.contains("details") && body.contains("hint"));
    EXPECT_FALSE(r.commit);
  }
  // PUT is refused with 405 even though it names a table and a filter.
  Reply put = Db::get().request(user(kAlice), "PUT", "/numbers?n=eq.1", "{}");
  EXPECT_EQ(put.status, 405);
}

// Each broken query must get a 4xx with a JSON body holding a code. None may answer 5xx.
TEST(RestRead, MalformedQueriesAreRefusedCleanly) {
  REQUIRE_DB();
  const char* queries[] = {
      "select=(",
      "select=a(",
      "select=*,profiles(",
      "select=))",
      "select=a::",
      "select=a->",
      "select=%00",
      "select=username!inner",
      "order=username.sideways",
      "or=(a.eq.1",
      "or=username.eq.1",
      "and=()",
      "username=in.(a",
      "username=is.maybe",
      "%zz=1",
      "username=eq",
      "limit=-1",
      "offset=x",
      "select=*&select=(",
      "not.and=(x)",
      "select=%22",
      "or=(username.eq.%22a)",
      "username.x.y=eq.1",
      "order=",
      "select=a:b:c",
      "select=*,messages!!inner(*)",
      "username=like(any).x",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    Reply r = Db::get().request(anon(), "GET", std::string("/profiles?") + q);
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500) << r.body;
    EXPECT_TRUE(r.json().contains("code")) << r.body;
  }
}

// The service answers from the schema loaded by its last reload, so a new table stays 404 until
// reload.
TEST(RestSchema, ReloadSeesNewTables) {
  REQUIRE_DB();
  Db& db = Db::get();
  db.exec("CREATE TABLE late_arrival (id int PRIMARY KEY)");
  db.exec("GRANT SELECT ON late_arrival TO anon");
  EXPECT_EQ(db.request(anon(), "GET", "/late_arrival").status, 404);
  db.service().reload(db.conn());
  Reply r = db.request(anon(), "GET", "/late_arrival");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "[]");
  // The table is dropped and the schema reloaded again, so later tests do not see it.
  db.exec("DROP TABLE late_arrival");
  db.service().reload(db.conn());
}

}  // namespace
}  // namespace localbase::rest::testing
