#pragma once

// The tray: its menu, the left-click toggle and the unread listener, written against the
// shell's tray interface so the behaviour is the same (and testable) whatever draws the icon.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.hpp"
#include "tray/tray_unread.hpp"

namespace quorvin::tray {

inline constexpr std::string_view kTrayId = "quorvin-tray";
inline constexpr std::string_view kUnreadEvent = "tray-unread-update";
inline constexpr std::string_view kMainWindow = "main";

// The four menu entries: Öffnen, Ausblenden, a separator, Beenden.
std::vector<shell::TrayMenuEntry> tray_menu();

// Builds the icon with its menu and registers the unread listener. Gives the first error.
// Main thread, once.
std::optional<std::string> tray_setup(shell::TrayHost& host);

// The handlers, exposed for the platform layer and the tests.
void on_tray_icon_event(shell::TrayHost& host, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::TrayHost& host, std::string_view id);
void on_tray_unread(shell::TrayIcon& icon, shell::TrayWindow* window, std::string_view payload);

}  // namespace quorvin::tray
