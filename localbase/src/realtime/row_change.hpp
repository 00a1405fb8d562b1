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
  std::string commit_timestamp;  // 2024-05-01T10:00:00.123Z
  // The new row (INSERT, UPDATE). An UPDATE's unchanged out-of-line values, which the decoder
  // leaves out, are taken from the old row when the table logs it whole.
  std::vector<ColumnValue> columns;
  // The old row's replica identity (UPDATE, DELETE): its key, or every column.
  std::vector<ColumnValue> identity;
  std::vector<std::string> primary_key;
};

// One message of the decoder: a transaction's begin or commit, a row change, or anything else
// (logical messages, truncates, unreadable text).
struct DecoderLine {
  enum class Kind { kBegin, kCommit, kChange, kOther };
  Kind kind = Kind::kOther;
  std::optional<RowChange> change;  // kChange only
  unsigned long long xid = 0;       // kBegin, kCommit: the transaction's id (0 when not sent)
};
DecoderLine read_decoder_line(std::string_view line);

// The row change of a decoder line; nullopt for every other line.
std::optional<RowChange> parse_wal2json(std::string_view line);

// "2024-05-01 10:00:00.12345+00" (UTC) to "2024-05-01T10:00:00.123Z".
std::string commit_timestamp_of(std::string_view pg_timestamp);

// The value of a column in the row a filter is checked against (the new row, or the old row's
// identity for deletes); nullptr when the column is not there.
const ColumnValue* find_column(const RowChange& change, const std::string& name);

// The payload of a postgres_changes push. `record` and `old_record` are the rendered rows (JSON
// objects keyed by column); `column_types` holds the pg_type names of the row's columns; only
// columns in `visible` are sent. Under row security the old row is reduced to its primary key,
// as the hosted service does: a subscriber learns which row went, not what it held.
nlohmann::json change_payload(const RowChange& change, const nlohmann::json& record,
                              const nlohmann::json& old_record,
                              const std::vector<std::string>& column_types,
                              const std::set<std::string>& visible,
                              const std::vector<long long>& ids, bool row_security);

}  // namespace localbase::realtime
