// The query grammar on its own: select strings, filters, logic trees, order terms, and the
// refusal of malformed text.

#include "rest/grammar.hpp"

#include <gtest/gtest.h>

#include "rest/errors.hpp"
#include "rest/preferences.hpp"
#include "rest/query_string.hpp"

namespace localbase::rest {
namespace {

// Each path step is appended with "->>" for a text step and "->" otherwise. For example, data with
// steps a and text b gives "data->a->>b".
std::string describe(const Field& f) {
  std::string s = f.name;
  for (const auto& step : f.path) s += (step.as_text ? "->>" : "->") + step.key;
  return s;
}

// Renders a parsed select back into compact text so cases compare as strings. Aliases get a
// "name:" prefix, embed hints get "!hint", and children are rendered recursively in parentheses.
std::string describe(const std::vector<SelectItem>& items) {
  std::string s;
  for (const auto& item : items) {
    if (!s.empty()) s += ", ";
    if (!item.alias.empty()) s += item.alias + ":";
    switch (item.kind) {
      case SelectItem::Kind::Star:
        s += "*";
        break;
      case SelectItem::Kind::Column:
        s += describe(item.field) + (item.cast.empty() ? "" : "::" + item.cast);
        break;
      case SelectItem::Kind::Embed:
      case SelectItem::Kind::Spread:
        s += (item.kind == SelectItem::Kind::Spread ? "..." : "") + item.field.name;
        for (const auto& h : item.hints) s += "!" + h;
        if (item.join == JoinKind::Inner) s += "!inner";
        if (item.join == JoinKind::Left) s += "!left";
        s += "(" + describe(item.children) + ")";
        break;
    }
  }
  return s;
}

// In lists are joined with "|" so commas inside quoted elements stay visible. Other values go in
// angle brackets, so an empty operand shows as "<>".
std::string describe(const Filter& f) {
  std::string s = (f.negated ? "not " : "") + describe(f.field) + " " + std::string(op_name(f.op));
  if (f.quantifier == Quantifier::Any) s += "(any)";
  if (f.quantifier == Quantifier::All) s += "(all)";
  if (!f.fts_config.empty()) s += "[" + f.fts_config + "]";
  if (f.op == Op::In) {
    s += " [";
    for (std::size_t i = 0; i < f.list.size(); ++i) s += (i ? "|" : "") + f.list[i];
    return s + "]";
  }
  return s + " <" + f.value + ">";
}

// Nodes render as "or{...}" or "and{...}" with children separated by "; ", and a negated node gets
// a "not " prefix.
std::string describe(const Condition& c) {
  if (c.kind == Condition::Kind::Leaf) return describe(c.filter);
  std::string s =
      std::string(c.negated ? "not " : "") + (c.kind == Condition::Kind::Or ? "or{" : "and{");
  for (std::size_t i = 0; i < c.children.size(); ++i)
    s += (i ? "; " : "") + describe(c.children[i]);
  return s + "}";
}

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(SelectGrammar, ParsesTheShapesTheClientSends) {
  // An empty string parses like "*". Quoted names keep their commas and colons. "a-b" is one
  // column name, not an arrow.
  const TextCase cases[] = {
      {"*", "*"},
      {"", "*"},
      {"id,body", "id, body"},
      {"name:username,uid:user_id::text", "name:username, uid:user_id::text"},
      {"data->a->>b,x:data->0", "data->a->>b, x:data->0"},
      {"n::int[]", "n::int[]"},
      {"id,sender:profiles!messages_sender_id_fkey(username,avatar_url),"
       "conversation_members!inner(user_id)",
       "id, sender:profiles!messages_sender_id_fkey(username, avatar_url), "
       "conversation_members!inner(user_id)"},
      {"*,a(b(c(*)))", "*, a(b(c(*)))"},
      {"x!left(*),y!hint!inner()", "x!left(*), y!hint!inner()"},
      {"id,...profiles(username)", "id, ...profiles(username)"},
      {"\"odd,name\",\"q:\"", "odd,name, q:"},
      {"a-b,c", "a-b, c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe(parse_select(c.input)), c.expected);
  }
}

TEST(SelectGrammar, RefusesMalformedSelectStrings) {
  // Each refusal must be a 400 with either PGRST100 or PGRST123; accepting any of them fails the
  // case.
  const char* cases[] = {"(",       "a(",      "a(b",   "a)",       "a,,b",
                         ",a",      "a,",      "a::",   "a::;drop", "a->",
                         "a:",      ":a",      "a!(b)", "a(b))",    "\"unterminated",
                         "count()", "n.sum()", "a b",   "...a",     "x:...a(b)",
                         "a::int[", "*x"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      (void)parse_select(text);
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_TRUE(e.code == "PGRST100" || e.code == "PGRST123") << e.code;
    }
  }
}

TEST(FilterGrammar, ParsesEveryOperatorForm) {
  const TextCase cases[] = {
      {"eq.5", "n eq <5>"},
      {"not.eq.5", "not n eq <5>"},
      {"neq.a.b", "n neq <a.b>"},
      {"like.*x*", "n like <*x*>"},
      {"ilike(any).{a*,b*}", "n ilike(any) <{a*,b*}>"},
      {"eq(all).{1,2}", "n eq(all) <{1,2}>"},
      {"is.NULL", "n is <null>"},
      {"not.is.not_null", "not n is <not_null>"},
      {"is.true", "n is <true>"},
      {"in.(x,\"y,z\",\"w(1)\")", "n in [x|y,z|w(1)]"},
      {"in.()", "n in []"},
      {"not.in.(1,2)", "not n in [1|2]"},
      {"cs.{a,b}", "n cs <{a,b}>"},
      {"cd.{\"x\":1}", "n cd <{\"x\":1}>"},
      {"ov.[1,5)", "n ov <[1,5)>"},
      {"fts(english).cat & dog", "n fts[english] <cat & dog>"},
      {"wfts.late -bob", "n wfts <late -bob>"},
      {"isdistinct.3", "n isdistinct <3>"},
      {"eq.", "n eq <>"},
      {"eq.\"quoted\"", "n eq <\"quoted\">"},
  };
  // Every filter is parsed against one fixed field n, so only the operator text varies.
  Field n{"n", {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe(parse_filter(n, c.input)), c.expected);
  }
}

TEST(FilterGrammar, RefusesUnknownOperatorsAndBadOperands) {
  const char* cases[] = {"5",          "eq",      "equals.5",     "is.maybe",  "in.(1,2",
                         "in.1,2",     "in.(1)x", "eq(some).{1}", "eq(any).1", "gt(any)x",
                         "fts(a;b).x", "not.not", ".eq.1",        "like(all)"};
  Field n{"n", {}};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)parse_filter(n, text), ApiError);
  }
}

