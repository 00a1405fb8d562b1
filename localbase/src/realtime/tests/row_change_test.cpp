#include "realtime/row_change.hpp"

#include <gtest/gtest.h>

namespace localbase::realtime {
namespace {

using nlohmann::json;

TEST(RowChange, ReadsDecoderLines) {
  auto c = parse_wal2json(
      R"({"action":"U","timestamp":"2026-12-15 19:58:19.5968+00","schema":"public","table":"t",)"
      R"("columns":[{"name":"id","type":"integer","typeoid":23,"value":2},)"
      R"({"name":"b","type":"bytea","typeoid":17,"value":"0102"}],)"
      R"("identity":[{"name":"id","type":"integer","typeoid":23,"value":2}],)"
      R"("pk":[{"name":"id","type":"integer","typeoid":23}]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, "UPDATE");
  EXPECT_EQ(c->commit_timestamp, "2026-12-15T19:58:19.596Z");
  ASSERT_EQ(c->columns.size(), 2U);
  EXPECT_EQ(c->columns[1].value, "\\x0102");  // bytea in PostgreSQL's text form
  EXPECT_EQ(c->primary_key, std::vector<std::string>{"id"});
  EXPECT_EQ(find_column(*c, "b")->type_oid, 17U);

  for (const char* skip : {R"({"action":"B"})", R"({"action":"C"})", R"({"action":"T"})",
                           R"({"action":"I"})", "garbage"}) {
    EXPECT_FALSE(parse_wal2json(skip)) << skip;
  }
  EXPECT_EQ(commit_timestamp_of("2026-12-15 19:58:19+00"), "2026-12-15T19:58:19.000Z");
}

TEST(RowChange, PayloadKeepsVisibleColumnsAndDeletesOnlyTheKey) {
  auto del = parse_wal2json(
      R"({"action":"D","timestamp":"2026-12-15 19:58:19.5+00","schema":"public","table":"r",)"
      R"("identity":[{"name":"message_id","typeoid":2950,"value":"m"},)"
      R"({"name":"note","typeoid":25,"value":"secret"}],)"
      R"("pk":[{"name":"message_id","typeoid":2950}]})");
  ASSERT_TRUE(del);
  json old = {{"message_id", "m"}, {"note", "secret"}};
  json p =
      change_payload(*del, json::object(), old, {"uuid", "text"}, {"message_id", "note"}, {7, 9});
  EXPECT_EQ(p["ids"], json::array({7, 9}));
  const json& d = p["data"];
  EXPECT_EQ(d["type"], "DELETE");
  EXPECT_EQ(d["old_record"], json({{"message_id", "m"}}));
  EXPECT_FALSE(d.contains("record"));
  EXPECT_EQ(d["columns"], json::parse(R"([{"name":"message_id","type":"uuid"}])"));
  EXPECT_TRUE(d["errors"].is_null());

  auto ins = parse_wal2json(
      R"({"action":"I","timestamp":"2026-12-15 19:58:19.5+00","schema":"public","table":"r",)"
      R"("columns":[{"name":"id","typeoid":23,"value":1},{"name":"hidden","typeoid":25,"value":"x"}],)"
      R"("pk":[{"name":"id","typeoid":23}]})");
  ASSERT_TRUE(ins);
  json rec = {{"id", 1}, {"hidden", "x"}};
  json q = change_payload(*ins, rec, json::object(), {"int4", "text"}, {"id"}, {1});
  EXPECT_EQ(q["data"]["record"], json({{"id", 1}}));
  EXPECT_EQ(q["data"]["columns"], json::parse(R"([{"name":"id","type":"int4"}])"));
  EXPECT_FALSE(q["data"].contains("old_record"));
}

}  // namespace
}  // namespace localbase::realtime
