#pragma once

// Monitors through RandR and top-level windows through EWMH (or the window tree when no
// window manager keeps a client list), over one connection.

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "capture_platform/screen_platform.hpp"
#include "x11_connection.hpp"

namespace capture_platform::x11 {

struct MonitorArea {
  MonitorInfo info;
  int x = 0;
  int y = 0;
};

// Every connected output that drives a CRTC, in RandR's order; the whole screen as one monitor
// when RandR is missing.
Outcome<std::vector<MonitorArea>> list_monitors(const Connection& connection);
std::optional<MonitorArea> find_monitor(const Connection& connection, std::uint32_t id);

Outcome<std::vector<WindowInfo>> list_windows(const Connection& connection);

}  // namespace capture_platform::x11
