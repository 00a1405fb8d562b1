#pragma once

// The "global-shortcut" plugin: register, unregister and is_registered for the page; presses
// and releases reach the page's handler channel as {state: "Pressed" | "Released", shortcut}.

#include <memory>
#include <shell/plugin.hpp>

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_global_shortcut_plugin();

}  // namespace quorvin::plugins
