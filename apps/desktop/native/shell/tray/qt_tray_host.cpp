/*
 * Puts the tray on Qt. It wraps application widgets as tray windows, whose changes are queued to
 * the GUI thread. It builds a tray icon with a context menu that is shown once a
 * StatusNotifierWatcher is on the D-Bus session bus, or at once without a session bus. Windows
 * hold a QPointer and the icon queues work on its own context object, so work that arrives after
 * the widget or icon is gone is dropped. Exit either asks the event loop to quit or runs clean-up
 * and ends the process immediately.
 */
#include "qt_tray_host.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusServiceWatcher>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <cstdlib>

#include "shell/fatal.hpp"

namespace shell::qt {

namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";

// A malformed image gives a null icon. QImage wraps the bytes without owning them, with a stride
// of width*4, so copy() detaches the pixels before the Image can go away.
QIcon icon_from(const Image& rgba) {
  if (!rgba.well_formed()) return {};
  const QImage image(rgba.rgba.data(), static_cast<int>(rgba.width), static_cast<int>(rgba.height),
                     static_cast<qsizetype>(rgba.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

// Each operation returns false once the widget is destroyed. Otherwise it queues the change on the
// GUI thread and returns true without waiting for it.
class Window : public TrayWindow {
 public:
  Window(QWidget* w, QIcon base, std::optional<Image> base_rgba)
      : widget_(w), base_(std::move(base)), base_rgba_(std::move(base_rgba)) {}

  // Unlike the other operations, this reads at once on the calling thread.
  std::optional<bool> is_visible() override {
    if (!widget_) return std::nullopt;
    return widget_->isVisible();
  }
  bool show() override {
    return post([](QWidget& w) { w.show(); });
  }
  bool hide() override {
    return post([](QWidget& w) { w.hide(); });
  }
  bool unminimize() override {
    // Clears only the minimized bit, keeping any maximized or fullscreen state.
    return post([](QWidget& w) { w.setWindowState(w.windowState() & ~Qt::WindowMinimized); });
  }
  bool set_focus() override {
    return post([](QWidget& w) {
      w.raise();
      w.activateWindow();
    });
  }
  bool set_overlay_icon(const std::optional<Image>& badge) override {
    // No taskbar overlay on Linux: the badge goes into the window icon's corner.
    QIcon icon = base_;
    // Without a badge, or without default pixels to draw on, the window gets the plain base icon.
    if (badge && base_rgba_) icon = icon_from(compose_badge(*base_rgba_, *badge));
    return post([icon](QWidget& w) { w.setWindowIcon(icon); });
  }

 private:
  template <typename F>
  bool post(F f) {
    if (!widget_) return false;
    // The QPointer is captured so that a widget destroyed between posting and running is skipped.
    QPointer<QWidget> target = widget_;
    run_on_gui_thread([target, f] {
      if (target) f(*target);
    });
    return true;
  }

  QPointer<QWidget> widget_;
  QIcon base_;
  std::optional<Image> base_rgba_;
};

}  // namespace

// Does nothing when no application exists. On any other thread, f is queued on the application
// object and runs later in its event loop.
void run_on_gui_thread(std::function<void()> f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (QThread::currentThread() == app->thread()) {
    f();
  } else {
    QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
  }
}

// The tray icon; the Qt icon appears once a tray host is known.
class QtTrayHost::Icon : public TrayIcon {
 public:
  // Builds the menu, then creates the tray icon now or waits for the watcher to register. tooltip_
  // keeps the latest text, so a late create() still shows it.
  Icon(TrayIconSettings settings, QIcon icon)
      : settings_(std::move(settings)),
        icon_(std::move(icon)),
        tooltip_(settings_.tooltip),
        context_(std::make_unique<QObject>()) {
    // Qt objects must go before the application object does, whoever holds this icon then.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, context_.get(),
                     [this] {
                       // The tray goes before the menu it uses as its context menu.
                       tray_.reset();
                       watcher_.reset();
                       menu_.reset();
                     });
    menu_ = std::make_unique<QMenu>();
    for (const TrayMenuEntry& entry : settings_.menu) {
      if (entry.is_separator()) {
        menu_->addSeparator();
        continue;
      }
      QAction* action = menu_->addAction(QString::fromStdString(entry.label));
      action->setEnabled(entry.enabled);
      action->setObjectName(QString::fromStdString(entry.id));
      const std::string id = entry.id;
      // The action is a child of the menu, which this icon owns, so the captured this outlives the
      // connection.
      QObject::connect(action, &QAction::triggered, [this, id] {
        if (settings_.on_menu) settings_.on_menu(id);
      });
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Create at once when there is no bus or the watcher is already registered; otherwise wait for
    // it to register.
    if (!bus.isConnected() || bus.interface()->isServiceRegistered(kWatcherService)) {
      create();
    } else {
      watcher_ = std::make_unique<QDBusServiceWatcher>(kWatcherService, bus,
                                                       QDBusServiceWatcher::WatchForRegistration);
      QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered,
                       [this](const QString&) { create(); });
    }
  }

  bool set_tooltip(const std::string& text) override {
    const QString t = QString::fromStdString(text);
    // Queued on this icon's own context: dropped, not run, once the icon is gone.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, t] {
          tooltip_ = t.toStdString();
          if (tray_) tray_->setToolTip(t);
        },
        QThread::currentThread() == context_->thread() ? Qt::DirectConnection
                                                       : Qt::QueuedConnection);
    return true;
  }

