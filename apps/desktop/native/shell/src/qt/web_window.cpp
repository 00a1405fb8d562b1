#include "src/qt/web_window.hpp"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>

#include "shell/fatal.hpp"
#include "shell/start_trace.hpp"

namespace shell::qt {

namespace {

// The view borrows image.rgba without copying; each row is width * 4 bytes, so a 16 x 16 image has
// 64-byte rows. copy() detaches the result, so the returned image stays valid after the Image is
// freed.
QImage to_qimage(const Image& image) {
  QImage view(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
              static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  return view.copy();
}

// How long after a key or button press a page may still open one outside link.
constexpr qint64 kGestureLifetimeMs = 2000;

// With the start trace on, each document says when it first painted text or an image: a page
// can be loaded long before it shows anything, and shown before it has loaded.
constexpr char kPaintedMessage[] = "quorvin start trace: first contentful paint";
// The %1 is filled with kPaintedMessage by arg() in the AppPage constructor. With buffered set, a
// paint that happened before the observer existed is still reported. Disconnecting after the first
// match means each document logs the mark once.
constexpr char kPaintedScript[] = R"js(new PerformanceObserver((list, observer) => {
  if (list.getEntriesByName("first-contentful-paint").length === 0) return;
  observer.disconnect();
  console.info("%1");
}).observe({ type: "paint", buffered: true });
)js";

// The static clock starts on the first call and is never reset. Its values are only compared with
// one another, so the starting point does not matter.
qint64 monotonic_ms() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

}  // namespace

bool is_app_origin(const QUrl& url) {
  return url.scheme() == QLatin1String("app") && url.host() == QLatin1String("localhost") &&
         url.port() == -1;
}

// Other schemes return false without contacting the desktop. For the three allowed schemes, the
// result is whatever openUrl reports.
bool open_externally(const QUrl& url) {
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
      scheme == QLatin1String("mailto")) {
    return QDesktopServices::openUrl(url);
  }
  return false;
}

// Only presses count, not releases or moves. The filter always returns false, so the watched
// widget still receives every event.
bool GestureWatch::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::TouchBegin) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // window() climbs to the top-level widget, so a press on any child widget inside the view is
  // credited to that WebWindow's page.
  auto* view = widget != nullptr ? qobject_cast<WebWindow*>(widget->window()) : nullptr;
  if (view != nullptr) {
    if (auto* page = qobject_cast<AppPage*>(view->page())) page->note_user_gesture();
  }
  return false;
}

AppPage::AppPage(QWebEngineProfile* profile, bool console_to_stderr, QObject* parent)
    : QWebEnginePage(profile, parent), console_to_stderr_(console_to_stderr) {
  // createWindow gives no page, so the engine asks here: where the new window wanted to go.
  // Not opened, the new page's contents are dropped at once.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) {
            open_outside(request.requestedUrl(), request.isUserInitiated());
          });
  if (start_trace_enabled()) {
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
      start_mark(std::string(ok ? "page loaded: " : "page failed: ") + url().path().toStdString());
    });
    QWebEngineScript painted;
    painted.setName(QStringLiteral("quorvin-start-trace"));
    painted.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's own world, as the bare window's page observes its paint: a world of its own
    // would be one more script context to set up in each document the trace measures.
    painted.setWorldId(QWebEngineScript::MainWorld);
    painted.setRunsOnSubFrames(false);
    painted.setSourceCode(QString::fromLatin1(kPaintedScript).arg(QLatin1String(kPaintedMessage)));
    scripts().insert(painted);
  }
  if (!console_to_stderr_) return;
  // Test runs watch page loads on standard error.
  connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    (void)std::fprintf(stderr, "shell: page loaded ok=%d url=%s title=%s\n", ok ? 1 : 0,
                       url().toString().toUtf8().constData(), title().toUtf8().constData());
    (void)std::fflush(stderr);
  });
}

void AppPage::note_user_gesture() { gesture_at_ms_ = monotonic_ms(); }

// A value of -1 means no pending gesture. A successful take clears it, so one press opens at most
// one link. For example, with a press at 1000 ms, a request at 2500 ms passes (1500 <= 2000) and a
// second request right after it is refused. A first request at 3100 ms fails (2100 > 2000).
bool AppPage::take_user_gesture() {
  if (gesture_at_ms_ < 0 || monotonic_ms() - gesture_at_ms_ > kGestureLifetimeMs) return false;
  gesture_at_ms_ = -1;
  return true;
}

