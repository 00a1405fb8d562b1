#include "crypto/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

using crypto::SecretBytes;
namespace base64 = crypto::base64;

struct DecodeCase {
  std::string input;
  std::string bytes_or_fault;  // the decoded bytes as text, or the fault's description
  bool ok;
};

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, DecodesOrDescribesTheFault) {
  const DecodeCase& c = GetParam();
  SecretBytes out{'x'};
  const auto fault = base64::decode(c.input, out);
  if (c.ok) {
    ASSERT_FALSE(fault) << *fault;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes_or_fault);
  } else {
    ASSERT_TRUE(fault) << "decoded " << out.size() << " bytes";
    EXPECT_EQ(*fault, c.bytes_or_fault);
    EXPECT_TRUE(out.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Base64Decode,
    testing::Values(
        DecodeCase{"", "", true}, DecodeCase{"YQ==", "a", true}, DecodeCase{"YWI=", "ab", true},
        DecodeCase{"YWJj", "abc", true}, DecodeCase{"YWJjZA==", "abcd", true},
        DecodeCase{"+/+/", "\xfb\xff\xbf", true},
        // Padding left off or not canonical.
        DecodeCase{"YQ", "Invalid padding", false}, DecodeCase{"YWI", "Invalid padding", false},
        DecodeCase{"YQ=", "Invalid padding", false}, DecodeCase{"YWJjZA", "Invalid padding", false},
        // One symbol too few to make a byte.
        DecodeCase{"Y", "Invalid input length: 1", false},
        DecodeCase{"YWJjZ", "Invalid input length: 5", false},
        // Bytes outside the alphabet, including the URL-safe ones and a trailing newline.
        DecodeCase{"YWJj\n", "Invalid symbol 10, offset 4.", false},
        DecodeCase{"YWJj-A==", "Invalid symbol 45, offset 4.", false},
        DecodeCase{"YW_j", "Invalid symbol 95, offset 2.", false},
        DecodeCase{"YWJj YQ==", "Invalid symbol 32, offset 4.", false},
        DecodeCase{"#AAA\n", "Invalid symbol 10, offset 4.", false},
        // "=" anywhere but as the final padding.
        DecodeCase{"=", "Invalid symbol 61, offset 0.", false},
        DecodeCase{"Y===", "Invalid symbol 61, offset 1.", false},
        DecodeCase{"YQ===", "Invalid symbol 61, offset 2.", false},
        DecodeCase{"YW=j", "Invalid symbol 61, offset 2.", false},
        DecodeCase{"YQ==YQ==", "Invalid symbol 61, offset 2.", false},
        // Unused bits of the last symbol set.
        DecodeCase{"YR==", "Invalid last symbol 82, offset 1.", false},
        DecodeCase{"YWJ=", "Invalid last symbol 74, offset 2.", false},
        DecodeCase{"YWJjZB==", "Invalid last symbol 66, offset 5.", false}));

// Every length of input round-trips, and libsodium's own strict decoder reads our output alike.
TEST(Base64, EncodeRoundTripsEveryLengthAgainstLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  for (std::size_t n = 0; n <= 70; ++n) {
    std::vector<std::uint8_t> bytes(n);
    randombytes_buf(bytes.data(), n);
    const std::string text = base64::encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);

    SecretBytes ours;
    ASSERT_FALSE(base64::decode(text, ours)) << text;
    EXPECT_EQ(std::vector<std::uint8_t>(ours.begin(), ours.end()), bytes);

    std::vector<std::uint8_t> theirs(n + 1);
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(theirs.data(), theirs.size(), text.data(), text.size(), nullptr,
                                &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    theirs.resize(len);
    EXPECT_EQ(theirs, bytes);
  }
}

}  // namespace
