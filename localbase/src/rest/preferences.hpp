#pragma once

// The Prefer and Accept headers of a REST request.

#include <optional>
#include <string>
#include <vector>

namespace localbase::rest {

enum class ReturnPref { Minimal, Representation, HeadersOnly };
enum class CountPref { None, Exact, Planned, Estimated };
enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };

struct Preferences {
  ReturnPref ret = ReturnPref::Minimal;
  CountPref count = CountPref::None;
  Resolution resolution = Resolution::None;
  bool missing_default = false;
  bool tx_rollback = false;
  bool strict = false;
  std::optional<long long> max_affected;
  std::vector<std::string> applied;  // for Preference-Applied, in the order given
};

// Parses the comma-joined Prefer values. Unknown values are ignored, unless handling=strict
// is among them (then ApiError PGRST122).
[[nodiscard]] Preferences parse_prefer(const std::optional<std::string>& header);

// True when the Accept header asks for one JSON object; false for a JSON array. Throws
// ApiError PGRST107 (406) when no acceptable media type is offered.
[[nodiscard]] bool wants_single_object(const std::optional<std::string>& accept);

}  // namespace localbase::rest
