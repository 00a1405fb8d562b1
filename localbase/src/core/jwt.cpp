/*
 * Builds and checks compact HS256 tokens using the crypto helpers. sign joins the base64url header
 * and payload with a dot and appends the MAC of that joined text. verify splits a token on the
 * same dots, decodes it, and checks in a fixed order: shape, JSON, algorithm, signature, then exp
 * and nbf. It returns the first failure with a reason and the dot count.
 */
#include "core/jwt.hpp"

#include <chrono>

#include "core/crypto.hpp"

namespace localbase::jwt {

std::string sign(const nlohmann::json& claims, std::string_view secret) {
  std::string input = crypto::base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                      crypto::base64url_encode(claims.dump());
  // The MAC covers the encoded "header.payload" text, so verify recomputes it over the token's
  // first two parts exactly as sent.
  return input + "." + crypto::base64url_encode(crypto::hmac_sha256(secret, input));
}

namespace {
Verified fail(Failure f, std::string reason, int parts) {
  Verified v;
  v.failure = f;
  v.reason = std::move(reason);
  v.parts = parts;
  return v;
}
}  // namespace

Verified verify(std::string_view token, std::string_view secret, long long now, long long leeway) {
  auto first = token.find('.');
  // When there is no first dot, second stays npos as well.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  int parts = 1;
  // Every dot is counted, so "a.b.c.d" gives 4 parts and is refused even though two dots were
  // found.
  for (char c : token) parts += c == '.' ? 1 : 0;
  if (second == std::string_view::npos || parts != 3) {
    return fail(Failure::kMalformed, "Expected 3 parts in JWT; got " + std::to_string(parts),
                parts);
  }
  std::string header_text, payload_text, signature;
  if (!crypto::base64url_decode(token.substr(0, first), header_text) ||
      !crypto::base64url_decode(token.substr(first + 1, second - first - 1), payload_text) ||
      !crypto::base64url_decode(token.substr(second + 1), signature)) {
    return fail(Failure::kMalformed, "JWT is not valid base64url", parts);
  }
  // With exceptions off, bad JSON parses to a discarded value, which is not an object and so fails
  // the check below.
  auto header = nlohmann::json::parse(header_text, nullptr, false);
  auto payload = nlohmann::json::parse(payload_text, nullptr, false);
  if (!header.is_object() || !payload.is_object()) {
    return fail(Failure::kMalformed, "JWT is not valid JSON", parts);
  }
  if (header.value("alg", "") != "HS256") {
    return fail(Failure::kBadAlgorithm, "JWT algorithm is not HS256", parts);
  }
  std::string expected = crypto::hmac_sha256(secret, token.substr(0, second));
  if (!crypto::constant_time_equal(expected, signature)) {
    return fail(Failure::kBadSignature, "JWT signature is invalid", parts);
  }
  auto exp = payload.find("exp");
  if (exp != payload.end()) {
    if (!exp->is_number()) return fail(Failure::kMalformed, "JWT exp is not a number", parts);
    // With exp 1000 and leeway 30, the token is refused from now 1030 on.
    if (exp->get<double>() + static_cast<double>(leeway) <= static_cast<double>(now)) {
      return fail(Failure::kExpired, "JWT expired", parts);
    }
  }
  auto nbf = payload.find("nbf");
  // With nbf 1000 and leeway 30, the token is accepted from now 970 on.
  if (nbf != payload.end() && nbf->is_number() &&
      nbf->get<double>() - static_cast<double>(leeway) > static_cast<double>(now)) {
    return fail(Failure::kNotYetValid, "JWT not yet valid", parts);
  }
  Verified ok;
  ok.claims = std::move(payload);
  ok.parts = parts;
  return ok;
}

long long now_seconds() {
  // Wall-clock seconds since the epoch, the same unit that exp and nbf use.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace localbase::jwt