  [[nodiscard]] QSystemTrayIcon* qt() const { return tray_.get(); }

 private:
  void create() {
    // A second registration signal must not make a second tray icon.
    if (tray_) return;
    tray_ = std::make_unique<QSystemTrayIcon>();
    if (settings_.has_icon) tray_->setIcon(icon_);
    tray_->setToolTip(QString::fromStdString(tooltip_));
    tray_->setContextMenu(menu_.get());  // opened by the right button only
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       // Without a handler, activations are ignored. Reasons not listed here are
                       // dropped, and each mapped event reports the button as up.
                       if (!settings_.on_icon) return;
                       using K = TrayIconEventKind;
                       using B = TrayMouseButton;
                       const auto up = TrayButtonState::kUp;
                       switch (reason) {
                         case QSystemTrayIcon::Trigger:
                           settings_.on_icon({K::kClick, B::kLeft, up});
                           break;
                         case QSystemTrayIcon::DoubleClick:
                           settings_.on_icon({K::kDoubleClick, B::kLeft, up});
                           break;
                         case QSystemTrayIcon::MiddleClick:
                           settings_.on_icon({K::kClick, B::kMiddle, up});
                           break;
                         case QSystemTrayIcon::Context:
                           settings_.on_icon({K::kClick, B::kRight, up});
                           break;
                         default:
                           break;
                       }
                     });
    tray_->show();
  }

  TrayIconSettings settings_;
  QIcon icon_;
  std::string tooltip_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

QtTrayHost::QtTrayHost(QtTrayHostOptions options) : options_(std::move(options)) {
  // A malformed default icon leaves base_icon_ null, but the pixels are still handed to windows.
  if (options_.default_icon) base_icon_ = icon_from(*options_.default_icon);
}

QtTrayHost::~QtTrayHost() = default;

std::shared_ptr<TrayWindow> QtTrayHost::find_window(std::string_view label) {
  SHELL_MAIN_THREAD("TrayHost::find_window");
  // With no callback, no window is ever found.
  QWidget* w = options_.find_window ? options_.find_window(label) : nullptr;
  if (w == nullptr) return nullptr;
  // Each call makes a new Window around the widget, holding its own copy of the base icon pixels
  // for badges.
  return std::make_shared<Window>(w, base_icon_, options_.default_icon);
}

bool QtTrayHost::has_default_icon() { return options_.default_icon.has_value(); }

std::shared_ptr<TrayIcon> QtTrayHost::create_tray_icon(TrayIconSettings settings,
                                                       std::string& error) {
  SHELL_MAIN_THREAD("TrayHost::create_tray_icon");
  if (QCoreApplication::instance() == nullptr) {
    error = "the tray needs the application to exist";
    return nullptr;
  }
  // Replaces any icon held from an earlier call; qt_icon() then reports the new one.
  icon_ = std::make_shared<Icon>(std::move(settings), base_icon_);
  return icon_;
}

void QtTrayHost::listen(std::string_view event, std::function<void(std::string_view)> handler) {
  if (options_.listen) options_.listen(event, std::move(handler));
}

bool QtTrayHost::request_exit(int code) {
  if (QCoreApplication::instance() == nullptr) return false;
  // The loop ends once the current handler returns.
  run_on_gui_thread([code] { QCoreApplication::exit(code); });
  return true;
}

void QtTrayHost::cleanup_and_exit(int code) {
  SHELL_MAIN_THREAD("TrayHost::cleanup_and_exit");
  if (options_.cleanup) options_.cleanup();
  // _Exit skips atexit handlers and static destructors, so the cleanup callback is the only
  // clean-up that runs.
  std::_Exit(code);
}

// Null before any icon is created, and until its tray host appears.
QObject* QtTrayHost::qt_icon() const { return icon_ ? icon_->qt() : nullptr; }

}  // namespace shell::qt
