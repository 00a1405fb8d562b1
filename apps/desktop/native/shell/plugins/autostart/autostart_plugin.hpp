#pragma once

// The "autostart" plugin: is_enabled, enable and disable of the program's start with the
// user's session (an XDG autostart entry named after the product).

#include <memory>
#include <shell/plugin.hpp>

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_autostart_plugin();

}  // namespace quorvin::plugins
