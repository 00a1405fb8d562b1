#pragma once

// The tray on Qt: a QSystemTrayIcon (a StatusNotifierItem on a D-Bus session, XEmbed without
// one) and window operations on the application's widgets, behind the toolkit-free tray
// interface. Qt asks for a tray host once per process and keeps the answer, so the icon is
// created only once a host (org.kde.StatusNotifierWatcher) is on the bus, or at once when there
// is no session bus. On Linux the unread badge goes into the window's icon.

#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/tray.hpp"

namespace shell::qt {

struct QtTrayHostOptions {
  // Main thread. The top-level widget of the window with that label, or null.
  std::function<QWidget*(std::string_view label)> find_window;
  // Registers a listener for a page event; the handler may run on any thread.
  std::function<void(std::string_view event, std::function<void(std::string_view)> handler)> listen;
  // The application's default window icon, when it has one.
  std::optional<Image> default_icon;
  // The shell's clean-up before exit; then the process ends with the code.
  std::function<void()> cleanup;
};

// Lives as long as the application (the tray's handlers refer to it). Main thread.
class QtTrayHost : public TrayHost {
 public:
  explicit QtTrayHost(QtTrayHostOptions options);
  ~QtTrayHost() override;

  std::shared_ptr<TrayWindow> find_window(std::string_view label) override;
  bool has_default_icon() override;
  std::shared_ptr<TrayIcon> create_tray_icon(TrayIconSettings settings,
                                             std::string& error) override;
  void listen(std::string_view event, std::function<void(std::string_view)> handler) override;
  bool request_exit(int code) override;
  [[noreturn]] void cleanup_and_exit(int code) override;

  // The icon as Qt shows it once created (null before a host is known). For tests.
  [[nodiscard]] QObject* qt_icon() const;

 private:
  class Icon;
  QtTrayHostOptions options_;
  QIcon base_icon_;
  std::shared_ptr<Icon> icon_;
};

// Runs f on the GUI thread: at once when called there, else queued.
void run_on_gui_thread(std::function<void()> f);

}  // namespace shell::qt
