#pragma once

// The pure rules of e-mail sign-in: codes and link tokens, how they are stored, which
// verification type accepts which kind of code, where a link may redirect to.
// Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::auth {

constexpr std::size_t kCodeDigits = 6;

enum class CodeKind { kSignup, kMagicLink };

std::string_view kind_name(CodeKind kind);  // "signup" / "magiclink"

// A fresh six-digit code and a link token (32 random bytes, base64url).
struct IssuedCode {
  std::string code;
  std::string link_token;
};
IssuedCode issue_code();

// What is stored: the code keyed by the address under the server secret, so a copy of the
// database alone does not reveal codes; the link token as its SHA-256.
std::string code_hash(std::string_view secret, std::string_view email, std::string_view code);
std::string link_hash(std::string_view link_token);

// The refresh token that follows `token`: derived from it under the server secret, so that it
// is the same however often (and however concurrently) the token is presented.
std::string refresh_successor(std::string_view secret, std::string_view token);

// Which stored kinds a verification type accepts: "email" both, "signup" and "magiclink"
// their own; nullopt for a type this server does not know.
std::optional<std::vector<CodeKind>> kinds_for_type(std::string_view type);

// Trims and lower-cases; nullopt when it is not a plausible address.
std::optional<std::string> normalize_email(std::string_view email);

// True when the code is exactly six ASCII digits.
bool is_code_format(std::string_view code);

// True when `url` is on the allow list: exact entries, or prefixes written with a final '*'.
bool redirect_allowed(std::string_view url, const std::vector<std::string>& allow);

// Appends "#k=v&..." (or "?k=v&..." when `in_query`) to a redirect target.
std::string with_params(std::string url, const std::vector<std::pair<std::string, std::string>>& kv,
                        bool in_query);

// PKCE: does the verifier match the stored challenge? `method` is "s256" or "plain".
bool pkce_matches(std::string_view method, std::string_view challenge, std::string_view verifier);

}  // namespace localbase::auth
