#pragma once

// The tray's set-up on this shell: builds the Qt tray host over the application and runs the
// program's tray set-up with it. Toolkit-free header; main thread, once (the set-up hook).

#include <optional>
#include <string>

#include "shell/app.hpp"

namespace shell {

std::optional<std::string> run_tray_setup(AppHandle& app);

}  // namespace shell
