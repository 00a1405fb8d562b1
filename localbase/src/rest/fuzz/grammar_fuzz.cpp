// libFuzzer target: a query string and a Prefer/Accept pair go through the grammar, the plan
// against a small schema and the SQL writer. Any crash, hang or sanitizer report is a bug;
// ApiError is the expected answer to bad input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rest/errors.hpp"
#include "rest/grammar.hpp"
#include "rest/preferences.hpp"
#include "rest/query_string.hpp"
#include "rest/read_plan.hpp"
#include "rest/schema_cache.hpp"

namespace {

using namespace localbase::rest;

// A fixed three-table schema, parsed once on first use and shared by every run. messages refers to
// itself through reply_to_id, and reads has a two-column primary key with foreign keys to both
// other tables, so embeds in both directions and self-embeds can be planned.
const SchemaCache& schema() {
  static const SchemaCache cache = SchemaCache::from_json(R"({
    "relations": [
      {"name": "profiles", "view": false, "keys": [{"primary": true, "columns": ["user_id"]}],
       "columns": [{"name": "user_id", "type": "uuid", "nullable": false, "default": null},
                   {"name": "username", "type": "text", "nullable": false, "default": null},
                   {"name": "data", "type": "jsonb", "nullable": true, "default": null}]},
      {"name": "messages", "view": false, "keys": [{"primary": true, "columns": ["id"]}],
       "columns": [{"name": "id", "type": "uuid", "nullable": false, "default": null},
                   {"name": "sender_id", "type": "uuid", "nullable": false, "default": null},
                   {"name": "reply_to_id", "type": "uuid", "nullable": true, "default": null},
                   {"name": "body", "type": "text", "nullable": true, "default": null}]},
      {"name": "reads", "view": false,
       "keys": [{"primary": true, "columns": ["message_id", "user_id"]}],
       "columns": [{"name": "message_id", "type": "uuid", "nullable": false, "default": null},
                   {"name": "user_id", "type": "uuid", "nullable": false, "default": null}]}
    ],
    "foreign_keys": [
      {"name": "messages_sender_fkey", "table": "messages", "columns": ["sender_id"],
       "ref_table": "profiles", "ref_columns": ["user_id"]},
      {"name": "messages_reply_fkey", "table": "messages", "columns": ["reply_to_id"],
       "ref_table": "messages", "ref_columns": ["id"]},
      {"name": "reads_message_fkey", "table": "reads", "columns": ["message_id"],
       "ref_table": "messages", "ref_columns": ["id"]},
      {"name": "reads_user_fkey", "table": "reads", "columns": ["user_id"],
       "ref_table": "profiles", "ref_columns": ["user_id"]}
    ],
    "functions": [],
    "types": ["text", "int4", "uuid", "jsonb"]
  })",
                                                          "public");
  return cache;
}

// Sets up a read the way a table read does. A target not in the schema ends the run quietly, and
// the last select parameter wins ("*" when there is none). Every other pair is passed to
// build_read as a parameter, and the SQL writer is run with both values of its last flag.
void plan(std::string_view target, std::string_view query) {
  const Relation* rel = schema().relation(target);
  if (rel == nullptr) return;
  RootSource source;
  source.name = rel->name;
  source.columns = &rel->columns;
  source.relation_for_embeds = rel->name;
  source.from_sql = "\"public\".\"" + rel->name + "\" AS t0";
  QueryParams params;
  std::string select = "*";
  for (auto& [key, value] : parse_query(query)) {
    if (key == "select") {
      select = value;
    } else {
      params.emplace_back(std::move(key), std::move(value));
    }
  }
  auto root = build_read(schema(), source, parse_select(select), params);
  Params bound;
  (void)read_sql(*root, source, bound, false);
  (void)read_sql(*root, source, bound, true);
}

}  // namespace

// Splits the input at its first four newlines. For example, "profiles\nselect=id" gives target
// "profiles", query "select=id", and empty Prefer and Accept; text after a fourth newline is
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // "<target>\n<query string>\n<prefer>\n<accept>"; missing parts are empty.
  std::string_view parts[4];
  for (auto& part : parts) {
    auto nl = input.find('\n');
    part = input.substr(0, nl);
    // Once no newline is left, the input becomes empty, so every later part is empty too.
    input = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  }
  try {
    plan(parts[0], parts[1]);
  } catch (const ApiError&) {
  }
  // A separate try block, so an ApiError from planning does not keep the header parsers from
  // running on the same input.
  try {
    (void)parse_prefer(std::string(parts[2]));
    (void)wants_single_object(std::string(parts[3]));
  } catch (const ApiError&) {
  }
  return 0;
}
