// The embedded front end's decoded sizes: every file together, the files embedded for first use
// (the camera blur's runtime and model under /mediapipe/, which the page loads only when the blur
// is first turned on, and the pieces of the colour emoji font under /emoji/, each loaded when an
// emoji it draws is first shown), and the script the first page runs before it paints (inline
// scripts of /index.html plus every script it loads or preloads).

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"

namespace {

constexpr std::array<std::string_view, 2> first_use_prefixes = {"/mediapipe/", "/emoji/"};

bool for_first_use(std::string_view path) {
  return std::any_of(first_use_prefixes.begin(), first_use_prefixes.end(),
                     [&](std::string_view prefix) { return path.starts_with(prefix); });
}

std::optional<std::uint64_t> decoded_length(std::string_view path) {
  for (const auto& entry : quorvin::assets::embedded_entries()) {
    if (entry.path == path) return entry.decoded_length;
  }
  return std::nullopt;
}

std::string_view attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const auto at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const auto from = at + key.size();
  const auto to = tag.find('"', from);
  return to == std::string_view::npos ? std::string_view{} : tag.substr(from, to - from);
}

// Inline script bytes plus the decoded size of each script the page names; a named script that
// is not embedded makes the figure meaningless, so it fails instead.
std::optional<std::uint64_t> first_paint_script(std::string_view html) {
  std::uint64_t total = 0;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    const auto close = html.find('>', at);
    if (close == std::string_view::npos) break;
    const auto tag = html.substr(at, close - at + 1);
    at = close + 1;
    std::string_view named;
    if (tag.starts_with("<script")) {
      named = attribute(tag, "src");
      if (named.empty()) {
        const auto end = html.find("</script>", at);
        if (end == std::string_view::npos) return std::nullopt;
        total += end - at;
        at = end;
        continue;
      }
    } else if (tag.starts_with("<link") && attribute(tag, "rel") == "modulepreload") {
      named = attribute(tag, "href");
    } else {
      continue;
    }
    if (for_first_use(named)) {
      (void)std::fprintf(stderr, "asset sizes: the first page loads %.*s, embedded for first use\n",
                         static_cast<int>(named.size()), named.data());
      return std::nullopt;
    }
    const auto size = decoded_length(named);
    if (!size) {
      (void)std::fprintf(stderr, "asset sizes: %.*s is not embedded\n",
                         static_cast<int>(named.size()), named.data());
      return std::nullopt;
    }
    total += *size;
  }
  return total;
}

}  // namespace

int main() {
  std::uint64_t total = 0;
  std::uint64_t first_use = 0;
  std::uint64_t first_use_stored = 0;
  for (const auto& entry : quorvin::assets::embedded_entries()) {
    total += entry.decoded_length;
    if (for_first_use(entry.path)) {
      first_use += entry.decoded_length;
      first_use_stored += entry.data_length;
    }
  }
  const auto index = quorvin::assets::embedded_asset_reader()->get("/index.html");
  if (!index) {
    (void)std::fprintf(stderr, "asset sizes: no /index.html\n");
    return 1;
  }
  const std::string_view html(reinterpret_cast<const char*>(index->data()), index->size());
  const auto script = first_paint_script(html);
  if (!script) return 1;
  (void)std::printf(
      "total_decoded_bytes=%llu\nfirst_use_decoded_bytes=%llu\nfirst_use_stored_bytes=%llu\n"
      "first_paint_script_bytes=%llu\n",
      static_cast<unsigned long long>(total), static_cast<unsigned long long>(first_use),
      static_cast<unsigned long long>(first_use_stored), static_cast<unsigned long long>(*script));
  return 0;
}
