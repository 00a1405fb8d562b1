/*
 * Parses row-change filters written as column=op.value and tests a row's column value against
 * them. parse_filter splits at the first '=' and the first '.', maps the operator name and, for
 * in, parses a parenthesised list into literals. filter_matches turns the JSON value into text and
 * compares it with the literals according to the column's type oid. Known kinds go through
 * compare_builtin, and other types go through a caller-supplied Comparator. Comparisons yield -1,
 * 0 or 1, and passes turns that order into the operator's result.
 */
#include "realtime/filter.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace localbase::realtime {

using nlohmann::json;

namespace {

std::optional<FilterOp> op_of(std::string_view s) {
  if (s == "eq") return FilterOp::kEq;
  if (s == "neq") return FilterOp::kNeq;
  if (s == "lt") return FilterOp::kLt;
  if (s == "lte") return FilterOp::kLte;
  if (s == "gt") return FilterOp::kGt;
  if (s == "gte") return FilterOp::kGte;
  if (s == "in") return FilterOp::kIn;
  return std::nullopt;
}

FilterParse bad(std::string reason) {
  FilterParse p;
  p.error = std::move(reason);
  return p;
}

// "(a,b,"c,d")": items separated by commas, double quotes around items that hold commas.
std::optional<std::vector<std::string>> parse_list(std::string_view s) {
  // Requires the outer parentheses. "(a,"b,c")" gives a and b,c; "()" gives one empty item, and
  // "(a,)" gives a and an empty item.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::vector<std::string> out;
  std::size_t i = 0;
  // The <= lets a trailing comma yield a final empty item.
  while (i <= s.size()) {
    std::string item;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        // Inside quotes, a backslash takes the next character literally.
        if (c == '\\' && i < s.size()) {
          item.push_back(s[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          item.push_back(c);
        }
      }
      // A quoted item must be closed and followed by a comma or the end, so "("a"b)" fails.
      if (!closed || (i < s.size() && s[i] != ',')) return std::nullopt;
    } else {
      std::size_t end = s.find(',', i);
      if (end == std::string_view::npos) end = s.size();
      item = std::string(s.substr(i, end - i));
      i = end;
    }
    out.push_back(std::move(item));
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return out;
}

std::optional<long double> number_of(const std::string& s) {
  // Leading whitespace is refused because strtold would skip it; trailing characters or a range
  // error also fail.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())) != 0) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long double v = std::strtold(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::optional<bool> bool_of(std::string s) {
  // Matching ignores case and accepts only the spellings listed; anything else gives nullopt.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s == "t" || s == "true" || s == "y" || s == "yes" || s == "on" || s == "1") return true;
  if (s == "f" || s == "false" || s == "n" || s == "no" || s == "off" || s == "0") return false;
  return std::nullopt;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// order comes from a comparison as -1, 0 or 1; in passes on equality, like eq.
bool passes(FilterOp op, int order) {
  switch (op) {
    case FilterOp::kEq:
    case FilterOp::kIn:
      return order == 0;
    case FilterOp::kNeq:
      return order != 0;
    case FilterOp::kLt:
      return order < 0;
    case FilterOp::kLte:
      return order <= 0;
    case FilterOp::kGt:
      return order > 0;
    case FilterOp::kGte:
      return order >= 0;
  }
  return false;
}

}  // namespace

FilterParse parse_filter(std::string_view text) {
  std::size_t eq = text.find('=');
  // eq == 0 refuses an empty column name.
  if (eq == std::string_view::npos || eq == 0) return bad("filter must look like column=op.value");
  std::string_view column = text.substr(0, eq);
  std::string_view rest = text.substr(eq + 1);
  // The operator ends at the first dot, so the value may hold more dots: "price=gte.10.5" is gte
  // with the value 10.5.
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return bad("filter must look like column=op.value");
  auto op = op_of(rest.substr(0, dot));
  if (!op) return bad("unsupported filter operator: " + std::string(rest.substr(0, dot)));
  std::string_view value = rest.substr(dot + 1);
  Filter f;
  f.column = std::string(column);
  f.op = *op;
  if (*op == FilterOp::kIn) {
    auto list = parse_list(value);
    if (!list || list->empty()) return bad("the in filter takes a list like in.(a,b)");
    if (list->size() > kMaxInValues) return bad("the in filter takes at most 100 values");
    f.values = std::move(*list);
  } else {
    // Other operators keep the whole value, unparsed, as their single literal.
    f.values.emplace_back(value);
  }
  FilterParse p;
  p.filter = std::move(f);
  return p;
}

// Maps a column type oid to how its values compare; unlisted oids get kOther, which only a
// Comparator can order.
ValueKind kind_of_type(unsigned oid) {
  switch (oid) {
    case 20:    // int8
    case 21:    // int2
    case 23:    // int4
    case 26:    // oid
    case 700:   // float4
    case 701:   // float8
    case 1700:  // numeric
      return ValueKind::kNumber;
    case 16:
      return ValueKind::kBool;
    case 2950:
      return ValueKind::kUuid;
    case 25:    // text
    case 1042:  // bpchar
    case 1043:  // varchar
    case 19:    // name
    case 18:    // char
      return ValueKind::kText;
    default:
      return ValueKind::kOther;
  }
}

// A null never matches any filter. Strings are taken as they are, booleans as true or false, and
// numbers and other values as their JSON text.
std::optional<std::string> value_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return v.dump();
}

std::optional<int> compare_builtin(unsigned oid, const std::string& lhs, const std::string& rhs) {
  switch (kind_of_type(oid)) {
    case ValueKind::kNumber: {
      auto a = number_of(lhs);
      auto b = number_of(rhs);
      if (!a || !b) return std::nullopt;
      return *a < *b ? -1 : (*a > *b ? 1 : 0);
    }
    case ValueKind::kBool: {
      auto a = bool_of(lhs);
      auto b = bool_of(rhs);
      if (!a || !b) return std::nullopt;
      // false orders before true.
      return static_cast<int>(*a) - static_cast<int>(*b);
    }
    // Dashes and case are ignored, so an uppercase dashed value equals its lowercase undashed
    // form; anything that is not 32 characters after stripping does not compare.
    case ValueKind::kUuid: {
      std::string a = lower(lhs);
      std::string b = lower(rhs);
      std::erase(a, '-');
      std::erase(b, '-');
      if (a.size() != 32 || b.size() != 32) return std::nullopt;
      int c = a.compare(b);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ValueKind::kText: {
      // A plain bytewise comparison of the two strings.
      int c = lhs.compare(rhs);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ValueKind::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

bool filter_matches(const Filter& f, const json& value, unsigned oid, const Comparator& other) {
  auto text = value_text(value);
  if (!text) return false;
  // Known kinds use compare_builtin; other types use the Comparator, and with no Comparator set
  // nothing matches.
  bool builtin = kind_of_type(oid) != ValueKind::kOther;
  auto order = [&](const std::string& literal) -> std::optional<int> {
    if (builtin) return compare_builtin(oid, *text, literal);
    if (!other) return std::nullopt;
    return other(oid, *text, literal);
  };
  // in matches when any literal compares equal; a literal that cannot be compared counts as no
  // match.
  if (f.op == FilterOp::kIn) {
    return std::any_of(f.values.begin(), f.values.end(), [&](const std::string& v) {
      auto o = order(v);
      return o && *o == 0;
    });
  }
  // A filter from parse_filter that is not an in filter holds exactly one literal.
  auto o = order(f.values.front());
  return o && passes(f.op, *o);
}

}  // namespace localbase::realtime
