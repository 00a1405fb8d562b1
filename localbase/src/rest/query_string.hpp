#pragma once

// Splitting and percent-decoding of the query string, as URLSearchParams encodes it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace localbase::rest {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX and '+' (a blank). Throws ApiError (PGRST100) on a bad escape or a NUL byte.
[[nodiscard]] std::string percent_decode(std::string_view in);

// The decoded key=value pairs in their order; empty pieces are skipped.
[[nodiscard]] QueryParams parse_query(std::string_view query);

}  // namespace localbase::rest
