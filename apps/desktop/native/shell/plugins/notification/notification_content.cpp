#include "notification_content.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "fs_operations.hpp"

namespace quorvin::plugins::notification {

namespace {

// A file:// address for an absolute path, every byte but the unreserved ones and "/" escaped.
std::string file_address(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : path.string()) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      // Each byte becomes two hex digits, high nibble first: a space (0x20) becomes "%20".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace

std::string bounded_text(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  static constexpr std::string_view kEllipsis = "\u2026";
  // Room is kept for the 3-byte ellipsis. Example: "aéxyz" (6 bytes) bounded to 5 gives cut 2,
  // which falls inside "é". The cut then moves back to 1, and the result is "a…", 4 bytes.
  std::size_t cut = bytes > kEllipsis.size() ? bytes - kEllipsis.size() : 0;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out.append(kEllipsis);
  return out;
}

bool NotificationRate::take(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_) {
    // Tokens come back at one per kRefill: a call 1.5 s after the last one adds 0.5, capped at
    // kBurst. The first call starts from a full bucket.
    const double gained = std::chrono::duration<double>(now - *last_).count() /
                          std::chrono::duration<double>(kRefill).count();
    // max keeps a now that is earlier than the last one from removing tokens.
    tokens_ = std::min(kBurst, tokens_ + std::max(0.0, gained));
  }
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

IconSource::IconSource(std::shared_ptr<const shell::AssetReader> assets, fs::FsScope data_scope,
                       std::filesystem::path cache_folder)
    : assets_(std::move(assets)),
      data_scope_(std::move(data_scope)),
      cache_folder_(std::move(cache_folder)) {}

std::string IconSource::resolve(const std::string& icon, std::string& refused) const {
  constexpr std::string_view kAppOrigin = "app://localhost/";
  constexpr std::string_view kFile = "file://";
  refused.clear();
  if (icon.empty()) return {};
  const std::string_view text = icon;
  if (text.starts_with(kAppOrigin)) return from_asset(text.substr(kAppOrigin.size() - 1), refused);
  if (text.starts_with(kFile)) {
    const std::string_view path = text.substr(kFile.size());
    // Escapes would need decoding the daemon might do differently: such addresses are refused.
    if (!path.starts_with('/') || path.find('%') != std::string_view::npos) {
      refused = "only plain file addresses of the data folder are taken";
      return {};
    }
    return from_data_folder(std::string(path), refused);
  }
  if (text.starts_with('/')) {
    // A bare absolute path is taken as an asset when one exists at it, and otherwise as a
    // data-folder path.
    if (assets_ && assets_->get(text)) return from_asset(text, refused);
    return from_data_folder(icon, refused);
  }
  refused = "an icon comes from the program's assets or its data folder";
  return {};
}

std::string IconSource::from_asset(std::string_view path, std::string& refused) const {
  const auto bytes = assets_ ? assets_->get(path) : std::nullopt;
  if (!bytes) {
    refused = "no such asset";
    return {};
  }
  // The cache file name flattens the asset path: "/icons/a.png" becomes "icons_a.png".
  std::string name(path.substr(1));
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path file = cache_folder_ / name;
  std::error_code ec;
  std::filesystem::create_directories(cache_folder_, ec);
  // An existing cached copy is reused and not rewritten.
  if (!std::filesystem::exists(file, ec)) {
    if (std::string err = fs::write_atomically(file, *bytes); !err.empty()) {
      refused = err;
      return {};
    }
  }
  return file_address(file);
}

std::string IconSource::from_data_folder(const std::string& path, std::string& refused) const {
  const fs::ScopedPath checked = data_scope_.check(path);
  if (!checked.ok()) {
    refused = checked.error;
    return {};
  }
  struct stat st {};
  // Only a regular file is taken; a folder or a missing path is refused.
  if (::stat(checked.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    refused = "no such file in the data folder";
    return {};
  }
  return file_address(checked.path);
}

}  // namespace quorvin::plugins::notification
