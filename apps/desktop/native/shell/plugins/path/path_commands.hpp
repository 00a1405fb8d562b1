#pragma once

// The "path" commands. The shell keeps "path" as one of its own core plugin names, so these are
// not a plugin module: the shell's core routes "plugin:path|<command>" calls here.

#include <shell/app.hpp>

namespace quorvin::plugins {

// Main thread. Answers the call when it is a path command and gives true; false otherwise.
// resolve_directory {directory: "AppLocalData" | "AppConfig" | "AppData" | "AppCache" |
// "AppLog" | "Home" | "Temp" | "Config" | "Data" | "Cache" | "Document" | "Download"}.
bool handle_path_command(shell::AppHandle& app, const shell::CommandCall& call);

}  // namespace quorvin::plugins
