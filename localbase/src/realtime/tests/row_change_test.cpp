/*
 * Tests the reading of decoder lines into row changes and the building of the payload sent to
 * subscribers. parse_wal2json gives a change only for insert, update and delete lines that name a
 * table; read_decoder_line also tells begin and commit lines apart, and change_payload picks which
 * columns a subscriber sees.
 */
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
  // The commit time becomes ISO form with milliseconds, cut rather than rounded: .5968 gives .596.
  EXPECT_EQ(c->commit_timestamp, "2026-12-15T19:58:19.596Z");
  ASSERT_EQ(c->columns.size(), 2U);
  // bytea arrives as bare hex and gets the "\x" prefix of PostgreSQL's text form.
  EXPECT_EQ(c->columns[1].value, "\\x0102");  // bytea in PostgreSQL's text form
  EXPECT_EQ(c->primary_key, std::vector<std::string>{"id"});
  EXPECT_EQ(find_column(*c, "b")->type_oid, 17U);

  struct Kind {
    const char* line;
    DecoderLine::Kind kind;
  } kinds[] = {
      {R"({"action":"B","timestamp":"2026-12-15 19:58:19+00"})", DecoderLine::Kind::kBegin},
      {R"({"action":"C"})", DecoderLine::Kind::kCommit},
      {R"({"action":"T","schema":"public","table":"t"})", DecoderLine::Kind::kOther},
      {R"({"action":"M","prefix":"p","content":"x"})", DecoderLine::Kind::kOther},
      {R"({"action":"I"})", DecoderLine::Kind::kOther},  // no table: unreadable
      {"garbage", DecoderLine::Kind::kOther},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.line);
    DecoderLine d = read_decoder_line(k.line);
    EXPECT_EQ(d.kind, k.kind);
    // None of these lines yields a change, including an insert that names no table.
    EXPECT_FALSE(d.change);
    EXPECT_FALSE(parse_wal2json(k.line));
  }
  // A timestamp without a fraction is padded to .000.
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
  // Arguments after the change: new record, old record, column types, visible columns,
  // subscription ids and whether row security applies.
  json p = change_payload(*del, json::object(), old, {"uuid", "text"}, {"message_id", "note"},
                          {7, 9}, true);
  EXPECT_EQ(p["ids"], json::array({7, 9}));
  const json& d = p["data"];
  EXPECT_EQ(d["type"], "DELETE");
  // With row security a delete's old record shrinks to the primary key, even though "note" is
  // among the visible columns.
  EXPECT_EQ(d["old_record"], json({{"message_id", "m"}}));
  EXPECT_FALSE(d.contains("record"));
  EXPECT_EQ(d["columns"], json::parse(R"([{"name":"message_id","type":"uuid"}])"));
  EXPECT_TRUE(d["errors"].is_null());
  // Without row security the whole old row is the subscriber's to see.
  json open = change_payload(*del, json::object(), old, {"uuid", "text"}, {"message_id", "note"},
                             {7}, false);
  EXPECT_EQ(open["data"]["old_record"], old);
  EXPECT_EQ(open["data"]["columns"].size(), 2U);

  auto ins = parse_wal2json(
      R"({"action":"I","timestamp":"2026-12-15 19:58:19.5+00","schema":"public","table":"r",)"
      R"("columns":[{"name":"id","typeoid":23,"value":1},{"name":"hidden","typeoid":25,"value":"x"}],)"
      R"("pk":[{"name":"id","typeoid":23}]})");
  ASSERT_TRUE(ins);
  json rec = {{"id", 1}, {"hidden", "x"}};
  // An insert keeps only the visible columns in both the record and the column list, and carries
  // no old_record.
  json q = change_payload(*ins, rec, json::object(), {"int4", "text"}, {"id"}, {1}, true);
  EXPECT_EQ(q["data"]["record"], json({{"id", 1}}));
  EXPECT_EQ(q["data"]["columns"], json::parse(R"([{"name":"id","type":"int4"}])"));
  EXPECT_FALSE(q["data"].contains("old_record"));
}

TEST(RowChange, UpdateTakesUnchangedOutOfLineValuesFromTheWholeOldRow) {
  // The decoder leaves out a large value the update did not touch; the old row has it.
  auto c = parse_wal2json(
      R"({"action":"U","timestamp":"2026-12-15 19:58:19.5+00","schema":"public","table":"m",)"
      R"("columns":[{"name":"id","typeoid":23,"value":1},{"name":"edited","typeoid":25,"value":"y"}],)"
      R"("identity":[{"name":"id","typeoid":23,"value":1},{"name":"body","typeoid":17,"value":"ff"},)"
      R"({"name":"edited","typeoid":25,"value":null}],"pk":[{"name":"id","typeoid":23}]})");
  ASSERT_TRUE(c);
  // Columns come from the identity in table order, so "body", absent from the new values, is
  // filled from the old row, while "edited" takes its new value.
  ASSERT_EQ(c->columns.size(), 3U);
  // In table order, with the new values where the update has them.
  EXPECT_EQ(c->columns[0].name, "id");
  EXPECT_EQ(c->columns[1].name, "body");
  EXPECT_EQ(c->columns[1].value, "\\xff");
  EXPECT_EQ(c->columns[2].name, "edited");
  EXPECT_EQ(c->columns[2].value, "y");

  // With only the key as identity nothing is missing and nothing changes.
  auto k = parse_wal2json(
      R"({"action":"U","schema":"public","table":"m","columns":[{"name":"id","typeoid":23,"value":1},)"
      R"({"name":"edited","typeoid":25,"value":"y"}],"identity":[{"name":"id","typeoid":23,"value":1}]})");
  ASSERT_TRUE(k);
  ASSERT_EQ(k->columns.size(), 2U);
  EXPECT_EQ(k->columns[1].name, "edited");
}

}  // namespace
}  // namespace localbase::realtime
