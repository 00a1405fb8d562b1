/*
 * Parses the /rest/v1 query syntax by hand. A Cursor walks one parameter's text, and recursive
 * functions build SelectItem trees for select, Filter values for "column=op.value", Condition
 * trees for and/or, and OrderTerm lists for order. Embeds and logic trees recurse, so both keep a
 * depth that kMaxDepth bounds. A logic tree is first cut at its top-level commas by split_top, and
 * each piece gets a fresh Cursor, so positions in its errors count from that piece. Every failure
 * throws an ApiError from parse_error, naming the parameter and the text its Cursor was given.
 */
#include "rest/grammar.hpp"

#include <array>
#include <utility>

#include "rest/errors.hpp"

namespace localbase::rest {
namespace {

// Operator spellings mapped to Op. filter_of searches this table forward and op_name backward; the
// size 25 must match the entry count.
constexpr std::array<std::pair<std::string_view, Op>, 25> kOps{{
    {"eq", Op::Eq},         {"neq", Op::Neq},     {"gt", Op::Gt},
    {"gte", Op::Gte},       {"lt", Op::Lt},       {"lte", Op::Lte},
    {"like", Op::Like},     {"ilike", Op::Ilike}, {"match", Op::Match},
    {"imatch", Op::Imatch}, {"is", Op::Is},       {"isdistinct", Op::IsDistinct},
    {"in", Op::In},         {"cs", Op::Cs},       {"cd", Op::Cd},
    {"ov", Op::Ov},         {"sl", Op::Sl},       {"sr", Op::Sr},
    {"nxl", Op::Nxl},       {"nxr", Op::Nxr},     {"adj", Op::Adj},
    {"fts", Op::Fts},       {"plfts", Op::Plfts}, {"phfts", Op::Phfts},
    {"wfts", Op::Wfts},
}};

// Deeper nesting than any real query needs is refused before it can exhaust the stack.
constexpr int kMaxDepth = 32;

// Only comparison and pattern operators accept an (any) or (all) modifier, as in "eq(any).{1,2}".
bool quantifiable(Op op) {
  switch (op) {
    case Op::Eq:
    case Op::Neq:
    case Op::Gt:
    case Op::Gte:
    case Op::Lt:
    case Op::Lte:
    case Op::Like:
    case Op::Ilike:
    case Op::Match:
    case Op::Imatch:
      return true;
    default:
      return false;
  }
}

bool full_text(Op op) {
  return op == Op::Fts || op == Op::Plfts || op == Op::Phfts || op == Op::Wfts;
}

// A cursor over one parameter's text; errors name the parameter and the position.
class Cursor {
 public:
  Cursor(std::string_view text, std::string what) : text_(text), what_(std::move(what)) {}

  // embed_tail raises and lowers depth around each nested select list.
  int depth = 0;  // nesting of embeds or logic trees

  [[nodiscard]] bool done() const { return pos_ >= text_.size(); }
  // Gives '\0' past the end, so lookahead never reads outside the text.
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  [[nodiscard]] bool at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  bool eat(std::string_view s) {
    if (!at(s)) return false;
    pos_ += s.size();
    return true;
  }
  void expect(std::string_view s) {
    if (!eat(s)) fail("expected \"" + std::string(s) + "\"");
  }
  [[nodiscard]] std::string_view rest() const { return text_.substr(pos_); }
  void skip(std::size_t n) { pos_ += n; }

  // Positions count from 1 and show up to 12 characters from there. For "id,,x" failing at index
  // 3, this reports "at position 4 (near ",x")".
  [[noreturn]] void fail(const std::string& why) const {
    std::string near =
        done() ? std::string("end of input") : "\"" + std::string(text_.substr(pos_, 12)) + "\"";
    throw parse_error(what_ + " parameter", std::string(text_),
                      why + " at position " + std::to_string(pos_ + 1) + " (near " + near + ")");
  }

  // A double-quoted name or value; backslash escapes the next character.
  std::string quoted() {
    expect("\"");
    std::string out;
    while (!done() && peek() != '"') {
      // A backslash keeps the next character literally; a backslash that is the last character is
      // kept itself. A missing closing quote fails in expect at the end of input.
      if (peek() == '\\' && pos_ + 1 < text_.size()) ++pos_;
      out.push_back(text_[pos_++]);
    }
    expect("\"");
    return out;
  }

