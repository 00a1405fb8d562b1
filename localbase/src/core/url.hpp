#pragma once

// Percent-decoding and query strings. Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace localbase::url {

// Decodes %XX (and '+' as a space when `plus_is_space`). Returns nullopt on a bad escape or
// a decoded NUL byte.
std::optional<std::string> decode(std::string_view text, bool plus_is_space = false);

// Encodes everything but unreserved characters; '/' too unless `keep_slash`.
std::string encode(std::string_view text, bool keep_slash = false);

// "a=1&b=x%20y" -> {{"a","1"},{"b","x y"}}, order kept; nullopt on a bad escape.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view q);

// First value of `key` in a parsed query.
std::optional<std::string> query_value(const std::vector<std::pair<std::string, std::string>>& q,
                                       std::string_view key);

}  // namespace localbase::url