void AppPage::report(const char* what, const QUrl& url) const {
  // The URL is cut to 300 characters so that a long link cannot flood the test output.
  if (!console_to_stderr_) return;
  (void)std::fprintf(stderr, "shell: outside link %s: %s\n", what,
                     url.toString().left(300).toUtf8().constData());
  (void)std::fflush(stderr);
}

// The scheme is checked before the gesture so that a dropped link does not use up the user's
// press.
void AppPage::open_outside(const QUrl& url, bool user_initiated) {
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
      scheme != QLatin1String("mailto")) {
    report("dropped", url);
    return;
  }
  // The engine's own word and ours: a script may not borrow an earlier gesture.
  if (!user_initiated || !take_user_gesture()) {
    report("refused without a user action", url);
    return;
  }
  // The gesture has already been consumed at this point, even when the desktop fails to open the
  // link.
  report(open_externally(url) ? "opened" : "failed", url);
}

// Subframes may navigate anywhere; only main-frame navigations are restricted.
bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType /*type*/,
                                      bool is_main_frame) {
  if (!is_main_frame) return true;
  if (is_app_origin(url)) return true;
  // Whatever would take the main frame off the origin (a click, a script, a redirect, a meta
  // refresh) is an outside link instead.
  open_outside(url, true);
  return false;
}

// Returning no page means no new window ever hosts content. The newWindowRequested handler in the
// constructor decides whether the URL opens outside.
QWebEnginePage* AppPage::createWindow(WebWindowType /*type*/) { return nullptr; }

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
  if (start_trace_enabled() && message == QLatin1String(kPaintedMessage)) {
    start_mark("page painted: " + url().path().toStdString());
    return;
  }
  if (!console_to_stderr_) return;
  // Levels outside 0 to 2 are printed as info rather than indexing past the table.
  static constexpr const char* kLevels[] = {"info", "warning", "error"};
  const auto index = static_cast<int>(level);
  (void)std::fprintf(stderr, "page %s: %s (%s:%d)\n", kLevels[index < 0 || index > 2 ? 0 : index],
                     message.toUtf8().constData(), source.toUtf8().constData(), line);
  (void)std::fflush(stderr);
}

WebWindow::WebWindow(std::string label, QWidget* parent)
    : QWebEngineView(parent), label_(std::move(label)) {
  // The view is deleted once it closes, so anything still referring to it has to check whether it
  // is still there.
  setAttribute(Qt::WA_DeleteOnClose);
}

void WebWindow::add_event_handler(std::function<void(WindowEvent)> handler) {
  handlers_.push_back(std::move(handler));
}

void WebWindow::notify(WindowEvent event) {
  // Handlers may add handlers; iterate over a copy.
  const auto handlers = handlers_;
  // A handler added during this loop is not called for the current event, only for later ones.
  for (const auto& handler : handlers) handler(event);
}

void WebWindow::closeEvent(QCloseEvent* event) {
  // Handlers run before the close is accepted. The close is always accepted, so a handler cannot
  // stop it.
  notify(WindowEvent::kCloseRequested);
  event->accept();
}

void WebWindow::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  notify(WindowEvent::kMoved);
}

void WebWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  notify(WindowEvent::kResized);
}

void WebWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    // ActivationChange fires both when the window gains and when it loses activation, so the
    // current state decides which event is sent.
    notify(isActiveWindow() ? WindowEvent::kFocused : WindowEvent::kBlurred);
  }
}

void WebWindow::set_fixed_title(const QString& title) {
  title_ = title;
  setWindowTitle(title_);
}

void WebWindow::keep_title_over(QWebEnginePage* page) {
  // Connected after the view's own title handler, so it runs last.
  connect(page, &QWebEnginePage::titleChanged, this, [this] { setWindowTitle(title_); });
}

void WebWindow::set_base_icon(const Image& icon) {
  base_icon_ = icon;
  refresh_icon();
}

void WebWindow::set_badge(const std::optional<Image>& badge) {
  badge_ = badge;
  refresh_icon();
}

