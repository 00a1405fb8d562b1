#pragma once

// The tray icon with its menu, and the window operations the tray needs, behind a small
// toolkit-free interface: the program writes its tray behaviour against it, the shell draws it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/image.hpp"

namespace shell {

class AppHandle;

// A window as the tray sees it. Each gives false when it failed. Main thread.
class TrayWindow {
 public:
  TrayWindow() = default;
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;
  virtual ~TrayWindow() = default;

  // Nothing when the query failed. A minimised window counts as visible.
  virtual std::optional<bool> is_visible() = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  // The taskbar badge: an RGBA image, or nothing to remove it.
  virtual bool set_overlay_icon(const std::optional<Image>& badge) = 0;
};

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  virtual ~TrayIcon() = default;

  // Any thread.
  virtual bool set_tooltip(const std::string& text) = 0;
};

struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  std::string accelerator;  // empty: none
  [[nodiscard]] bool is_separator() const { return id.empty(); }
};

enum class TrayIconEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class TrayMouseButton { kLeft, kRight, kMiddle };
enum class TrayButtonState { kUp, kDown };

struct TrayIconEvent {
  TrayIconEventKind kind;
  TrayMouseButton button;
  TrayButtonState state;
};

struct TrayIconSettings {
  std::string id;
  std::string tooltip;
  bool has_icon = false;
  bool menu_on_left_click = false;
  std::vector<TrayMenuEntry> menu;
  std::function<void(std::string_view id)> on_menu;   // main thread
  std::function<void(const TrayIconEvent&)> on_icon;  // main thread
};

// What the application offers the tray.
class TrayHost {
 public:
  TrayHost() = default;
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  virtual ~TrayHost() = default;

  // Main thread. The window with that label, or null.
  virtual std::shared_ptr<TrayWindow> find_window(std::string_view label) = 0;
  // Any thread. Whether the application has a default window icon for the tray to show.
  virtual bool has_default_icon() = 0;
  // Main thread. The icon, or null with error set.
  virtual std::shared_ptr<TrayIcon> create_tray_icon(TrayIconSettings settings,
                                                     std::string& error) = 0;
  // Any thread. The handler gets the event's payload as JSON text.
  virtual void listen(std::string_view event, std::function<void(std::string_view)> handler) = 0;
  // Any thread. Asks the event loop to end with the code; false when that cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Main thread. Runs the shell's clean-up and ends the process at once.
  [[noreturn]] virtual void cleanup_and_exit(int code) = 0;
};

// Main thread, from the set-up hook. The tray host of this application; it lives until the
// event loop ends.
TrayHost& tray_host(AppHandle& app);

}  // namespace shell
