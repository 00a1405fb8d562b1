/*
 * Computes the sign-in rules: issuing codes and link tokens, hashing them for storage, deriving
 * refresh successors, mapping verification types to code kinds, and checking addresses, codes,
 * redirect targets and PKCE. Each function works only from its arguments and the crypto and URL
 * helpers.
 */
#include "auth/one_time_code.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/url.hpp"

namespace localbase::auth {

std::string_view kind_name(CodeKind kind) {
  return kind == CodeKind::kSignup ? "signup" : "magiclink";
}

IssuedCode issue_code() { return {crypto::random_digits(kCodeDigits), crypto::random_token(32)}; }

std::string code_hash(std::string_view secret, std::string_view email, std::string_view code) {
  std::string data(email);
  // The newline joins address and code, so the same code issued to two addresses is stored under
  // different hashes.
  data += '\n';
  data += code;
  return crypto::to_hex(crypto::hmac_sha256(secret, data));
}

std::string link_hash(std::string_view link_token) { return crypto::sha256_hex(link_token); }

std::string refresh_successor(std::string_view secret, std::string_view token) {
  // This fixed label gives the successor HMAC its own input, apart from the address-first input of
  // code_hash under the same secret.
  std::string data = "refresh-successor\n";
  data += token;
  return crypto::base64url_encode(crypto::hmac_sha256(secret, data));
}

std::optional<std::vector<CodeKind>> kinds_for_type(std::string_view type) {
  if (type == "email") return std::vector{CodeKind::kSignup, CodeKind::kMagicLink};
  if (type == "signup") return std::vector{CodeKind::kSignup};
  if (type == "magiclink") return std::vector{CodeKind::kMagicLink};
  return std::nullopt;
}

std::optional<std::string> normalize_email(std::string_view email) {
  auto b = email.find_first_not_of(" \t\r\n");
  auto e = email.find_last_not_of(" \t\r\n");
  // Only spaces, tabs, CR and LF are trimmed; an empty or all-blank input returns here, before e
  // is used.
  if (b == std::string_view::npos) return std::nullopt;
  std::string s(email.substr(b, e - b + 1));
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto at = s.find('@');
  // At most 254 characters and exactly one '@' with something on each side: "@b.c" fails on at ==
  // 0, "a@" on at + 1 >= size.
  if (s.size() > 254 || at == std::string::npos || at == 0 || at + 1 >= s.size() ||
      s.find('@', at + 1) != std::string::npos) {
    return std::nullopt;
  }
  for (unsigned char c : s) {
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '\\' || c == ',') {
      return std::nullopt;
    }
  }
  std::string domain = s.substr(at + 1);
  if (domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.') {
    return std::nullopt;
  }
  return s;
}

bool is_code_format(std::string_view code) {
  return code.size() == kCodeDigits &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool redirect_allowed(std::string_view url, const std::vector<std::string>& allow) {
  for (const auto& entry : allow) {
    if (!entry.empty() && entry.back() == '*') {
      std::string_view prefix(entry.data(), entry.size() - 1);
      if (url.substr(0, prefix.size()) == prefix) return true;
      // "http://host:1420/*" also admits "http://host:1420" itself.
      if (!prefix.empty() && prefix.back() == '/' && url == prefix.substr(0, prefix.size() - 1)) {
        return true;
      }
    } else if (url == entry) {
      return true;
    }
  }
  return false;
}

std::string with_params(std::string url, const std::vector<std::pair<std::string, std::string>>& kv,
                        bool in_query) {
  if (!in_query) {
    // In fragment mode any existing fragment is cut off, so the new parameters make up the whole
    // fragment.
    auto hash = url.find('#');
    if (hash != std::string::npos) url.resize(hash);
  }
  char sep = in_query ? (url.find('?') == std::string::npos ? '?' : '&') : '#';
  for (const auto& [k, v] : kv) {
    url += sep;
    url += url::encode(k);
    url += '=';
    std::string value = url::encode(v);
    // Forms encode spaces as '+', which is what the client's parser expects.
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value.compare(i, 3, "%20") == 0) {
        out += '+';
        i += 2;
      } else {
        out += value[i];
      }
    }
    url += out;
    sep = '&';
  }
  return url;
}

bool pkce_matches(std::string_view method, std::string_view challenge, std::string_view verifier) {
  if (method == "plain") return crypto::constant_time_equal(challenge, verifier);
  // The method is compared exactly as given, so "S256" in capitals matches neither branch and is
  // refused.
  if (method == "s256") {
    return crypto::constant_time_equal(challenge,
                                       crypto::base64url_encode(crypto::sha256(verifier)));
  }
  return false;
}

}  // namespace localbase::auth