  // A name: quoted, or a run of characters up to a delimiter of the select grammar.
  std::string name() {
    if (peek() == '"') return quoted();
    std::string out;
    while (!done()) {
      char c = peek();
      // '-' stops a name only before '>', so "user-id" is one name while "data->a" stops at "->".
      if (c == ',' || c == ':' || c == '(' || c == ')' || c == '!' || c == '.' || c == '"' ||
          c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c == '-' && peek(1) == '>')) {
        break;
      }
      out.push_back(c);
      ++pos_;
    }
    // An empty name fails, as in ",a" or "a,,b".
    if (out.empty()) fail("expected a name");
    return out;
  }

  std::vector<JsonStep> json_path() {
    std::vector<JsonStep> path;
    while (at("->")) {
      JsonStep step;
      // "->>" must be tested before skipping, because "->" is also its prefix. "data->a->>b"
      // yields the steps a (json) and b (text).
      step.as_text = at("->>");
      skip(step.as_text ? 3 : 2);
      step.key = name();
      path.push_back(std::move(step));
    }
    return path;
  }

 private:
  std::string_view text_;
  std::string what_;
  std::size_t pos_ = 0;
};

// A cast is letters, digits and underscores, with an optional "[]". "int4[]" passes; "::[]" fails
// because the result would start with '['.
std::string cast_name(Cursor& c) {
  std::string out;
  while (!c.done()) {
    char ch = c.peek();
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_';
    if (!ok) break;
    out.push_back(ch);
    c.skip(1);
  }
  if (c.eat("[]")) out += "[]";
  if (out.empty() || out.front() == '[') c.fail("expected a type name after \"::\"");
  return out;
}

std::vector<SelectItem> select_list(Cursor& c, bool nested);

// Hints after '!' are read in order: "inner" and "left" set the join kind (the last one wins), and
// any other hint is kept. The depth check comes before the recursion, and "()" leaves the children
// empty.
void embed_tail(Cursor& c, SelectItem& item) {
  while (c.eat("!")) {
    std::string hint = c.name();
    if (hint == "inner") {
      item.join = JoinKind::Inner;
    } else if (hint == "left") {
      item.join = JoinKind::Left;
    } else {
      item.hints.push_back(std::move(hint));
    }
  }
  c.expect("(");
  if (c.depth >= kMaxDepth) c.fail("embedded resources nest too deep");
  ++c.depth;
  if (c.peek() != ')') item.children = select_list(c, true);
  --c.depth;
  c.expect(")");
}

SelectItem select_item(Cursor& c) {
  SelectItem item;
  // A spread is "...name", which must be followed by a parenthesised list (embed_tail expects
  // "(").
  if (c.eat("...")) {
    item.kind = SelectItem::Kind::Spread;
    item.field.name = c.name();
    embed_tail(c, item);
    return item;
  }
  if (c.eat("*")) {
    item.kind = SelectItem::Kind::Star;
    return item;
  }
  std::string first = c.name();
  // A single ':' separates an alias, while "::" starts a cast, so "a::text" has no alias and
  // "x:a::text" has one.
  if (c.peek() == ':' && c.peek(1) != ':') {
    c.skip(1);
    item.alias = std::move(first);
    if (c.eat("...")) c.fail("a spread takes no alias");
    first = c.name();
  }
  item.field.name = std::move(first);
  // A name followed by '(' or '!' is an embed, except "count()", which is refused as an aggregate.
  if (c.peek() == '(' || c.peek() == '!') {
    if (item.field.name == "count" && c.at("()")) {
      throw ApiError(400, "PGRST123", "Use of aggregate functions is not allowed");
    }
    item.kind = SelectItem::Kind::Embed;
    embed_tail(c, item);
    return item;
  }
  item.kind = SelectItem::Kind::Column;
  item.field.path = c.json_path();
  if (c.eat("::")) item.cast = cast_name(c);
  // A '.' after a column, as in "id.sum()", is taken as aggregate syntax and refused.
  if (c.peek() == '.') {
    throw ApiError(400, "PGRST123", "Use of aggregate functions is not allowed");
  }
  return item;
}

std::vector<SelectItem> select_list(Cursor& c, bool nested) {
  std::vector<SelectItem> items;
  for (;;) {
    items.push_back(select_item(c));
    if (c.eat(",")) continue;
    // A nested list stops at ')' without consuming it; embed_tail's expect takes it. A trailing
    // comma, as in "a,", fails in name at the end of input.
    if (nested ? c.peek() == ')' : c.done()) return items;
    c.fail(nested ? "expected \",\" or \")\"" : "expected \",\" or the end");
  }
}

// The elements of `(a,"b,c",d)`; quotes protect delimiters.
std::vector<std::string> list_value(std::string_view text, const std::string& what) {
  // "()" gives an empty list, and "(a,\"b,c\",)" gives a, "b,c" and an empty element. Any text
  // after the closing ')' fails.
  Cursor c(text, what);
  c.expect("(");
  std::vector<std::string> out;
  if (c.eat(")")) {
    if (!c.done()) c.fail("expected the end after \")\"");
    return out;
  }
  for (;;) {
    std::string element;
    if (c.peek() == '"') {
      element = c.quoted();
    } else {
      while (!c.done() && c.peek() != ',' && c.peek() != ')') {
        element.push_back(c.peek());
        c.skip(1);
      }
    }
    out.push_back(std::move(element));
    if (c.eat(",")) continue;
    c.expect(")");
    if (!c.done()) c.fail("expected the end after \")\"");
    return out;
  }
}

Filter filter_of(const Field& field, std::string_view value, bool in_logic,
                 const std::string& what) {
  Filter f;
  f.field = field;
  Cursor c(value, what);
  if (c.eat("not.")) f.negated = true;
  std::string op;
  // The operator is the text up to '.' or '(', after an optional "not." that negates the filter.
  while (!c.done() && c.peek() != '.' && c.peek() != '(') {
    op.push_back(c.peek());
    c.skip(1);
  }
  bool known = false;
  for (const auto& [name, code] : kOps) {
    if (name == op) {
      f.op = code;
      known = true;
    }
  }
  if (!known) c.fail("unknown operator \"" + op + "\"");
  // For the full-text family the modifier is a configuration name, and for quantifiable operators
  // it is any or all. Anything else fails, including an empty "fts()".
  if (c.eat("(")) {
    std::string modifier;
    while (!c.done() && c.peek() != ')') {
      modifier.push_back(c.peek());
      c.skip(1);
    }
    c.expect(")");
    if (full_text(f.op) && !modifier.empty()) {
      for (char ch : modifier) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                  (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) c.fail("a text search configuration is a plain name");
      }
      f.fts_config = modifier;
    } else if (quantifiable(f.op) && (modifier == "any" || modifier == "all")) {
      f.quantifier = modifier == "any" ? Quantifier::Any : Quantifier::All;
    } else {
      c.fail("unknown modifier \"" + modifier + "\" for operator \"" + op + "\"");
    }
  }
  c.expect(".");
  std::string operand(c.rest());
  // Only inside logic trees, an operand wrapped in double quotes is unquoted, so "name.eq.\"a,b\""
  // gives the value a,b; a plain filter keeps its quotes literally.
  if (in_logic && operand.size() >= 2 && operand.front() == '"' && operand.back() == '"') {
    Cursor q(operand, what);
    operand = q.quoted();
  }
  if (f.op == Op::In) {
    f.list = list_value(operand, what);
  } else if (f.op == Op::Is) {
    std::string lower;
    // ASCII-only lowercasing, so "NULL" is stored as "null".
    for (char ch : operand)
      lower.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch);
    if (lower != "null" && lower != "not_null" && lower != "true" && lower != "false" &&
        lower != "unknown") {
      c.fail("\"is\" takes null, not_null, true, false or unknown");
    }
    operand = lower;
  } else if (f.quantifier != Quantifier::None) {
    // A quantified operand must be wrapped in braces, as in "{1,2}"; its contents are kept as raw
    // text.
    if (operand.size() < 2 || operand.front() != '{' || operand.back() != '}') {
      c.fail("a quantified operator takes a list such as {a,b}");
    }
  }
  f.value = std::move(operand);
  return f;
}

