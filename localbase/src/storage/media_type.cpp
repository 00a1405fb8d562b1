/*
 * Checks a media type value: a type/subtype pair of tokens followed by any number of ;name=value
 * parameters, each value a token or a quoted string, and rejects anything else. It keeps the
 * trimmed text as given and a lowercased type/subtype as the essence. renders_inert says whether
 * an essence is one of a fixed list or any audio or video type.
 */
#include "storage/media_type.hpp"

#include <algorithm>
#include <array>

namespace localbase::storage {
namespace {

// The token characters of HTTP: letters, digits and these symbols.
bool tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a token at `i`; empty when there is none.
std::string_view token(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && tchar(s[i])) ++i;
  return s.substr(start, i - start);
}

void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// On success i is just past the closing quote; a backslash takes the next character literally, and
// control characters other than tab, DEL and every byte above it are refused.
bool quoted_string(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\') {
      ++i;
      if (i >= s.size()) return false;
      c = static_cast<unsigned char>(s[i]);
    }
    if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
  }
  return false;
}

}  // namespace

std::optional<MediaType> parse_media_type(std::string_view text) {
  auto b = text.find_first_not_of(" \t");
  auto e = text.find_last_not_of(" \t");
  // An all-blank value, or one longer than 255 characters before trimming, is refused.
  if (b == std::string_view::npos || text.size() > 255) return std::nullopt;
  std::string_view s = text.substr(b, e - b + 1);
  std::size_t i = 0;
  std::string_view type = token(s, i);
  if (type.empty() || i >= s.size() || s[i] != '/') return std::nullopt;
  ++i;
  std::string_view subtype = token(s, i);
  if (subtype.empty()) return std::nullopt;
  while (true) {
    skip_blanks(s, i);
    if (i == s.size()) break;
    if (s[i] != ';') return std::nullopt;
    ++i;
    skip_blanks(s, i);
    // A trailing ";" with nothing after it is accepted, so "text/plain;" parses.
    if (i == s.size()) break;
    // Parameter names are only checked, never kept apart from the text.
    if (token(s, i).empty() || i >= s.size() || s[i] != '=') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == '"') {
      if (!quoted_string(s, i)) return std::nullopt;
    } else if (token(s, i).empty()) {
      return std::nullopt;
    }
  }
  MediaType m;
  m.text = std::string(s);
  m.essence = std::string(type) + "/" + std::string(subtype);
  // Only the essence is lowercased: "Text/HTML; Charset=UTF-8" gives essence "text/html" and keeps
  // the text as written.
  std::transform(m.essence.begin(), m.essence.end(), m.essence.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return m;
}

bool renders_inert(std::string_view essence) {
  static constexpr std::array<std::string_view, 10> kInert = {
      "image/png", "image/jpeg", "image/gif", "image/webp",       "image/avif",
      "image/bmp", "text/plain", "text/csv",  "application/json", "application/octet-stream"};
  // An exact comparison, so the essence passed in must already be lowercase.
  if (std::find(kInert.begin(), kInert.end(), essence) != kInert.end()) return true;
  // Sound and pictures in motion play in the browser's own player.
  return essence.starts_with("audio/") || essence.starts_with("video/");
}

}  // namespace localbase::storage
