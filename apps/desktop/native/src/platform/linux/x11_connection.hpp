#pragma once

// One private Xlib connection per user (a command body or a capture worker), with a way to
// find out whether the requests since a mark failed. Xlib's default error handler ends the
// process, which a vanished window must never do.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_platform/outcome.hpp"

namespace capture_platform::x11 {

class Connection {
 public:
  // Opens $DISPLAY; a failure names the display.
  static Outcome<Connection> open();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] Display* display() const { return display_; }
  [[nodiscard]] Window root() const;
  [[nodiscard]] Atom atom(const char* name) const;

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
};

int record_error(Display* display, XErrorEvent* event);

// Collects X errors raised by requests of this thread while it is alive. failed() flushes the
// connection first, so every earlier request has been answered.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap();

  bool failed();
  // The first error's text, e.g. "BadWindow (invalid Window parameter)".
  [[nodiscard]] std::string message() const;

 private:
  Display* display_;
  ErrorTrap* outer_;
  int first_error_code_ = 0;
  friend int record_error(Display*, XErrorEvent*);
};

// Property readers; nothing when the property is absent or of another type.
std::optional<std::vector<unsigned long>> read_cardinal_list(Display* display, Window window,
                                                             Atom property, Atom type);
std::optional<std::string> read_utf8_property(Display* display, Window window, Atom property);

// _NET_WM_NAME, else WM_NAME converted to UTF-8; empty when the window has neither.
std::string window_title(const Connection& connection, Window window);

}  // namespace capture_platform::x11