// Splits "a,b(c,d),e" at top-level commas, keeping quotes, parentheses and braces whole.
std::vector<std::string_view> split_top(std::string_view text, Cursor& c) {
  // One depth counter serves all three bracket kinds, and a backslash inside quotes skips the next
  // character. Empty pieces are kept, so "a,,b" gives a, an empty piece and b, and callers reject
  // the empty one.
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        quoted = false;
      }
      continue;
    }
    if (ch == '"') {
      quoted = true;
    } else if (ch == '(' || ch == '{' || ch == '[') {
      ++depth;
    } else if (ch == ')' || ch == '}' || ch == ']') {
      // A closer with no opener fails at once instead of waiting for the end.
      if (--depth < 0) c.fail("unbalanced \")\"");
    } else if (ch == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted || depth != 0) c.fail("unbalanced quotes or brackets");
  parts.push_back(text.substr(start));
  return parts;
}

Condition logic_tree(std::string_view op, std::string_view value, const std::string& what,
                     int depth);

Condition logic_item(std::string_view text, const std::string& what, int depth) {
  std::string_view rest = text;
  bool negated = false;
  // A "not." prefix is used only by nested and/or trees here. A leaf's negation is written after
  // the column, as in "a.not.eq.1", and filter_of handles it.
  if (rest.starts_with("not.")) {
    negated = true;
    rest.remove_prefix(4);
  }
  for (std::string_view op : {"and(", "or("}) {
    if (rest.starts_with(op)) {
      Condition tree =
          logic_tree(op.substr(0, op.size() - 1), rest.substr(op.size() - 1), what, depth + 1);
      tree.negated = negated;
      return tree;
    }
  }
  Cursor c(text, what);
  Field field;
  field.name = c.name();
  field.path = c.json_path();
  c.expect(".");
  Condition leaf;
  leaf.filter = filter_of(field, c.rest(), true, what);
  return leaf;
}

