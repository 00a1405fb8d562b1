#pragma once

// What the shell is built from: the configuration, the application information, the embedded
// assets and the default icon. Pure data, made once at start and read-only afterwards, so any
// thread may read it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"
#include "shell/image.hpp"

namespace shell {

struct WindowSettings {
  std::string label;
  std::string url;  // an application page, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool center = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; names the per-user folders
  std::vector<WindowSettings> windows;
  std::string dev_url;        // development builds only
  std::string frontend_dist;  // relative to the native project
  std::optional<std::string> content_security_policy;
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // settings per plugin name
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct AppInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// An asset's bytes handed out without a copy: valid while `owner` lives (none for static data).
struct SharedBytes {
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const void> owner;
};

// The front end's files.
class AssetReader {
 public:
  AssetReader() = default;
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;
  virtual ~AssetReader() = default;

  // Any thread. The decoded bytes of the asset at that exact absolute path ("/index.html"), a
  // copy of the caller's own.
  [[nodiscard]] virtual std::optional<Bytes> get(std::string_view path) const = 0;
  // Any thread. The same bytes as get, shared where the reader can (a file stored as it is, a
  // decoded copy it keeps); by default a copy of get's.
  [[nodiscard]] virtual std::optional<SharedBytes> share(std::string_view path) const {
    auto bytes = get(path);
    if (!bytes) return std::nullopt;
    auto owner = std::make_shared<const Bytes>(std::move(*bytes));
    return SharedBytes{*owner, owner};
  }
  // Any thread. Every (path, stored bytes) pair, in storage order.
  virtual void for_each(
      const std::function<void(std::string_view path, std::string_view stored)>& visit) const = 0;
  // Any thread. Content-security-policy hash sources of the script assets.
  [[nodiscard]] virtual std::vector<std::string> script_hashes() const = 0;
};

struct Context {
  AppConfig config;
  AppInfo info;
  std::shared_ptr<const AssetReader> assets;
  Image default_window_icon;
};

}  // namespace shell