TEST(LogicGrammar, ParsesNestedTrees) {
  struct Case {
    const char* op;
    const char* value;
    const char* expected;
  };
  // An op of "not.or" negates the whole tree. Quoted values may hold commas and parentheses
  // without ending a term.
  const Case cases[] = {
      {"or", "(a.eq.1,b.gt.2)", "or{a eq <1>; b gt <2>}"},
      {"or", "(m.eq.1,and(n.gt.2,o.lt.3))", "or{m eq <1>; and{n gt <2>; o lt <3>}}"},
      {"and", "(a.in.(1,2),b.cs.{x,y},c.not.is.null)",
       "and{a in [1|2]; b cs <{x,y}>; not c is <null>}"},
      {"not.or", "(a.eq.1,a.eq.2)", "not or{a eq <1>; a eq <2>}"},
      {"or", "(not.and(a.eq.1,b.eq.2),c.eq.3)", "or{not and{a eq <1>; b eq <2>}; c eq <3>}"},
      {"or", "(name.eq.\"a,b\",name.eq.\"x)\")", "or{name eq <a,b>; name eq <x)>}"},
      {"or", "(data->>kind.eq.bot)", "or{data->>kind eq <bot>}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(describe(parse_logic(c.op, c.value)), c.expected);
  }
}

TEST(LogicGrammar, RefusesBrokenTrees) {
  const std::pair<const char*, const char*> cases[] = {
      {"or", "a.eq.1"},     {"or", "(a.eq.1"},       {"or", "()"},
      {"or", "(a.eq.1,)"},  {"or", "(a.eq.1))"},     {"or", "(a)"},
      {"xor", "(a.eq.1)"},  {"or", "(a.zz.1)"},      {"or", "(and(a.eq.1)"},
      {"or", "(\"a.eq.1)"}, {"not.xor", "(a.eq.1)"}, {"or", "(a.in.(1,2)"},
  };
  for (const auto& [op, value] : cases) {
    SCOPED_TRACE(value);
    EXPECT_THROW((void)parse_logic(op, value), ApiError);
  }
}

// Both inputs nest 10000 levels deep and must end in ApiError rather than a crash.
TEST(LogicGrammar, DeepNestingIsRefusedNotOverflowed) {
  std::string deep = "(a.eq.1";
  for (int i = 0; i < 10000; ++i) deep = std::string("(and").append(deep).append(")");
  // Trace: "(a.eq.1" becomes "(and(a.eq.1)", then "(and(and(a.eq.1))". Dropping the first "(" and
  // wrapping the rest in parentheses yields a balanced value, so only its depth is left to refuse.
  deep = "(" + deep.substr(1) + ")";
  EXPECT_THROW((void)parse_logic("or", deep), ApiError);
  std::string select;
  for (int i = 0; i < 10000; ++i) select += "a(";
  EXPECT_THROW((void)parse_select(select), ApiError);
}

TEST(OrderGrammar, ParsesDirectionsAndNulls) {
  // A bare name takes the defaults. A term may carry a direction, a nulls position, or both, in
  // that order.
  auto terms = parse_order("created_at.desc,id.asc.nullsfirst,name,data->>k.nullslast");
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_TRUE(terms[0].descending);
  EXPECT_EQ(terms[1].nulls, Nulls::First);
  EXPECT_FALSE(terms[1].descending);
  EXPECT_EQ(terms[2].field.name, "name");
  EXPECT_EQ(describe(terms[3].field), "data->>k");
  EXPECT_EQ(terms[3].nulls, Nulls::Last);
  // The empty string, repeated directions, two nulls positions and a trailing dot are all refused.
  for (const char* bad : {"a.up", "a.desc.asc", "", "a,,b", "a.nullsfirst.nullslast", "a.desc."}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)parse_order(bad), ApiError);
  }
}