Condition logic_tree(std::string_view op, std::string_view value, const std::string& what,
                     int depth) {
  Cursor c(value, what);
  // The top tree has depth 0, and each nested and( or or( adds one, so a tree nested 33 deep is
  // refused.
  if (depth > kMaxDepth) c.fail("logic trees nest too deep");
  Condition tree;
  tree.kind = op == "or" ? Condition::Kind::Or : Condition::Kind::And;
  // The value must be wrapped in parentheses and hold at least one filter.
  if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
    c.fail("a logic tree is written (filter,filter,...)");
  }
  std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.empty()) c.fail("a logic tree needs at least one filter");
  for (std::string_view part : split_top(inner, c)) {
    if (part.empty()) c.fail("empty filter in a logic tree");
    tree.children.push_back(logic_item(part, what, depth));
  }
  return tree;
}

}  // namespace

std::string_view op_name(Op op) {
  for (const auto& [name, code] : kOps) {
    if (code == op) return name;
  }
  // "?" is returned only for an Op value that is missing from kOps.
  return "?";
}

std::vector<SelectItem> parse_select(std::string_view text) {
  Cursor c(text, "select");
  // An empty select means all columns.
  if (c.done()) {
    SelectItem star;
    star.kind = SelectItem::Kind::Star;
    return {star};
  }
  return select_list(c, false);
}

Field parse_field(std::string_view text) {
  Cursor c(text, "filter");
  Field f;
  f.name = c.name();
  f.path = c.json_path();
  // Only a column and its JSON path are allowed, so "a.b" fails here.
  if (!c.done()) c.fail("unexpected text after the column");
  return f;
}

Filter parse_filter(const Field& field, std::string_view value) {
  return filter_of(field, value, false, "filter");
}

Condition parse_logic(std::string_view op, std::string_view value) {
  bool negated = false;
  if (op.starts_with("not.")) {
    negated = true;
    op.remove_prefix(4);
  }
  if (op != "or" && op != "and") {
    throw parse_error("logic tree", std::string(op), "expected \"or\" or \"and\"");
  }
  // The operator name ("or" or "and") is used as the parameter name in this tree's errors.
  Condition tree = logic_tree(op, value, std::string(op), 0);
  tree.negated = negated;
  return tree;
}

std::vector<OrderTerm> parse_order(std::string_view text) {
  Cursor whole(text, "order");
  std::vector<OrderTerm> terms;
  // Each comma-separated term may give one direction and one nulls order, in any order.
  // "name.desc.nullslast" and "name.nullsfirst.asc" pass; "name.asc.desc" fails.
  for (std::string_view part : split_top(text, whole)) {
    Cursor c(part, "order");
    OrderTerm term;
    term.field.name = c.name();
    term.field.path = c.json_path();
    bool have_dir = false;
    bool have_nulls = false;
    while (c.eat(".")) {
      // "asc" is consumed on the spot, while "desc" is only peeked at here and consumed on the
      // next line to set descending.
      if (!have_dir && (c.eat("asc") || c.at("desc"))) {
        if (c.eat("desc")) term.descending = true;
        have_dir = true;
      } else if (!have_nulls && c.eat("nullsfirst")) {
        term.nulls = Nulls::First;
        have_nulls = true;
      } else if (!have_nulls && c.eat("nullslast")) {
        term.nulls = Nulls::Last;
        have_nulls = true;
      } else {
        c.fail("expected asc, desc, nullsfirst or nullslast");
      }
    }
    if (!c.done()) c.fail("unexpected text in an order term");
    terms.push_back(std::move(term));
  }
  return terms;
}

}  // namespace localbase::rest
