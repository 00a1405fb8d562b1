#pragma once

// Row changes as the wal2json decoder (format 2) reports them, and the postgres_changes payload
// built from them. Pure functions; safe from any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::realtime {

struct ColumnValue {
  std::string name;
  unsigned type_oid = 0;
  // PostgreSQL's text form as a JSON string, or a JSON number, boolean or null. Byte columns
  // are normalised to "\x..." (the decoder prints bare hex).
  nlohmann::json value;
};

struct RowChange {
  std::string type;  // "INSERT", "UPDATE" or "DELETE"
  std::string schema;
  std::string table;
  std::string commit_timestamp;       // 2024-05-01T10:00:00.123Z
  std::vector<ColumnValue> columns;   // the new row (INSERT, UPDATE)
  std::vector<ColumnValue> identity;  // the old key (UPDATE, DELETE)
  std::vector<std::string> primary_key;
};

// One line of pg_logical_slot_get_changes output; nullopt for transaction markers, messages,
// truncates and anything unreadable.
std::optional<RowChange> parse_wal2json(std::string_view line);

// "2024-05-01 10:00:00.12345+00" (UTC) to "2024-05-01T10:00:00.123Z".
std::string commit_timestamp_of(std::string_view pg_timestamp);

// The value of a column in the row a filter is checked against (the new row, or the old key for
// deletes); nullptr when the column is not there.
const ColumnValue* find_column(const RowChange& change, const std::string& name);

// The payload of a postgres_changes push. `record` and `old_record` are the rendered rows (JSON
// objects keyed by column); `type_names` maps type oids to pg_type names; only columns in
// `visible` are sent, and deletes carry only the primary key.
nlohmann::json change_payload(const RowChange& change, const nlohmann::json& record,
                              const nlohmann::json& old_record,
                              const std::vector<std::string>& column_types,
                              const std::set<std::string>& visible,
                              const std::vector<long long>& ids);

}  // namespace localbase::realtime
