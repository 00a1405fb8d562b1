/*
 * Builds the program's Qt tray host over the application's windows, events and cleanup, then runs
 * the program's tray set-up with it and passes on that set-up's result. The host lives in a
 * file-scope pointer that is reset on aboutToQuit.
 */
#include "tray_glue/tray_glue.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <memory>

#include "qt_tray_host.hpp"
#include "src/qt/qt_access.hpp"
#include "tray/tray_controller.hpp"

namespace shell {

namespace {
// The host must live as long as the tray and go before the application object does.
std::unique_ptr<quorvin::shell_tray::QtTrayHost> g_host;
}  // namespace

std::optional<std::string> run_tray_setup(AppHandle& app) {
  quorvin::shell_tray::QtTrayHostOptions options;
  options.find_window = [&app](std::string_view label) { return qt::widget_of(app, label); };
  options.listen = [&app](std::string_view event, std::function<void(std::string_view)> handler) {
    app.listen(std::string(event),
               [handler = std::move(handler)](const std::string& payload) { handler(payload); });
  };
  const auto& icon = app.context().default_window_icon;
  quorvin::tray::BadgeImage image{};
  // The default window icon becomes the tray's default only if it is exactly kBadgeSize square and
  // its RGBA byte count equals the badge image's size; otherwise default_icon stays unset.
  if (icon.width == quorvin::tray::kBadgeSize && icon.height == quorvin::tray::kBadgeSize &&
      icon.rgba.size() == image.size()) {
    std::copy(icon.rgba.begin(), icon.rgba.end(), image.begin());
    options.default_icon = image;
  }
  options.cleanup = [&app] { qt::run_cleanup(app); };
  g_host = std::make_unique<quorvin::shell_tray::QtTrayHost>(std::move(options));
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   [] { g_host.reset(); });
  return quorvin::tray::tray_setup(*g_host);
}

}  // namespace shell
