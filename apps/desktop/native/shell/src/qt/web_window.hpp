#pragma once

// One top-level window holding the web view of an application page, its page (navigation kept
// on the application origin) and the toolkit-free Window handle over it. Main thread.

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.hpp"

namespace shell::qt {

// Keeps the main frame on the application origin. Outside links (main-frame navigations away,
// new windows) go to the system browser, but only after a user's action on the page, at most one
// per action: a page's script alone opens nothing. New windows are never created.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, bool console_to_stderr, QObject* parent);

  // Main thread. The user pressed a key or a button on this page's view.
  void note_user_gesture();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  // True at most once per gesture, and only shortly after it.
  bool take_user_gesture();
  void open_outside(const QUrl& url, bool user_initiated);
  void report(const char* what, const QUrl& url) const;

  bool console_to_stderr_;
  qint64 gesture_at_ms_ = -1;  // monotonic; -1: none left to use
};

// Watches the input events of the whole application and tells the page of the window they
// belong to. Main thread.
class GestureWatch final : public QObject {
  Q_OBJECT
 public:
  explicit GestureWatch(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

bool is_app_origin(const QUrl& url);
// Opens http(s) and mailto links in the system's browser; refuses other schemes. Gives whether
// it opened.
bool open_externally(const QUrl& url);

class WebWindow : public QWebEngineView {
  Q_OBJECT
 public:
  WebWindow(std::string label, QWidget* parent = nullptr);

  [[nodiscard]] const std::string& label() const { return label_; }
  void add_event_handler(std::function<void(WindowEvent)> handler);
  void set_base_icon(const Image& icon);
  void set_badge(const std::optional<Image>& badge);
  // The window's title; the page's own title never replaces it.
  void set_fixed_title(const QString& title);
  // Call after setPage: keeps the fixed title over the page's title changes.
  void keep_title_over(QWebEnginePage* page);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void notify(WindowEvent event);
  void refresh_icon();

  std::string label_;
  std::vector<std::function<void(WindowEvent)>> handlers_;
  std::optional<Image> base_icon_;
  std::optional<Image> badge_;
  QString title_;
};

class QtWindow final : public Window {
 public:
  explicit QtWindow(WebWindow* window) : window_(window), label_(window->label()) {}

  [[nodiscard]] std::string label() const override { return label_; }
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool set_focus() override;
  bool set_title(const std::string& title) override;
  bool set_icon(const Image& icon) override;
  bool set_overlay_icon(const std::optional<Image>& badge) override;
  bool set_size(int width, int height) override;
  bool set_position(int x, int y) override;
  bool set_maximized(bool maximized) override;
  bool set_fullscreen(bool fullscreen) override;
  bool set_decorations(bool decorated) override;
  [[nodiscard]] std::optional<bool> is_visible() const override;
  [[nodiscard]] std::optional<bool> is_focused() const override;
  [[nodiscard]] std::optional<WindowGeometry> geometry() const override;
  void on_event(std::function<void(WindowEvent)> handler) override;

 private:
  QPointer<WebWindow> window_;
  std::string label_;
};

}  // namespace shell::qt
