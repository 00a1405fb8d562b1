/*
 * Builds the shell's single tray host on first use and hands the same one back on every later
 * call. Window lookup, event listening, cleanup and the default icon (only when well formed) all
 * come from the application. The host is dropped on the application's aboutToQuit, so it goes
 * before the application object does.
 */
#include <QCoreApplication>
#include <memory>

#include "qt_tray_host.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "src/qt/qt_access.hpp"

namespace shell {

namespace {
// The host must live as long as the tray and go before the application object does.
std::unique_ptr<qt::QtTrayHost> g_host;
}  // namespace

TrayHost& tray_host(AppHandle& app) {
  SHELL_MAIN_THREAD("tray_host");
  // A second call ignores its app and returns the host built over the first one.
  if (g_host) return *g_host;
  qt::QtTrayHostOptions options;
  options.find_window = [&app](std::string_view label) { return qt::widget_of(app, label); };
  options.listen = [&app](std::string_view event, std::function<void(std::string_view)> handler) {
    app.listen(std::string(event),
               [handler = std::move(handler)](const std::string& payload) { handler(payload); });
  };
  if (app.context().default_window_icon.well_formed()) {
    options.default_icon = app.context().default_window_icon;
  }
  options.cleanup = [&app] { qt::run_cleanup(app); };
  g_host = std::make_unique<qt::QtTrayHost>(std::move(options));
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   [] { g_host.reset(); });
  return *g_host;
}

}  // namespace shell
