/*
 * Maps a request path to an embedded asset. The path is percent-decoded and one leading and one
 * trailing slash are trimmed. Then four candidate paths are tried in order, and the content type
 * comes from the extension of the one that answered. The last candidate is "/index.html", so any
 * path the reader cannot match is answered with the index page if the reader has one.
 */
#include "src/core/asset_route.hpp"

#include <array>
#include <utility>

namespace shell {

namespace {

// Gives -1 for a character that is not a hex digit, which percent_decode treats as a broken
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string absolute(std::string_view path) {
  std::string out;
  // Adds a leading slash only when there is none. An empty path becomes "/".
  if (path.empty() || path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    // A '%' needs two characters after it. In "a%2" (size 3, i = 1), 3 >= 3 holds, so the result
    // is nothing.
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = hex_value(path[i + 1]);
    const int low = hex_value(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "%41" gives 4 * 16 + 1 = 65, which is 'A'.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  // An extension counts only after the last slash. "/a.b/c" gives application/octet-stream, and
  // "/x.min.js" gives text/javascript.
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = path.substr(dot);
    for (const auto& [known, type] : kTypes) {
      // The match is exact and case-sensitive, so ".PNG" falls through to
      // application/octet-stream.
      if (ext == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetReader& assets, std::string_view url_path) {
  auto decoded = percent_decode(url_path);
  // A broken escape does not fail the request. The raw, undecoded path is looked up instead.
  std::string path = decoded ? *decoded : std::string(url_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Both "" and "/" end up asking for index.html.
  if (path.empty()) path = "index.html";

  // For "/docs/" the path becomes "docs", and the candidates are "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html".
  const std::array<std::string, 4> candidates = {absolute(path), absolute(path + ".html"),
                                                 absolute(path + "/index.html"), "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto body = assets.share(candidate)) {
      return ServedAsset{candidate, content_type_for(candidate), std::move(*body)};
    }
  }
  // Nothing is returned only when even "/index.html" is missing.
  return std::nullopt;
}

}  // namespace shell
