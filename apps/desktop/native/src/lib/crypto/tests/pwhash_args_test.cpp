/*
 * Table tests for pwhash_args_from_json, which reads JSON into PwhashArgs or returns a message
 * text. The parameterised test parses each Case's JSON and expects success when fault is empty,
 * and otherwise exactly that message. The table covers objects with named fields, positional
 * arrays of three or four items, the order in which faults are reported, and the number rules for
 * outLen. Two plain tests check that values are kept as given and how strings are quoted inside
 * messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto_commands.hpp"

namespace {

using crypto::PwhashArgs;
using shell::Json;

struct Case {
  std::string json;
  std::string fault;  // empty: accepted
};

class PwhashArgsReading : public testing::TestWithParam<Case> {};

TEST_P(PwhashArgsReading, AcceptsOrGivesTheReadersMessage) {
  const auto result = crypto::pwhash_args_from_json(Json::parse(GetParam().json));
  if (GetParam().fault.empty()) {
    // On an unexpected failure, the reader's message is printed alongside the assertion.
    ASSERT_TRUE(std::holds_alternative<PwhashArgs>(result)) << std::get<std::string>(result);
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), GetParam().fault);
  }
}

// Unknown keys are ignored, and empty strings and outLen 0 are accepted at this stage, with range
// checks left to pwhash; an array needs three or four items, and the fourth may be null.
INSTANTIATE_TEST_SUITE_P(
    Table, PwhashArgsReading,
    testing::Values(
        Case{R"({"password":"p","saltB64":"s","outLen":32,"preset":"sensitive","x":1})", ""},
        Case{R"({"password":"","saltB64":"","outLen":0})", ""}, Case{R"(["p","s",32])", ""},
        Case{R"(["p","s",32,null])", ""},
        // Shape of the record.
        Case{R"("p")", R"(invalid type: string "p", expected struct PwhashArgs)"},
        Case{"null", "invalid type: null, expected struct PwhashArgs"},
        Case{"7", "invalid type: integer `7`, expected struct PwhashArgs"},
        Case{"[]", "invalid length 0, expected struct PwhashArgs with 4 elements"},
        Case{R"(["p","s"])", "invalid length 2, expected struct PwhashArgs with 4 elements"},
        Case{R"(["p","s",32,null,1])", "invalid length 5, expected fewer elements in array"},
        // Missing fields, in field order.
        Case{"{}", "missing field `password`"},
        Case{R"({"saltB64":"s","outLen":32})", "missing field `password`"},
        Case{R"({"password":"p","outLen":32})", "missing field `saltB64`"},
        Case{R"({"password":"p","saltB64":"s","preset":null})", "missing field `outLen`"},
        // Field types; a type error comes before a missing field, in key order.
        Case{R"({"password":5,"saltB64":"s","outLen":32})",
             "invalid type: integer `5`, expected a string"},
        Case{R"({"saltB64":true,"password":"p","outLen":32})",
             "invalid type: boolean `true`, expected a string"},
        Case{R"({"outLen":"16"})", R"(invalid type: string "16", expected usize)"},
        Case{R"({"password":"p","saltB64":"s","outLen":-1})",
             "invalid value: integer `-1`, expected usize"},
        Case{R"({"password":"p","saltB64":"s","outLen":1.5})",
             "invalid type: floating point `1.5`, expected usize"},
        Case{R"({"password":"p","saltB64":"s","outLen":16.0})",
             "invalid type: floating point `16.0`, expected usize"},
        Case{R"({"password":"p","saltB64":"s","outLen":32,"preset":["a"]})",
             "invalid type: sequence, expected a string"},
        Case{R"(["p",{"a":1},32])", "invalid type: map, expected a string"},
        Case{R"([1,"s",32])", "invalid type: integer `1`, expected a string"}));

TEST(PwhashArgsReading, KeepsTheValuesAsGiven) {
  const auto object = crypto::pwhash_args_from_json(
      Json::parse(R"({"password":" pässword ","saltB64":"c2FsdA==","outLen":64})"));
  const auto& a = std::get<PwhashArgs>(object);
  // The spaces are kept, and the ä arrives as its two UTF-8 bytes.
  EXPECT_EQ(a.password, " p\xc3\xa4ssword ");
  EXPECT_EQ(a.salt_b64, "c2FsdA==");
  EXPECT_EQ(a.out_len, 64U);
  EXPECT_FALSE(a.preset.has_value());

  const auto array = crypto::pwhash_args_from_json(Json::parse(R"(["p","s",16,"interactive"])"));
  EXPECT_EQ(std::get<PwhashArgs>(array).preset, "interactive");
}

TEST(PwhashArgsReading, QuotesStringsLikeADebugLiteral) {
  const auto result = crypto::pwhash_args_from_json(Json::parse(R"({"outLen":"a\"b\\c\n\u0001"})"));
  EXPECT_EQ(std::get<std::string>(result),
            R"(invalid type: string "a\"b\\c\n\u{1}", expected usize)");
}

}  // namespace
