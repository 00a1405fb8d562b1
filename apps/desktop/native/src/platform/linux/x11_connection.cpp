/*
 * Wraps an Xlib display connection and sends X protocol errors to a thread-local ErrorTrap instead
 * of Xlib's default handler, which ends the process. Connection::open installs the handler once
 * per process, puts it back if another handler replaced it, and retries the display open. A trap
 * syncs when it starts, in failed() and when it ends, so errors count only for requests made
 * inside it; traps nest through outer_. The property readers and window_title wrap each request in
 * a trap and free every Xlib allocation they receive.
 */
#include "x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "capture_platform/stderr_line.hpp"

namespace capture_platform::x11 {
namespace {

constexpr int kOpenAttempts = 3;
constexpr std::chrono::milliseconds kOpenRetryDelay(50);

// The innermost trap on this thread; each trap links to the one it replaced through outer_.
thread_local ErrorTrap* active_trap = nullptr;
std::once_flag xlib_setup;
XErrorHandler xlib_default_handler = nullptr;
// A handler another part of the program installed (a toolkit), which keeps its errors.
std::atomic<XErrorHandler> earlier_handler{nullptr};

// Puts our handler in place again if someone replaced it, keeping theirs for their errors.
void install_error_handler() {
  const XErrorHandler previous = XSetErrorHandler(record_error);
  // Our own handler, Xlib's default and null are not kept, so record_error does not forward to
  // itself or to the handler that ends the process.
  if (previous != record_error && previous != xlib_default_handler && previous != nullptr) {
    earlier_handler.store(previous);
  }
}

}  // namespace

// An error on a trapped display only records its code; other errors go to a kept toolkit handler,
// or else become a line on standard error.
int record_error(Display* display, XErrorEvent* event) {
  if (active_trap != nullptr && active_trap->display_ == display) {
    // Only the first code is kept; e.g. two failed requests inside one trap leave the code of the
    // earlier one.
    if (active_trap->first_error_code_ == 0) {
      active_trap->first_error_code_ = event->error_code;
    }
    return 0;
  }
  if (const XErrorHandler earlier = earlier_handler.load()) {
    return earlier(display, event);
  }
  // An error outside any trap (another library's connection, or an unchecked request of ours):
  // report it and carry on instead of ending the process.
  std::array<char, 256> text{};
  XGetErrorText(display, event->error_code, text.data(), static_cast<int>(text.size()));
  print_stderr_line(std::string("X error: ") + text.data() + " (request " +
                    std::to_string(event->request_code) + ")");
  return 0;
}

Outcome<Connection> Connection::open() {
  // Once per process: XInitThreads, then setting a null handler restores Xlib's default, so the
  // second call returns the default's address for later comparison.
  std::call_once(xlib_setup, [] {
    XInitThreads();
    // Xlib's own handler ends the process; it is never called on.
    const XErrorHandler before = XSetErrorHandler(nullptr);
    xlib_default_handler = XSetErrorHandler(record_error);
    if (before != xlib_default_handler) {
      earlier_handler.store(before);
    }
  });
  // Runs on every open, in case a toolkit installed its own handler after the first open.
  install_error_handler();
  // A server that just lost its last client resets and refuses connections for a moment.
  Display* display = nullptr;
  // Three tries, 50 ms apart, so a display that stays unreachable fails after about 100 ms of
  // waiting.
  for (int attempt = 0; attempt < kOpenAttempts && display == nullptr; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(kOpenRetryDelay);
    }
    display = XOpenDisplay(nullptr);
  }
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe): read only
    return Outcome<Connection>::failure(std::string("cannot open X display \"") +
                                        (name != nullptr ? name : "") + "\"");
  }
  return Outcome<Connection>::success(Connection(display));
}

Connection::Connection(Connection&& other) noexcept : display_(other.display_) {
  other.display_ = nullptr;
}

// Closes the display it held before taking over the other's; the moved-from object is left null
// and closes nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
    display_ = other.display_;
    other.display_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

Window Connection::root() const { return DefaultRootWindow(display_); }

Atom Connection::atom(const char* name) const { return XInternAtom(display_, name, False); }

// Becomes the thread's innermost trap; the destructor restores outer_, so traps must end in
// reverse order, as scoped objects do.
ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(active_trap) {
  XSync(display_, False);  // errors of earlier requests are not ours
  active_trap = this;
}

ErrorTrap::~ErrorTrap() {
  // Syncs before stepping down, so errors of this trap's requests arrive while it is still active.
  XSync(display_, False);
  active_trap = outer_;
}

// Syncs so every request sent so far has been answered and its errors recorded before the code is
// read.
bool ErrorTrap::failed() {
  XSync(display_, False);
  return first_error_code_ != 0;
}

std::string ErrorTrap::message() const {
  std::array<char, 256> text{};
  XGetErrorText(display_, first_error_code_, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// Reads up to 1 << 20 32-bit items of a property of the given type; returns null on an X error, on
// a missing property, or on any other type or format.
std::optional<std::vector<unsigned long>> read_cardinal_list(Display* display, Window window,
                                                             Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, window, property, 0, 1L << 20, False, type,
                                        &actual_type, &actual_format, &count, &remaining, &data);
  const bool failed = trap.failed();
  if (status != Success || failed || actual_type != type || actual_format != 32) {
    if (data != nullptr) {
      XFree(data);
    }
    return std::nullopt;
  }
  // Xlib hands 32-bit properties out as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> out(values, values + count);
  XFree(data);
  return out;
}

// Reads up to 1 << 16 32-bit units, i.e. 262,144 bytes, of a UTF8_STRING property; a longer value
// comes back cut to that length.
std::optional<std::string> read_utf8_property(Display* display, Window window, Atom property) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, window, property, 0, 1L << 16, False, utf8,
                                        &actual_type, &actual_format, &count, &remaining, &data);
  const bool failed = trap.failed();
  std::optional<std::string> out;
  if (status == Success && !failed && actual_type == utf8 && actual_format == 8 &&
      data != nullptr) {
    out.emplace(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return out;
}

// Prefers the UTF-8 _NET_WM_NAME. Otherwise it converts WM_NAME to UTF-8, or falls back to its raw
// bytes when conversion fails, and returns empty on an error or when neither is set.
std::string window_title(const Connection& connection, Window window) {
  Display* display = connection.display();
  if (auto name = read_utf8_property(display, window, connection.atom("_NET_WM_NAME"))) {
    return *name;
  }
  XTextProperty property{};
  ErrorTrap trap(display);
  const Status got = XGetWMName(display, window, &property);
  if (trap.failed() || got == 0 || property.value == nullptr) {
    return {};
  }
  std::string title;
  char** list = nullptr;
  int count = 0;
  // ">= Success" also accepts a partial conversion, where some characters had no UTF-8 form; only
  // the first list entry is used.
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0 &&
      list != nullptr) {
    title = list[0];
  } else {
    title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
  }
  if (list != nullptr) {
    XFreeStringList(list);
  }
  XFree(property.value);
  return title;
}

}  // namespace capture_platform::x11
