#include <array>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

bool is_reserved_plugin_name(std::string_view name) {
  // The shell's own core plugins; their commands are "plugin:<name>|...".
  static constexpr std::array<std::string_view, 10> kReserved = {
      "core", "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};
  for (auto reserved : kReserved) {
    if (name == reserved) return true;
  }
  return false;
}

}  // namespace shell
