/*
 * Tests jwt::sign and jwt::verify with a round trip, a token produced elsewhere, and a table of
 * refusals. Each refusal is compared on its Failure code, and its claims must be empty. Times are
 * passed in as plain seconds, so expiry and not-before are tested without a clock.
 */
#include "core/jwt.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"

namespace localbase {
namespace {

constexpr const char* kSecret = "a-test-secret-that-is-long-enough-0123456789";

TEST(Jwt, SignedTokenVerifiesWithItsClaims) {
  std::string token = jwt::sign({{"role", "anon"}, {"exp", 2000}}, kSecret);
  auto v = jwt::verify(token, kSecret, 1000);
  ASSERT_TRUE(v.claims);
  EXPECT_EQ((*v.claims)["role"], "anon");
}

TEST(Jwt, KnownVectorFromAnotherImplementation) {
  // HS256 over {"sub":"1234567890","name":"John Doe","iat":1516239022}, key "your-256-bit-secret".
  const char* token =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwi"
      "aWF0IjoxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  // A token from another implementation shows that verify follows the same encoding and does not
  // merely round-trip with jwt::sign.
  auto v = jwt::verify(token, "your-256-bit-secret", 1516239022);
  ASSERT_TRUE(v.claims);
  EXPECT_EQ((*v.claims)["name"], "John Doe");
}

TEST(Jwt, RefusesTamperingExpiryAndOtherAlgorithms) {
  std::string good = jwt::sign({{"role", "authenticated"}, {"exp", 2000}, {"nbf", 900}}, kSecret);
  std::string payload;
  // The two dots split header, payload and signature. The forged token keeps the good header and
  // signature around a new payload, so only the signature check can catch it.
  auto first = good.find('.');
  auto second = good.find('.', first + 1);
  std::string forged_payload = crypto::base64url_encode(R"({"role":"service_role","exp":2000})");
  std::string forged = good.substr(0, first + 1) + forged_payload + good.substr(second);
  // A header naming alg none, the genuine payload and an empty signature. It must fail as
  // kBadAlgorithm, not as a bad signature.
  std::string none = crypto::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                     good.substr(first + 1, second - first - 1) + ".";
  struct Case {
    std::string name, token, secret;
    long long now;
    jwt::Failure failure;
  };
  // With exp 2000 and nbf 900, now 2031 is past exp by more than the leeway and now 800 is before
  // nbf, while 2029 below still passes.
  std::vector<Case> cases = {
      {"wrong secret", good, "another-secret-another-secret-another", 1000,
       jwt::Failure::kBadSignature},
      {"changed payload", forged, kSecret, 1000, jwt::Failure::kBadSignature},
      {"alg none", none, kSecret, 1000, jwt::Failure::kBadAlgorithm},
      {"expired beyond leeway", good, kSecret, 2031, jwt::Failure::kExpired},
      {"not yet valid", good, kSecret, 800, jwt::Failure::kNotYetValid},
      {"two parts", "abc.def", kSecret, 1000, jwt::Failure::kMalformed},
      {"garbage", "!!.??.**", kSecret, 1000, jwt::Failure::kMalformed},
      {"empty", "", kSecret, 1000, jwt::Failure::kMalformed},
  };
  for (const auto& c : cases) {
    auto v = jwt::verify(c.token, c.secret, c.now);
    EXPECT_FALSE(v.claims) << c.name;
    EXPECT_EQ(v.failure, c.failure) << c.name;
  }
  EXPECT_TRUE(jwt::verify(good, kSecret, 2029).claims) << "inside the 30 s leeway";
  // Besides the Failure code, verify gives a readable reason, and for a two-part token it names
  // the count it got.
  EXPECT_EQ(jwt::verify("a.b", kSecret, 0).reason, "Expected 3 parts in JWT; got 2");
}

}  // namespace
}  // namespace localbase
