#pragma once

// HS256 JSON Web Tokens, the only kind the project's keys and sessions use.
// Pure functions; safe from any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace localbase::jwt {

std::string sign(const nlohmann::json& claims, std::string_view secret);

enum class Failure { kMalformed, kBadAlgorithm, kBadSignature, kExpired, kNotYetValid };

struct Verified {
  std::optional<nlohmann::json> claims;  // set on success
  Failure failure = Failure::kMalformed;
  std::string reason;  // short English text for error bodies
  int parts = 0;       // how many dot-separated parts the token had
};

// The clock skew allowed by default, in seconds.
inline constexpr long long kLeeway = 30;

// Checks signature, "exp" and "nbf" against `now` (seconds since the epoch), allowing
// `leeway` seconds of clock skew.
Verified verify(std::string_view token, std::string_view secret, long long now,
                long long leeway = kLeeway);

long long now_seconds();

}  // namespace localbase::jwt
