#pragma once

// The "window-state" plugin: restores a window's saved geometry when it is created and saves it
// when it closes and when the program ends. The page has no commands here.

#include <memory>
#include <shell/plugin.hpp>

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_window_state_plugin();

}  // namespace quorvin::plugins
