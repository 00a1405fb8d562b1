#include "tray/tray_controller.hpp"

namespace quorvin::tray {

std::vector<shell::TrayMenuEntry> tray_menu() {
  return {{"tray-show",
           "\xC3\x96"
           "ffnen",
           true,
           {}},
          {"tray-hide", "Ausblenden", true, {}},
          {{}, {}, true, {}},
          {"tray-quit", "Beenden", true, {}}};
}

void on_tray_unread(shell::TrayIcon& icon, shell::TrayWindow* window, std::string_view payload) {
  const auto count = parse_tray_unread_payload(payload);
  if (!count) return;
  icon.set_tooltip(tray_tooltip(*count));
  if (window == nullptr) return;
  if (*count > 0) {
    const BadgeImage badge = build_badge_image();
    window->set_overlay_icon(shell::Image{kBadgeSize, kBadgeSize, {badge.begin(), badge.end()}});
  } else {
    window->set_overlay_icon(std::nullopt);
  }
}

void on_tray_icon_event(shell::TrayHost& host, const shell::TrayIconEvent& event) {
  if (event.kind != shell::TrayIconEventKind::kClick ||
      event.button != shell::TrayMouseButton::kLeft || event.state != shell::TrayButtonState::kUp) {
    return;
  }
  const auto window = host.find_window(kMainWindow);
  if (!window) return;
  if (window->is_visible().value_or(false)) {
    window->hide();
  } else {
    window->show();
    window->set_focus();
  }
}

void on_tray_menu_event(shell::TrayHost& host, std::string_view id) {
  if (id == "tray-show") {
    if (const auto w = host.find_window(kMainWindow)) {
      w->show();
      w->unminimize();
      w->set_focus();
    }
  } else if (id == "tray-hide") {
    if (const auto w = host.find_window(kMainWindow)) w->hide();
  } else if (id == "tray-quit") {
    if (!host.request_exit(0)) host.cleanup_and_exit(0);
  }
}

std::optional<std::string> tray_setup(shell::TrayHost& host) {
  shell::TrayIconSettings settings;
  settings.id = std::string(kTrayId);
  settings.tooltip = "Quorvin";
  settings.has_icon = host.has_default_icon();
  settings.menu_on_left_click = false;
  settings.menu = tray_menu();
  settings.on_menu = [&host](std::string_view id) { on_tray_menu_event(host, id); };
  settings.on_icon = [&host](const shell::TrayIconEvent& e) { on_tray_icon_event(host, e); };
  std::string error;
  std::shared_ptr<shell::TrayIcon> icon = host.create_tray_icon(std::move(settings), error);
  if (!icon) return error.empty() ? std::string("cannot create the tray icon") : error;
  // The window as it is now; when there is none the badge stays off for the process's life.
  std::shared_ptr<shell::TrayWindow> window = host.find_window(kMainWindow);
  host.listen(kUnreadEvent, [icon, window](std::string_view payload) {
    on_tray_unread(*icon, window.get(), payload);
  });
  return std::nullopt;
}

}  // namespace quorvin::tray
