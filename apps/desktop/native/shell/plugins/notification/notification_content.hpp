#pragma once

// What a page may put into a desktop notification: its body escaped for daemons that read
// markup, its texts bounded, an icon only from the program's own assets or its data folder, and
// not too many of them. Any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shell/context.hpp>
#include <string>
#include <string_view>

#include "fs_scope.hpp"

namespace quorvin::plugins::notification {

// "&", "<" and ">" as entities: the daemon then shows the text as it stands, never a link or an
// image of the page's choosing.
std::string escape_markup(std::string_view text);

// At most `bytes` bytes of the text, cut at a character's start (never inside a UTF-8 sequence);
// a cut text ends in "…".
std::string bounded_text(std::string_view text, std::size_t bytes);
inline constexpr std::size_t kMaxTitleBytes = 256;
inline constexpr std::size_t kMaxBodyBytes = 2048;

// How many notifications a page may show: a burst of kBurst, then one more every kRefill. A page
// that notifies beyond it (a flood) is refused until time has given some back. Any thread.
class NotificationRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kBurst = 10;
  static constexpr std::chrono::milliseconds kRefill{3000};

  // Takes one notification's room; false when there is none now.
  bool take(Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  double tokens_ = kBurst;
  std::optional<Clock::time_point> last_;
};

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
