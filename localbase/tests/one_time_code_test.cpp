/*
 * Tests the one-time code helpers: issuing codes, hashing them for storage, which verification
 * types accept which kinds, code and address formats, the redirect allow-list, redirect parameters
 * and PKCE.
 */
#include "auth/one_time_code.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/crypto.hpp"

namespace localbase::auth {
namespace {

TEST(OneTimeCode, CodesAreSixDigitsAndVary) {
  std::set<std::string> seen;
  // There are a million six-digit codes, so 200 draws should collide about 0.02 times on average.
  // Requiring more than 190 distinct values catches a fixed or narrow generator.
  for (int i = 0; i < 200; ++i) {
    IssuedCode c = issue_code();
    EXPECT_TRUE(is_code_format(c.code)) << c.code;
    EXPECT_GE(c.link_token.size(), 40U);
    seen.insert(c.code);
  }
  EXPECT_GT(seen.size(), 190U);
}

TEST(OneTimeCode, StoredHashDependsOnSecretAddressAndCode) {
  // Equal inputs give equal hashes, and changing the secret, the address or the code each changes
  // the hash. The plain code must not appear in it.
  std::string h = code_hash("secret-one", "a@example.com", "123456");
  EXPECT_EQ(h, code_hash("secret-one", "a@example.com", "123456"));
  EXPECT_NE(h, code_hash("secret-two", "a@example.com", "123456"));
  EXPECT_NE(h, code_hash("secret-one", "b@example.com", "123456"));
  EXPECT_NE(h, code_hash("secret-one", "a@example.com", "123457"));
  EXPECT_EQ(h.find("123456"), std::string::npos);
  EXPECT_NE(link_hash("token"), "token");
}

TEST(OneTimeCode, VerificationTypesAcceptTheirKinds) {
  // "email" maps to two kinds, while "recovery" and the empty type give nullopt and are refused
  // here.
  auto email = kinds_for_type("email");
  ASSERT_TRUE(email);
  EXPECT_EQ(email->size(), 2U);
  EXPECT_EQ(*kinds_for_type("signup"), std::vector{CodeKind::kSignup});
  EXPECT_EQ(*kinds_for_type("magiclink"), std::vector{CodeKind::kMagicLink});
  EXPECT_FALSE(kinds_for_type("recovery"));
  EXPECT_FALSE(kinds_for_type(""));
}

TEST(OneTimeCode, CodeFormatAndAddresses) {
  // A code is exactly six ASCII digits; five, seven, a letter, a leading space and full-width
  // digits all fail.
  for (const char* bad : {"12345", "1234567", "12345a", " 12345", "", "１２３４５６"}) {
    EXPECT_FALSE(is_code_format(bad)) << bad;
  }
  // Addresses are trimmed and lowercased. The list below refuses missing parts, a dotless or
  // trailing-dot domain, two addresses, spaces and newlines.
  EXPECT_EQ(normalize_email("  Alice@Example.COM "), "alice@example.com");
  for (const char* bad : {"", "alice", "@example.com", "a@b", "a@@b.com", "a b@c.de", "a@b.c.",
                          "a@b.com,c@d.com", "a\n@b.com"}) {
    EXPECT_FALSE(normalize_email(bad)) << bad;
  }
}

TEST(OneTimeCode, RedirectAllowList) {
  std::vector<std::string> allow = {"http://localhost:1420/*", "app://localhost"};
  EXPECT_TRUE(redirect_allowed("http://localhost:1420/auth/callback", allow));
  EXPECT_TRUE(redirect_allowed("http://localhost:1420", allow));
  EXPECT_TRUE(redirect_allowed("app://localhost", allow));
  EXPECT_FALSE(redirect_allowed("app://localhost/x", allow));
  EXPECT_FALSE(redirect_allowed("http://localhost:14200/auth/callback", allow));
  EXPECT_FALSE(redirect_allowed("http://localhost:1420.evil.example/", allow));
  EXPECT_FALSE(redirect_allowed("https://evil.example/?http://localhost:1420/", allow));
}

TEST(OneTimeCode, RedirectParametersGoIntoFragmentOrQuery) {
  // With false, the parameters replace the fragment. With true, they are appended to the query
  // with & or start one with ?. Values are form-encoded, so a space becomes + and & becomes %26.
  EXPECT_EQ(with_params("http://h/cb#old", {{"a", "1"}, {"b", "x y&z"}}, false),
            "http://h/cb#a=1&b=x+y%26z");
  EXPECT_EQ(with_params("http://h/cb?x=1", {{"code", "c"}}, true), "http://h/cb?x=1&code=c");
  EXPECT_EQ(with_params("http://h/cb", {{"code", "c"}}, true), "http://h/cb?code=c");
}

TEST(OneTimeCode, PkceChallenge) {
  // The example pair of RFC 7636, appendix B.
  const char* verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const char* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_TRUE(pkce_matches("s256", challenge, verifier));
  EXPECT_FALSE(pkce_matches("s256", challenge, "other"));
  EXPECT_TRUE(pkce_matches("plain", "abc", "abc"));
  EXPECT_FALSE(pkce_matches("plain", "abc", "abd"));
  // An unknown method is refused even for a pair that matches under s256.
  EXPECT_FALSE(pkce_matches("md5", challenge, verifier));
}

}  // namespace
}  // namespace localbase::auth
