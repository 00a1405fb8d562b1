#pragma once

// What a page may put into a desktop notification: its body escaped for daemons that read
// markup, and an icon only from the program's own assets or its data folder. Any thread.

#include <filesystem>
#include <memory>
#include <shell/context.hpp>
#include <string>
#include <string_view>

#include "fs_scope.hpp"

namespace quorvin::plugins::notification {

// "&", "<" and ">" as entities: the daemon then shows the text as it stands, never a link or an
// image of the page's choosing.
std::string escape_markup(std::string_view text);

class IconSource {
 public:
  // data_scope allows the data folder; embedded assets are copied into cache_folder (inside it)
  // when first used, since the daemon reads icons from files.
  IconSource(std::shared_ptr<const shell::AssetReader> assets, fs::FsScope data_scope,
             std::filesystem::path cache_folder);

  // The icon as the daemon takes it: a file:// address, or empty for the daemon's default. An
  // asset path ("/favicon.svg", "app://localhost/favicon.svg") or an existing file of the data
  // folder (a path or a file:// address) is taken; anything else is refused with the reason.
  [[nodiscard]] std::string resolve(const std::string& icon, std::string& refused) const;

 private:
  [[nodiscard]] std::string from_asset(std::string_view path, std::string& refused) const;
  [[nodiscard]] std::string from_data_folder(const std::string& path, std::string& refused) const;

  std::shared_ptr<const shell::AssetReader> assets_;
  fs::FsScope data_scope_;
  std::filesystem::path cache_folder_;
};

}  // namespace quorvin::plugins::notification
