#pragma once

// Everything the program hands the shell from here: the eight plugins in their order, the
// permission check for plugin commands, and the path commands of the shell's core.

#include <memory>
#include <shell/app.hpp>
#include <vector>

#include "path/path_commands.hpp"
#include "secure-store/secure_store.hpp"

namespace quorvin::plugins {

// notification, sql, fs, secure-store, global-shortcut, updater, window-state, autostart.
std::vector<std::unique_ptr<shell::Plugin>> make_plugins(
    secure_store::KeyFunction secure_store_key);

// The allowed-command table as the shell's command filter (pages served by the shell itself).
shell::CommandFilter make_command_filter();

}  // namespace quorvin::plugins
