// The screen platform on X11: RandR monitors read from the root window through shared memory,
// and windows read from their composite pixmaps, so covered windows still show their content.

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>

#include "capture_platform/screen_platform.hpp"
#include "x11_connection.hpp"
#include "x11_desktop.hpp"
#include "x11_grabber.hpp"

namespace capture_platform {
namespace {

using x11::Connection;
using x11::ErrorTrap;

class MonitorCapturer final : public SourceCapturer {
 public:
  // connection_ is declared before grabber_, so it is already moved in when grabber_ takes its
  // display.
  MonitorCapturer(Connection connection, std::uint32_t id)
      : connection_(std::move(connection)), grabber_(connection_.display()), id_(id) {}

  Outcome<RgbaImage> capture() override {
    // Looked up every time: the monitor may have changed mode or gone.
    auto monitor = x11::find_monitor(connection_, id_);
    if (!monitor) {
      return Outcome<RgbaImage>::failure("the monitor is gone");
    }
    Display* display = connection_.display();
    // The root is read with the default screen's visual and depth, at the monitor's offset within
    // the root.
    const int screen = DefaultScreen(display);
    return grabber_.grab(connection_.root(), DefaultVisual(display, screen),
                         DefaultDepth(display, screen),
                         {monitor->x, monitor->y, monitor->info.width, monitor->info.height});
  }

 private:
  Connection connection_;
  x11::Grabber grabber_;
  std::uint32_t id_;
};

class WindowCapturer final : public SourceCapturer {
 public:
  // Checks for Composite once. For streaming it also redirects the window here, so a covered
  // window still has complete pixels on every capture.
  WindowCapturer(Connection connection, Window window, CaptureUse use)
      : connection_(std::move(connection)),
        grabber_(connection_.display()),
        window_(window),
        use_(use) {
    int event_base = 0;
    int error_base = 0;
    Display* display = connection_.display();
    composite_ = XCompositeQueryExtension(display, &event_base, &error_base) != 0;
    if (composite_ && use_ == CaptureUse::stream) {
      // Redirected for the capturer's whole life: the window repaints into its own pixmap
      // from now on, so covered parts are complete from its next paint.
      ErrorTrap trap(display);
      XCompositeRedirectWindow(display, window_, CompositeRedirectAutomatic);
      // If the redirect fails, redirected_ stays false and capture reads the window directly.
      redirected_ = !trap.failed();
      if (redirected_) {
        request_repaint();
      }
    }
  }

  WindowCapturer(const WindowCapturer&) = delete;
  WindowCapturer& operator=(const WindowCapturer&) = delete;

  // The window may already be gone; the trap swallows the resulting error. Members are destroyed
  // after this body, grabber_ before connection_, so the grabber still has its display when it
  // detaches.
  ~WindowCapturer() override {
    if (redirected_) {
      ErrorTrap trap(connection_.display());
      XCompositeUnredirectWindow(connection_.display(), window_, CompositeRedirectAutomatic);
    }
  }

  Outcome<RgbaImage> capture() override {
    Display* display = connection_.display();
    // Attributes are read on every capture because size, visual and depth can change between
    // frames.
    XWindowAttributes attributes{};
    {
      ErrorTrap trap(display);
      if (XGetWindowAttributes(display, window_, &attributes) == 0 || trap.failed()) {
        return Outcome<RgbaImage>::failure("the window is gone");
      }
    }
    if (attributes.map_state != IsViewable) {
      return Outcome<RgbaImage>::failure("the window is not shown");
    }
    // The area always starts at 0,0 and covers the window's current size; read_pixmap shifts it
    // past the border.
    const x11::GrabArea area{0, 0, static_cast<unsigned int>(std::max(attributes.width, 0)),
                             static_cast<unsigned int>(std::max(attributes.height, 0))};
    if (use_ == CaptureUse::preview) {
      // What the screen shows now; a window partly off screen cannot be read that way, so it
      // is redirected for this one read instead.
      auto direct = grabber_.grab(window_, attributes.visual, attributes.depth, area);
      // A successful direct read is returned; without Composite, a failed one is returned as it
      // is.
      if (direct || !composite_) {
        return direct;
      }
      return read_redirected_once(attributes, area);
    }
    // Streaming without a redirect reads what the screen shows now, so covered parts come out as
    // whatever covers them.
    if (!redirected_) {
      return grabber_.grab(window_, attributes.visual, attributes.depth, area);
    }
    return read_pixmap(attributes, area);
  }

