/*
 * Splits a query string on '&' into key/value pairs and percent-decodes both halves with
 * percent_decode. Pairs keep their order and duplicates. Any bad escape or decoded NUL byte aborts
 * the whole parse with a 400 ApiError.
 */
#include "rest/query_string.hpp"

#include "rest/errors.hpp"

namespace localbase::rest {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both hex digits must be present. With "%4" at the end of the input, i + 2 is not below the
      // size, so it throws instead of reading past the end.
      int hi = i + 2 < in.size() ? hex_value(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        throw ApiError(400, "PGRST100", "invalid percent-encoding in the query string",
                       std::string(in));
      }
      // For example "%2F" gives 2 * 16 + 15 = 47, which is '/'. The loop's own ++i then steps past
      // the second digit.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The check runs on the decoded text, so "%00" is rejected even though the raw input held no
  // NUL.
  if (out.find('\0') != std::string::npos) {
    throw ApiError(400, "PGRST100", "the query string contains a NUL byte");
  }
  return out;
}

QueryParams parse_query(std::string_view query) {
  QueryParams params;
  std::size_t start = 0;
  // The <= lets the final piece after the last '&' be read. The loop then stops because start
  // becomes size + 1. An empty query yields one empty piece, which is skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      // The split is at the first '=' only: "a=b=c" gives key "a" and value "b=c". A piece without
      // '=' gets an empty value.
      std::size_t eq = piece.find('=');
      std::string_view key = piece.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      params.emplace_back(percent_decode(key), percent_decode(value));
    }
    start = end + 1;
  }
  return params;
}

}  // namespace localbase::rest
