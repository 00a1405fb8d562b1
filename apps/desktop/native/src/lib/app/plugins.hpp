#pragma once

// What the program hands the shell besides its own commands: the plugins in their order
// with the program's settings, and the permission check for plugin commands.

#include <memory>
#include <vector>

#include "shell/app.hpp"

namespace quorvin::app {

// notification, sql, fs, secure-store, global-shortcut, updater, window-state, autostart,
// display-picker.
std::vector<std::unique_ptr<shell::Plugin>> make_plugins();

// The allowed-command table as the shell's command filter (pages served by the shell itself).
shell::CommandFilter make_command_filter();

}  // namespace quorvin::app
