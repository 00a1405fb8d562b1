#pragma once

// Row filters of postgres_changes subscriptions ("column=op.value"), matched against the column
// values the change decoder delivers. Pure functions; safe from any thread.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::realtime {

enum class FilterOp { kEq, kNeq, kLt, kLte, kGt, kGte, kIn };

struct Filter {
  std::string column;
  FilterOp op = FilterOp::kEq;
  std::vector<std::string> values;  // one value, or the list of `in`
};

struct FilterParse {
  std::optional<Filter> filter;
  std::string error;  // set when filter is empty
};

// Longest list `in` accepts, as hosted.
constexpr std::size_t kMaxInValues = 100;

FilterParse parse_filter(std::string_view text);

// How values of a PostgreSQL type are compared here; kOther goes to the database.
enum class ValueKind { kNumber, kBool, kUuid, kText, kOther };
ValueKind kind_of_type(unsigned type_oid);

// The text form of a decoded value (numbers and booleans as PostgreSQL prints them); nullopt
// for SQL NULL.
std::optional<std::string> value_text(const nlohmann::json& value);

// Orders `lhs` against `rhs` (both text forms) as values of `type_oid`: <0, 0, >0, or nullopt
// when either is not a valid value of the type.
using Comparator = std::function<std::optional<int>(unsigned type_oid, const std::string& lhs,
                                                    const std::string& rhs)>;

// The built-in comparison for every kind but kOther (which returns nullopt).
std::optional<int> compare_builtin(unsigned type_oid, const std::string& lhs,
                                   const std::string& rhs);

// True when `value` (a decoded column value of type `type_oid`) passes the filter. NULL never
// passes, like SQL. `other` orders values of kOther types; may be empty (then they never pass).
bool filter_matches(const Filter& filter, const nlohmann::json& value, unsigned type_oid,
                    const Comparator& other);

}  // namespace localbase::realtime