TEST(QueryString, DecodesWhatUrlSearchParamsEncodes) {
  // Seven segments give six pairs because the empty segment is skipped. A key without '=' gets an
  // empty value, "=x" gives an empty key, '+' becomes a space, and percent escapes become raw
  // bytes.
  auto params = parse_query("select=id%2Cbody&name=ilike.a%25&text=a+b&flag&=x&&k=%E2%82%AC");
  ASSERT_EQ(params.size(), 6u);
  EXPECT_EQ(params[0], (std::pair<std::string, std::string>{"select", "id,body"}));
  EXPECT_EQ(params[1].second, "ilike.a%");
  EXPECT_EQ(params[2].second, "a b");
  EXPECT_EQ(params[3], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_EQ(params[4].first, "");
  EXPECT_EQ(params[5].second, "\xE2\x82\xAC");
  // Truncated escapes, non-hex digits and an escaped zero byte are refused.
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "a=%00"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)parse_query(bad), ApiError);
  }
}

TEST(Preferences, ReadsCommaJoinedValues) {
  auto p = parse_prefer("resolution=ignore-duplicates, return=representation,count=exact");
  EXPECT_EQ(p.resolution, Resolution::IgnoreDuplicates);
  EXPECT_EQ(p.ret, ReturnPref::Representation);
  EXPECT_EQ(p.count, CountPref::Exact);
  // applied holds the three preferences that were recognised.
  EXPECT_EQ(p.applied.size(), 3u);
  // The unknown bogus=1 is ignored here but refused once handling=strict is given.
  auto q = parse_prefer("missing=default, tx=rollback, max-affected=3, bogus=1");
  EXPECT_TRUE(q.missing_default);
  EXPECT_TRUE(q.tx_rollback);
  EXPECT_EQ(q.max_affected, 3);
  EXPECT_THROW((void)parse_prefer("handling=strict, bogus=1"), ApiError);
}

TEST(Preferences, AcceptChoosesArrayOrObject) {
  // No Accept header, or a wildcard, means an array. The object media type picks a single object
  // even with parameters.
  EXPECT_FALSE(wants_single_object(std::nullopt));
  EXPECT_FALSE(wants_single_object("*/*"));
  EXPECT_FALSE(wants_single_object("application/json, text/plain"));
  EXPECT_TRUE(wants_single_object("application/vnd.pgrst.object+json"));
  EXPECT_TRUE(wants_single_object("application/vnd.pgrst.object+json;nulls=stripped"));
  try {
    (void)wants_single_object("text/csv");
    ADD_FAILURE() << "text/csv accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 406);
    EXPECT_EQ(e.code, "PGRST107");
  }
}

TEST(ErrorMapping, FollowsTheHostedStatusTable) {
  const std::pair<const char*, int> cases[] = {
      {"23505", 409}, {"23503", 409}, {"P0001", 400}, {"42883", 404}, {"42P01", 404},
      {"25006", 405}, {"08006", 503}, {"53300", 503}, {"53400", 500}, {"42P17", 500},
      {"PT418", 418}, {"22P02", 400}, {"42703", 400}, {"XX000", 500}, {"P0002", 500},
  };
  for (const auto& [code, status] : cases) {
    SCOPED_TRACE(code);
    // The second argument is true for every case in the table; only the next two lines exercise
    // false.
    EXPECT_EQ(status_for_sqlstate(code, true), status);
  }
  // Insufficient privilege is 401 when the flag is false and 403 when it is true.
  EXPECT_EQ(status_for_sqlstate("42501", false), 401);
  EXPECT_EQ(status_for_sqlstate("42501", true), 403);
}

}  // namespace
}  // namespace localbase::rest
