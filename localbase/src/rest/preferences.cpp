/*
 * Turns the Prefer header into a Preferences value, and decides from the Accept header whether a
 * read answers with one JSON object or with an array. split_commas cuts both headers into pieces,
 * trimming blanks and tabs and dropping empty pieces. parse_prefer compares each piece exactly
 * against the known tokens and records the ones it applied, in order. It gathers the rest and
 * raises an error only when handling=strict is in force after the whole header is read.
 * wants_single_object lets the first recognised media type decide.
 */
#include "rest/preferences.hpp"

#include <charconv>

#include "rest/errors.hpp"

namespace localbase::rest {
namespace {

// Only spaces and tabs are stripped; other whitespace stays part of the value.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    // On the last piece comma is npos, so comma - start wraps around; substr clamps the length, so
    // the piece runs to the end of the text. For example "a, ,b" gives {"a", "b"}.
    std::size_t comma = s.find(',', start);
    std::string piece = trim(s.substr(start, comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// ASCII-only lowercasing: 'A'..'Z' are shifted by 32, and every other byte is left as it is.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

// A later token overrides an earlier one of the same kind, but both are recorded. For example
// "return=minimal,return=representation" gives ret == Representation, and applied holds both
// tokens.
Preferences parse_prefer(const std::optional<std::string>& header) {
  Preferences p;
  if (!header) return p;
  std::vector<std::string> invalid;
  // Matching is exact and case-sensitive, so "Return=minimal" or "return = minimal" count as
  // unknown.
  for (const auto& item : split_commas(*header)) {
    bool known = true;
    if (item == "return=minimal") {
      p.ret = ReturnPref::Minimal;
    } else if (item == "return=representation") {
      p.ret = ReturnPref::Representation;
    } else if (item == "return=headers-only") {
      p.ret = ReturnPref::HeadersOnly;
    } else if (item == "count=exact") {
      p.count = CountPref::Exact;
    } else if (item == "count=planned") {
      p.count = CountPref::Planned;
    } else if (item == "count=estimated") {
      p.count = CountPref::Estimated;
    } else if (item == "resolution=merge-duplicates") {
      p.resolution = Resolution::MergeDuplicates;
    } else if (item == "resolution=ignore-duplicates") {
      p.resolution = Resolution::IgnoreDuplicates;
    } else if (item == "missing=default") {
      p.missing_default = true;
    } else if (item == "missing=null") {
      p.missing_default = false;
    } else if (item == "tx=rollback") {
      p.tx_rollback = true;
    } else if (item == "tx=commit") {
      p.tx_rollback = false;
    } else if (item == "handling=strict") {
      p.strict = true;
    } else if (item == "handling=lenient") {
      p.strict = false;
    } else if (item.starts_with("max-affected=")) {
      long long n = 0;
      // 13 is the length of "max-affected=". from_chars must consume the whole rest, and the
      // result must not be negative. "max-affected=10" gives 10, while "max-affected=-1",
      // "max-affected=5x" and "max-affected=" all land in invalid.
      std::string_view v = std::string_view(item).substr(13);
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      known = ec == std::errc() && end == v.data() + v.size() && n >= 0;
      if (known) p.max_affected = n;
    } else {
      // timezone= and params= pieces are accepted with any value, but the continue skips the
      // applied list, so they never appear in it.
      known = item.starts_with("timezone=") || item.starts_with("params=");
      if (!known) invalid.push_back(item);
      continue;
    }
    if (known) {
      p.applied.push_back(item);
    } else {
      invalid.push_back(item);
    }
  }
  // The strict check runs after the loop, so handling=strict also rejects unknown tokens placed
  // before it. A later handling=lenient switches it back off.
  if (p.strict && !invalid.empty()) {
    std::string list;
    for (const auto& i : invalid) list += (list.empty() ? "" : ", ") + i;
    throw ApiError(400, "PGRST122", "Invalid preferences given with handling=strict",
                   "Invalid preferences: " + list);
  }
  return p;
}

bool wants_single_object(const std::optional<std::string>& accept) {
  // A missing or all-blank Accept header means an array, without an error.
  if (!accept || trim(*accept).empty()) return false;
  for (const auto& item : split_commas(*accept)) {
    // Media-type parameters such as q are cut off and ignored, so the order of the list decides.
    // For example "Application/JSON; q=0.1" becomes "application/json".
    std::string type = lower(trim(std::string_view(item).substr(0, item.find(';'))));
    if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object") {
      return true;
    }
    // The first recognised type wins. "application/json, application/vnd.pgrst.object+json"
    // therefore gives false.
    if (type == "application/json" || type == "*/*" || type == "application/*") return false;
  }
  // Reached only when no piece is recognised, for example "text/csv". The whole raw header goes
  // into the message.
  throw ApiError(406, "PGRST107", "None of these media types are available: " + *accept);
}

}  // namespace localbase::rest
