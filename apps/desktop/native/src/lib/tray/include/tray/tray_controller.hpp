#pragma once

// The tray: its menu, the left-click toggle and the unread listener, written against a small
// platform interface so the behaviour is the same (and testable) whatever draws the icon.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/tray_unread.hpp"

namespace quorvin::tray {

// The window operations the tray needs. Each gives false when it failed; failures are ignored
// by the callers. Thread: the shell carries the calls to the main thread.
class TrayWindow {
 public:
  virtual ~TrayWindow() = default;
  // Nothing when the query failed. A minimised window counts as visible.
  virtual std::optional<bool> is_visible() = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  // The taskbar badge: an RGBA image, or nothing to remove it.
  virtual bool set_overlay_icon(const std::optional<BadgeImage>& image) = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Any thread.
  virtual bool set_tooltip(const std::string& text) = 0;
};

struct MenuEntry {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  std::string accelerator;  // empty: none
  [[nodiscard]] bool is_separator() const { return id.empty(); }
};

enum class IconEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kUp, kDown };

struct IconEvent {
  IconEventKind kind;
  MouseButton button;
  ButtonState state;
};

struct TrayIconSettings {
  std::string id;
  std::string tooltip;
  bool has_icon = false;
  bool menu_on_left_click = false;
  std::vector<MenuEntry> menu;
  std::function<void(std::string_view)> on_menu;  // main thread
  std::function<void(const IconEvent&)> on_icon;  // main thread
};

// What the application offers the tray.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Main thread. The window with that label, or null.
  virtual std::shared_ptr<TrayWindow> find_window(std::string_view label) = 0;
  virtual bool has_default_icon() = 0;
  // Main thread. The icon, or null with error set.
  virtual std::shared_ptr<TrayIcon> create_tray_icon(TrayIconSettings settings,
                                                     std::string& error) = 0;
  // The handler runs on a worker thread with the payload as JSON text.
  virtual void listen(std::string_view event, std::function<void(std::string_view)> handler) = 0;
  // Asks the event loop to end with the code; false when the request could not be delivered.
  virtual bool request_exit(int code) = 0;
  // Runs the shell's clean-up and ends the process at once.
  [[noreturn]] virtual void cleanup_and_exit(int code) = 0;
};

inline constexpr std::string_view kTrayId = "quorvin-tray";
inline constexpr std::string_view kUnreadEvent = "tray-unread-update";
inline constexpr std::string_view kMainWindow = "main";

// The four menu entries: Öffnen, Ausblenden, a separator, Beenden.
std::vector<MenuEntry> tray_menu();

// Builds the icon with its menu and registers the unread listener. Gives the first error.
// Main thread, once.
std::optional<std::string> tray_setup(TrayHost& host);

// The handlers, exposed for the platform layer and the tests.
void on_tray_icon_event(TrayHost& host, const IconEvent& event);
void on_tray_menu_event(TrayHost& host, std::string_view id);
void on_tray_unread(TrayIcon& icon, TrayWindow* window, std::string_view payload);

}  // namespace quorvin::tray