 private:
  // Redirects, asks for a repaint, reads the pixmap, then undoes the redirect whatever the read
  // returned. An error from the unredirect is trapped and ignored.
  Outcome<RgbaImage> read_redirected_once(const XWindowAttributes& attributes, x11::GrabArea area) {
    Display* display = connection_.display();
    {
      ErrorTrap trap(display);
      XCompositeRedirectWindow(display, window_, CompositeRedirectAutomatic);
      if (trap.failed()) {
        return Outcome<RgbaImage>::failure("cannot redirect the window: " + trap.message());
      }
    }
    request_repaint();
    auto image = read_pixmap(attributes, area);
    ErrorTrap trap(display);
    XCompositeUnredirectWindow(display, window_, CompositeRedirectAutomatic);
    return image;
  }

  // A freshly redirected window starts with an empty pixmap; an exposure makes its owner
  // paint into it (a window that never animates would otherwise stay blank).
  void request_repaint() {
    // A width and height of 0 mean the whole window; True makes the server send Expose events.
    ErrorTrap trap(connection_.display());
    XClearArea(connection_.display(), window_, 0, 0, 0, 0, True);
  }

  Outcome<RgbaImage> read_pixmap(const XWindowAttributes& attributes, x11::GrabArea area) {
    Display* display = connection_.display();
    Pixmap pixmap = None;
    {
      ErrorTrap trap(display);
      // Each call names a new pixmap, which is freed below once the grab is done.
      pixmap = XCompositeNameWindowPixmap(display, window_);
      if (trap.failed()) {
        return Outcome<RgbaImage>::failure("cannot name the window's pixmap: " + trap.message());
      }
    }
    // The pixmap includes the border; the image starts inside it.
    const int border = attributes.border_width;
    auto image = grabber_.grab(pixmap, attributes.visual, attributes.depth,
                               {border, border, area.width, area.height});
    // The pixmap is freed whether the grab succeeded or not.
    XFreePixmap(display, pixmap);
    return image;
  }

  // Each capturer owns its own connection, used by one worker.
  Connection connection_;
  x11::Grabber grabber_;
  Window window_;
  CaptureUse use_;
  bool composite_ = false;
  bool redirected_ = false;
};

// Each call opens a new connection. monitors and windows close theirs when they return, and
// open_capturer hands its connection to the capturer it builds.
class X11ScreenPlatform final : public ScreenPlatform {
 public:
  Outcome<std::vector<MonitorInfo>> monitors() override {
    auto connection = Connection::open();
    if (!connection) {
      return Outcome<std::vector<MonitorInfo>>::failure(connection.error());
    }
    auto areas = x11::list_monitors(connection.value());
    if (!areas) {
      return Outcome<std::vector<MonitorInfo>>::failure(areas.error());
    }
    std::vector<MonitorInfo> out;
    out.reserve(areas.value().size());
    for (auto& area : areas.value()) {
      out.push_back(std::move(area.info));
    }
    return Outcome<std::vector<MonitorInfo>>::success(std::move(out));
  }

  Outcome<std::vector<WindowInfo>> windows() override {
    auto connection = Connection::open();
    if (!connection) {
      return Outcome<std::vector<WindowInfo>>::failure(connection.error());
    }
    return x11::list_windows(connection.value());
  }

  Outcome<std::unique_ptr<SourceCapturer>> open_capturer(SourceKind kind, std::uint32_t id,
                                                         CaptureUse use) override {
    using Result = Outcome<std::unique_ptr<SourceCapturer>>;
    auto connection = Connection::open();
    if (!connection) {
      return Result::failure(connection.error());
    }
    if (kind == SourceKind::monitor) {
      // The id is checked against the current listing so that a bad id fails here rather than on
      // the first capture.
      if (!x11::find_monitor(connection.value(), id)) {
        return Result::failure("no monitor " + std::to_string(id));
      }
      return Result::success(std::make_unique<MonitorCapturer>(std::move(connection.value()), id));
    }
    auto windows = x11::list_windows(connection.value());
    if (!windows) {
      return Result::failure(windows.error());
    }
    // Only ids that list_windows would report can be opened, so desktop windows, docks and
    // input-only windows are refused.
    const bool known = std::any_of(windows.value().begin(), windows.value().end(),
                                   [id](const WindowInfo& w) { return w.id == id; });
    if (!known) {
      return Result::failure("no window " + std::to_string(id));
    }
    return Result::success(std::make_unique<WindowCapturer>(std::move(connection.value()),
                                                            static_cast<Window>(id), use));
  }
};

}  // namespace

std::shared_ptr<ScreenPlatform> system_screen_platform() {
  // A function-local static is built once, on first call, and then shared by every caller.
  static const auto platform = std::make_shared<X11ScreenPlatform>();
  return platform;
}

}  // namespace capture_platform
