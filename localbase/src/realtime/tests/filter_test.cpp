/*
 * Tests the textual row filters: parse_filter splits "column=op.value" into a column, an operator
 * and a list of values, and filter_matches tests a JSON cell against it according to the column's
 * type oid. Types it does not know itself are handed to an optional Comparator.
 */
#include "realtime/filter.hpp"

#include <gtest/gtest.h>

namespace localbase::realtime {
namespace {

using nlohmann::json;

// Type oids that pick how filter_matches compares a value.
constexpr unsigned kInt4 = 23, kNumeric = 1700, kText = 25, kUuid = 2950, kBool = 16,
                   kTimestamptz = 1184;

TEST(Filter, ParsesTheSevenOperators) {
  struct Case {
    const char* text;
    bool ok;
    FilterOp op;
    std::vector<std::string> values;
  } cases[] = {
      {"user_id=eq.u2", true, FilterOp::kEq, {"u2"}},
      {"n=neq.3", true, FilterOp::kNeq, {"3"}},
      {"n=lt.3", true, FilterOp::kLt, {"3"}},
      {"n=lte.3", true, FilterOp::kLte, {"3"}},
      {"n=gt.3", true, FilterOp::kGt, {"3"}},
      {"n=gte.3", true, FilterOp::kGte, {"3"}},
      {"body=eq.a.b=c", true, FilterOp::kEq, {"a.b=c"}},
      {"body=eq.", true, FilterOp::kEq, {""}},
      {"id=in.(1,2,3)", true, FilterOp::kIn, {"1", "2", "3"}},
      {R"(name=in.("a,b",c))", true, FilterOp::kIn, {"a,b", "c"}},
      {"id=in.()", true, FilterOp::kIn, {""}},
      {"id=in.1,2", false, FilterOp::kIn, {}},
      {"id=like.x", false, FilterOp::kEq, {}},
      {"id", false, FilterOp::kEq, {}},
      {"=eq.1", false, FilterOp::kEq, {}},
      {"id=eq", false, FilterOp::kEq, {}},
      {R"(id=in.("a)", false, FilterOp::kIn, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FilterParse p = parse_filter(c.text);
    ASSERT_EQ(p.filter.has_value(), c.ok) << p.error;
    if (!c.ok) {
      // Every rejected filter must come with a reason.
      EXPECT_FALSE(p.error.empty());
      continue;
    }
    EXPECT_EQ(p.filter->op, c.op);
    EXPECT_EQ(p.filter->values, c.values);
  }
  std::string many = "id=in.(";
  // Builds "id=in.(0,1,...,100)", a list of 101 items, which the parser rejects.
  for (int i = 0; i < 101; ++i) many += std::to_string(i) + (i < 100 ? "," : ")");
  EXPECT_FALSE(parse_filter(many).filter);
}

TEST(Filter, MatchesByTheColumnType) {
  struct Case {
    const char* filter;
    json value;
    unsigned oid;
    bool match;
  } cases[] = {
      {"n=eq.3", 3, kInt4, true},
      {"n=eq.3.0", 3, kInt4, true},  // compared as numbers, not as text
      {"n=gt.10", 9, kInt4, false},  // 9 > 10 as text would hold
      {"n=lt.10", 9, kInt4, true},
      {"n=lte.9", 9, kInt4, true},
      {"n=gte.9.5", 9, kInt4, false},
      {"n=neq.2", 1.5, kNumeric, true},
      {"n=eq.x", 3, kInt4, false},  // not a number: never matches
      {"n=in.(1,2,3)", 2, kInt4, true},
      {"n=in.(1,3)", 2, kInt4, false},
      {"s=eq.abc", "abc", kText, true},
      {"s=neq.abc", "abd", kText, true},
      {"s=lt.b", "a", kText, true},
      {"s=eq.ABC", "abc", kText, false},
      {"u=eq.A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", kUuid,
       true},
      {"u=eq.nope", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", kUuid, false},
      {"b=eq.true", true, kBool, true},
      {"b=eq.f", false, kBool, true},
      {"b=neq.true", false, kBool, true},
      {"s=eq.x", nullptr, kText, false},   // NULL never matches
      {"s=neq.x", nullptr, kText, false},  // not even neq, as in SQL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto f = parse_filter(c.filter).filter;
    ASSERT_TRUE(f);
    EXPECT_EQ(filter_matches(*f, c.value, c.oid, nullptr), c.match);
  }
}

TEST(Filter, OtherTypesGoToTheComparator) {
  auto f = parse_filter("at=gt.2024-01-01").filter;
  ASSERT_TRUE(f);
  json v = "2024-05-01 10:00:00+00";
  // With no comparator a type it does not know never matches.
  EXPECT_FALSE(filter_matches(*f, v, kTimestamptz, nullptr));
  int calls = 0;
  Comparator cmp = [&](unsigned oid, const std::string& a, const std::string& b) {
    ++calls;
    EXPECT_EQ(oid, kTimestamptz);
    EXPECT_EQ(a, "2024-05-01 10:00:00+00");
    EXPECT_EQ(b, "2024-01-01");
    // A positive result ranks the row value above the filter value, so "gt" matches.
    return std::optional<int>(1);
  };
  EXPECT_TRUE(filter_matches(*f, v, kTimestamptz, cmp));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace localbase::realtime
