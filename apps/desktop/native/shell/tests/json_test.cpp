/*
 * Tests shell::parse_untrusted_json, which gives a value only for valid JSON whose nesting stays
 * within its limit, and json_depth_within. The cases show that 128 levels pass and 129 fail.
 * Brackets inside strings, including after an escaped quote, do not count toward the depth.
 */
#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(std::size_t depth, const std::string& inner = "1") {
  // nested(2) gives "[[1]]": depth brackets on each side of inner.
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(UntrustedJson, RefusesDeepNestingBeforeParsingAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    bool parsed = false;
  };
  // In the "\\" case the string closes at its second quote, so the 200 brackets after it count as
  // nesting.
  const Case cases[] = {
      {R"({"a": [1, {"b": null}]})", true},
      {nested(128), true},
      {nested(129), false},
      {nested(100000), false},
      {std::string(100000, '{'), false},                     // never closed
      {"[\"" + std::string(1000, '[') + "\"]", true},        // brackets inside a string
      {"[\"\\\"" + std::string(1000, '[') + "\"]", true},    // after an escaped quote
      {"{\"a\": \"\\\\\"}" + std::string(200, '['), false},  // a string that ends in "\\"
      {R"({"a": 1)", false},                                 // not JSON
      {"", false},
      {"null", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::parse_untrusted_json(c.text).has_value(), c.parsed) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(shell::json_depth_within(nested(3), 3));
  EXPECT_FALSE(shell::json_depth_within(nested(4), 3));
}

}  // namespace
