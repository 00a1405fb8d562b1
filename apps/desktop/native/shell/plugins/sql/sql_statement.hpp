#pragma once

// Running one prepared statement: binding JSON values to its placeholders and turning its rows
// into JSON. Called on a connection's worker thread only.

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quorvin::plugins::sql {

// Binds values[i] to the placeholder numbered i+1 ("$1", "?1" or the i+1-th "?"). Missing
// values bind NULL. Returns an error text, or empty on success.
std::string bind_values(sqlite3_stmt* stmt, const nlohmann::json& values);

struct StepResult {
  int rc = SQLITE_DONE;    // SQLITE_DONE when the statement ran to its end
  bool too_large = false;  // the rows grew past the limit
};

// Steps the statement to its end; appends each row (an object keyed by column name) to rows
// when rows is not null, stopping once their text and bytes pass max_bytes (zero: no limit).
StepResult step_all(sqlite3_stmt* stmt, nlohmann::json* rows, std::size_t max_bytes);

}  // namespace quorvin::plugins::sql
