/*
 * Binds a JSON array to a prepared SQLite statement's placeholders and steps the statement,
 * turning each result row into a JSON object. bind_values maps each placeholder to a value number
 * through placeholder_number and binds that value with bind_one. step_all then reads each column
 * through column_value and keeps a running size estimate, which it checks against a byte limit
 * after each row. Values are bound before the first step, since stepping starts execution.
 */
#include "sql_statement.hpp"

#include <cstdlib>
#include <string_view>

namespace quorvin::plugins::sql {

namespace {

// Picks the SQLite bind call from the JSON type. SQLITE_TRANSIENT makes SQLite copy the text,
// which matters for the dumped string, since it is destroyed at the end of its branch.
std::string bind_one(sqlite3_stmt* stmt, int index, const nlohmann::json& v) {
  int rc = SQLITE_OK;
  if (v.is_null()) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (v.is_boolean()) {
    rc = sqlite3_bind_int(stmt, index, v.get<bool>() ? 1 : 0);
  } else if (v.is_number_integer()) {
    // An unsigned value above INT64_MAX would wrap if read as int64, so it is stored as a double:
    // 18446744073709551615 binds as about 1.8e19.
    rc = v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX
             ? sqlite3_bind_double(stmt, index, v.get<double>())
             : sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    rc = sqlite3_bind_double(stmt, index, v.get<double>());
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    // Arrays and objects are stored as their JSON text, never spliced into the query.
    const std::string s = v.dump();
    rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) {
    return "cannot bind value " + std::to_string(index) + ": " + sqlite3_errstr(rc);
  }
  return {};
}

// The value number a placeholder stands for (1-based), or 0 for names we do not know.
int placeholder_number(const char* name, int position) {
  if (name == nullptr) return position;  // a bare "?"
  const std::string_view n(name);
  if (n.size() < 2 || (n[0] != '$' && n[0] != '?')) return 0;
  int number = 0;
  for (const char c : n.substr(1)) {
    // The cap keeps number * 10 from overflowing int, so a name with too many digits, such as
    // ?1234567, gives 0.
    if (c < '0' || c > '9' || number > 100000) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

nlohmann::json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      // The text pointer is fetched before the byte count, so the count is the length of that same
      // UTF-8 text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return nlohmann::json(std::vector<std::uint8_t>(data, data + size));
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::string bind_values(sqlite3_stmt* stmt, const nlohmann::json& values) {
  if (!values.is_null() && !values.is_array()) return "values must be an array";
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    // A bare ? has no name, so its own index is its number: of two bare ?, the second gets value
    // 2.
    const int n = placeholder_number(sqlite3_bind_parameter_name(stmt, i), i);
    if (n == 0) {
      return std::string("unsupported placeholder ") + sqlite3_bind_parameter_name(stmt, i) +
             ", use $1, $2, …";
    }
    // Each parameter index looks up its value by number, so $1 used twice reads values[0] both
    // times. A number past the array's end, such as $2 with [7], binds NULL.
    const auto at = static_cast<std::size_t>(n - 1);
    const nlohmann::json& v =
        values.is_array() && at < values.size() ? values[at] : nlohmann::json();
    if (std::string err = bind_one(stmt, i, v); !err.empty()) return err;
  }
  return {};
}

StepResult step_all(sqlite3_stmt* stmt, nlohmann::json* rows, std::size_t max_bytes) {
  const int columns = sqlite3_column_count(stmt);
  std::size_t bytes = 0;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    // SQLITE_DONE means a normal end; any other code, an error included, goes back unchanged to
    // the caller.
    if (rc != SQLITE_ROW) return {rc, false};
    if (rows == nullptr) continue;
    nlohmann::json row = nlohmann::json::object();
    for (int i = 0; i < columns; ++i) {
      // Asking a number for its bytes would turn it into text: only text and blobs are sized. A
      // blob becomes an array of numbers, several bytes of JSON each.
      const int type = sqlite3_column_type(stmt, i);
      // Integers, floats and NULL count as 8 bytes, and each column adds 16 more, so a
      // 1,000,000-byte text adds 1,000,016.
      std::size_t size = 8;
      if (type == SQLITE_TEXT) size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      if (type == SQLITE_BLOB) size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) * 16;
      bytes += 16 + size;
      row[sqlite3_column_name(stmt, i)] = column_value(stmt, i);
    }
    // The row that crosses the limit is dropped rather than appended, and stepping stops there
    // with rc SQLITE_ROW.
    if (max_bytes != 0 && bytes > max_bytes) return {SQLITE_ROW, true};
    rows->push_back(std::move(row));
  }
}

}  // namespace quorvin::plugins::sql
