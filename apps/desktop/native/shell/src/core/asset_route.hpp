#pragma once

// How a request for an application page maps to an embedded asset. Toolkit-free; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

struct ServedAsset {
  std::string path;  // the asset that answered, e.g. "/index.html"
  std::string content_type;
  SharedBytes body;
};

// Percent-decodes a URL path ("%2F" stays a byte like any other); nothing for a broken escape.
std::optional<std::string> percent_decode(std::string_view path);

// The content type for an asset path, by its extension.
std::string content_type_for(std::string_view path);

// Tries the path itself, then path + ".html", then path + "/index.html", then "/index.html";
// the first the reader has answers, decoded and shared. `url_path` is the request's path without
// query or fragment. Nothing when no candidate exists.
std::optional<ServedAsset> serve_asset(const AssetReader& assets, std::string_view url_path);

}  // namespace shell