// With no base icon, the window icon is left as it is. A badge set earlier is kept and applied
// when a base icon arrives.
void WebWindow::refresh_icon() {
  if (!base_icon_ || base_icon_->empty()) return;
  QImage image = to_qimage(*base_icon_);
  if (badge_ && !badge_->empty()) {
    const QImage badge = to_qimage(*badge_);
    QPainter painter(&image);
    // The badge is scaled into the bottom-right square half the icon's width. On a 64 x 64 icon it
    // fills the rectangle at (32, 32) with size 32 x 32.
    const int size = image.width() / 2;
    painter.drawImage(QRect(image.width() - size, image.height() - size, size, size), badge);
  }
  setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

bool QtWindow::show() {
  SHELL_MAIN_THREAD("Window::show");
  if (!window_) return false;
  window_->show();
  return true;
}

bool QtWindow::hide() {
  SHELL_MAIN_THREAD("Window::hide");
  if (!window_) return false;
  window_->hide();
  return true;
}

bool QtWindow::unminimize() {
  SHELL_MAIN_THREAD("Window::unminimize");
  if (!window_) return false;
  // Only the minimized bit is cleared, so a window that was maximized or fullscreen returns to
  // that state.
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  return true;
}

bool QtWindow::set_focus() {
  SHELL_MAIN_THREAD("Window::set_focus");
  if (!window_) return false;
  window_->raise();
  window_->activateWindow();
  return true;
}

bool QtWindow::set_title(const std::string& title) {
  SHELL_MAIN_THREAD("Window::set_title");
  if (!window_) return false;
  window_->set_fixed_title(QString::fromStdString(title));
  return true;
}

bool QtWindow::set_icon(const Image& icon) {
  SHELL_MAIN_THREAD("Window::set_icon");
  // The pixel data must match the stated size exactly. A 32 x 32 icon needs 32 * 32 * 4 = 4096
  // bytes, and any other length is refused.
  if (!window_ || icon.empty() || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return false;
  }
  window_->set_base_icon(icon);
  return true;
}

bool QtWindow::set_overlay_icon(const std::optional<Image>& badge) {
  SHELL_MAIN_THREAD("Window::set_overlay_icon");
  if (!window_) return false;
  window_->set_badge(badge);
  return true;
}

bool QtWindow::set_size(int width, int height) {
  SHELL_MAIN_THREAD("Window::set_size");
  // Zero or negative sizes are refused rather than passed to resize().
  if (!window_ || width <= 0 || height <= 0) return false;
  window_->resize(width, height);
  return true;
}

bool QtWindow::set_position(int x, int y) {
  SHELL_MAIN_THREAD("Window::set_position");
  if (!window_) return false;
  window_->move(x, y);
  return true;
}

bool QtWindow::set_maximized(bool maximized) {
  SHELL_MAIN_THREAD("Window::set_maximized");
  if (!window_) return false;
  if (maximized) {
    window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
  } else {
    window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
  }
  return true;
}

bool QtWindow::set_fullscreen(bool fullscreen) {
  SHELL_MAIN_THREAD("Window::set_fullscreen");
  if (!window_) return false;
  if (fullscreen) {
    window_->setWindowState(window_->windowState() | Qt::WindowFullScreen);
  } else {
    window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
  }
  return true;
}

bool QtWindow::set_decorations(bool decorated) {
  SHELL_MAIN_THREAD("Window::set_decorations");
  if (!window_) return false;
  const bool was_visible = window_->isVisible();
  window_->setWindowFlag(Qt::FramelessWindowHint, !decorated);
  if (was_visible) window_->show();  // changing flags hides a window
  return true;
}

std::optional<bool> QtWindow::is_visible() const {
  SHELL_MAIN_THREAD("Window::is_visible");
  if (!window_) return std::nullopt;
  return window_->isVisible();
}

std::optional<bool> QtWindow::is_focused() const {
  SHELL_MAIN_THREAD("Window::is_focused");
  if (!window_) return std::nullopt;
  return window_->isActiveWindow();
}

std::optional<WindowGeometry> QtWindow::geometry() const {
  SHELL_MAIN_THREAD("Window::geometry");
  if (!window_) return std::nullopt;
  WindowGeometry g;
  // The position comes from the frame, which includes the decorations, while the size is the inner
  // client area.
  const QRect frame = window_->frameGeometry();
  const QSize inner = window_->size();
  g.x = frame.x();
  g.y = frame.y();
  g.width = inner.width();
  g.height = inner.height();
  const auto state = window_->windowState();
  g.maximized = (state & Qt::WindowMaximized) != 0;
  g.minimized = (state & Qt::WindowMinimized) != 0;
  g.fullscreen = (state & Qt::WindowFullScreen) != 0;
  g.visible = window_->isVisible();
  g.decorated = !window_->windowFlags().testFlag(Qt::FramelessWindowHint);
  return g;
}

void QtWindow::on_event(std::function<void(WindowEvent)> handler) {
  if (window_) window_->add_event_handler(std::move(handler));
}

}  // namespace shell::qt
