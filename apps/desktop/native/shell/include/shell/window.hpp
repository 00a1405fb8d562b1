#pragma once

// A window of the application, found by label through AppHandle::window. Every member runs on
// the main thread only (post other work there with AppHandle::run_on_main_thread). A handle
// outlives its window safely: once the window has closed, every call fails (false / nothing).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/image.hpp"

namespace shell {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;   // logical pixels, inner size
  int height = 0;  // logical pixels, inner size
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
};

enum class WindowEvent {
  kFocused,
  kBlurred,
  kMoved,
  kResized,
  kCloseRequested,  // before the window closes; the geometry can still be read
  kDestroyed,
};

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  [[nodiscard]] virtual std::string label() const = 0;

  // Each gives false when the window has gone or the request failed.
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool set_title(const std::string& title) = 0;
  virtual bool set_icon(const Image& icon) = 0;
  // A small badge drawn over the window icon (the taskbar overlay elsewhere); nothing removes it.
  virtual bool set_overlay_icon(const std::optional<Image>& badge) = 0;
  virtual bool set_size(int width, int height) = 0;
  virtual bool set_position(int x, int y) = 0;
  virtual bool set_maximized(bool maximized) = 0;
  virtual bool set_fullscreen(bool fullscreen) = 0;
  virtual bool set_decorations(bool decorated) = 0;

  // Nothing when the window has gone. A minimised window counts as visible.
  [[nodiscard]] virtual std::optional<bool> is_visible() const = 0;
  [[nodiscard]] virtual std::optional<bool> is_focused() const = 0;
  [[nodiscard]] virtual std::optional<WindowGeometry> geometry() const = 0;

  // The handler runs on the main thread for every later event of this window.
  virtual void on_event(std::function<void(WindowEvent)> handler) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace shell
