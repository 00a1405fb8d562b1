#pragma once

// The query grammar of /rest/v1: the select string, filters, logic trees and order terms.
// Pure functions over text; every malformed input raises ApiError (PGRST100 and friends).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::rest {

// One `->key` (json) or `->>key` (text) step of a JSON path.
struct JsonStep {
  bool as_text = false;
  std::string key;
  bool operator==(const JsonStep&) const = default;
};

// A column with an optional JSON path: `data->a->>b`.
struct Field {
  std::string name;
  std::vector<JsonStep> path;
  bool operator==(const Field&) const = default;
};

enum class JoinKind { Default, Inner, Left };

struct SelectItem {
  enum class Kind { Star, Column, Embed, Spread };
  Kind kind = Kind::Column;
  std::string alias;  // empty: the default label
  Field field;        // Column: the column; Embed/Spread: field.name is the relation
  std::string cast;   // Column only, empty when none
  std::vector<std::string> hints;
  JoinKind join = JoinKind::Default;
  std::vector<SelectItem> children;  // Embed/Spread
  bool operator==(const SelectItem&) const = default;
};

enum class Op {
  Eq,
  Neq,
  Gt,
  Gte,
  Lt,
  Lte,
  Like,
  Ilike,
  Match,
  Imatch,
  Is,
  IsDistinct,
  In,
  Cs,
  Cd,
  Ov,
  Sl,
  Sr,
  Nxl,
  Nxr,
  Adj,
  Fts,
  Plfts,
  Phfts,
  Wfts,
};
enum class Quantifier { None, Any, All };

struct Filter {
  Field field;
  bool negated = false;
  Op op = Op::Eq;
  Quantifier quantifier = Quantifier::None;
  std::string fts_config;         // fts family, empty when none
  std::string value;              // the operand; for `is` one of null/not_null/true/false/unknown
  std::vector<std::string> list;  // the elements of `in.(...)`
  bool operator==(const Filter&) const = default;
};

// A filter or an and/or tree of them.
struct Condition {
  enum class Kind { Leaf, And, Or };
  Kind kind = Kind::Leaf;
  bool negated = false;
  Filter filter;  // Leaf only
  std::vector<Condition> children;
  bool operator==(const Condition&) const = default;
};

enum class Nulls { Default, First, Last };
struct OrderTerm {
  Field field;
  bool descending = false;
  Nulls nulls = Nulls::Default;
  bool operator==(const OrderTerm&) const = default;
};

[[nodiscard]] std::vector<SelectItem> parse_select(std::string_view text);
// `value` is the right side of `column=value`, e.g. "not.in.(1,2)".
[[nodiscard]] Filter parse_filter(const Field& field, std::string_view value);
// A column key such as "data->>kind"; throws on anything else.
[[nodiscard]] Field parse_field(std::string_view text);
// `op` is "or" or "and" (optionally "not.or"/"not.and"); `value` is "(f1,f2,...)".
[[nodiscard]] Condition parse_logic(std::string_view op, std::string_view value);
[[nodiscard]] std::vector<OrderTerm> parse_order(std::string_view text);

[[nodiscard]] std::string_view op_name(Op op);

}  // namespace localbase::rest
