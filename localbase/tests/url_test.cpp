/*
 * Pins down percent decoding and encoding, and query-string parsing, in the url helpers.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace localbase::url {
namespace {

TEST(Url, DecodeAndEncode) {
  EXPECT_EQ(decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(decode("a+b", true), "a b");
  EXPECT_EQ(decode("a+b", false), "a+b");
  // Truncated escapes, non-hex digits and an encoded NUL byte all fail to decode.
  for (const char* bad : {"%", "%2", "%zz", "%00"}) EXPECT_FALSE(decode(bad)) << bad;
  EXPECT_EQ(encode("a b/ü"), "a%20b%2F%C3%BC");
  // The second argument leaves slashes literal.
  EXPECT_EQ(encode("a b/c", true), "a%20b/c");
}

TEST(Url, QueryStrings) {
  auto q = parse_query("select=id,body&order=created_at.desc&empty&x=%22a%2Cb%22");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->size(), 4U);
  EXPECT_EQ(query_value(*q, "select"), "id,body");
  // A key with no equals sign is kept with an empty value, which is distinct from a missing key.
  EXPECT_EQ(query_value(*q, "empty"), "");
  EXPECT_EQ(query_value(*q, "x"), "\"a,b\"");
  EXPECT_FALSE(query_value(*q, "missing"));
  EXPECT_FALSE(parse_query("a=%zz"));
}

}  // namespace
}  // namespace localbase::url
