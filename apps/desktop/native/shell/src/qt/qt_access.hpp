#pragma once

// For Qt code of the shell's own family (the tray) that needs the widgets behind an AppHandle.
// Main thread.

#include <string_view>

class QWidget;

namespace shell {
class AppHandle;
}

namespace shell::qt {

// The top-level widget of the window with that label, or null.
QWidget* widget_of(AppHandle& app, std::string_view label);
// The shell's clean-up before an immediate exit (the plugins' exit hooks).
void run_cleanup(AppHandle& app);

}  // namespace shell::qt
