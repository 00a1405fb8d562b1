/*
 * Enumerates the capturable monitors and top-level windows of an X11 display. list_monitors walks
 * RandR's outputs and keeps each connected one whose CRTC has a non-zero size, or reports the
 * default screen as one monitor when RandR is absent; find_monitor lists again and matches by id.
 * list_windows takes the window manager's _NET_CLIENT_LIST when the root has one, and otherwise
 * walks the root's children topmost first, stepping down to the WM_STATE client under each frame.
 * describe_window then drops vanished, input-only, unmanaged override-redirect, dock and desktop
 * windows, and works out whether each remaining one is minimised.
 */
#include "x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

namespace capture_platform::x11 {
namespace {

// Lets unique_ptr free RandR replies with their own free function, so each early continue in
// list_monitors still releases what it fetched.
template <typename T, auto Free>
struct XDeleter {
  void operator()(T* p) const { Free(p); }
};
using ScreenResources =
    std::unique_ptr<XRRScreenResources, XDeleter<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, XDeleter<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, XDeleter<XRRCrtcInfo, XRRFreeCrtcInfo>>;

// ICCCM's IconicState, the value of WM_STATE's first field for an iconified window.
constexpr long kIconicState = 3;

// Only the extension's presence matters; the event and error bases are discarded.
bool has_randr(Display* display) {
  int event_base = 0;
  int error_base = 0;
  return XRRQueryExtension(display, &event_base, &error_base) != 0;
}

// Stands in for the whole screen: the id is the root window and x and y stay 0.
MonitorArea whole_screen(Display* display) {
  MonitorArea area;
  area.info.id = static_cast<std::uint32_t>(DefaultRootWindow(display));
  area.info.width = static_cast<std::uint32_t>(DisplayWidth(display, DefaultScreen(display)));
  area.info.height = static_cast<std::uint32_t>(DisplayHeight(display, DefaultScreen(display)));
  return area;
}

// WM_STATE's property type is the WM_STATE atom itself, so one atom serves as both property and
// type. An absent or empty property yields nothing, which find_client reads as "not a client".
std::optional<long> wm_state(const Connection& connection, Window window) {
  const Atom wm_state_atom = connection.atom("WM_STATE");
  auto values = read_cardinal_list(connection.display(), window, wm_state_atom, wm_state_atom);
  if (!values || values->empty()) {
    return std::nullopt;
  }
  return static_cast<long>(values->front());
}

// Below a frame of a window manager without EWMH, the client is the descendant with WM_STATE.
Window find_client(const Connection& connection, Window window, int depth) {
  // depth bounds the descent; at 0 the window is returned as it is. Example with depth 2: a frame
  // without WM_STATE, whose child is the client, yields that child.
  if (depth == 0 || wm_state(connection, window)) {
    return window;
  }
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  // If the tree cannot be read, the window itself stands as the client.
  if (XQueryTree(connection.display(), window, &root_return, &parent, &children, &count) == 0) {
    return window;
  }
  Window found = None;
  // XQueryTree lists children bottommost first, so counting down from the end tries the topmost
  // child first and stops at the first match. A child counts when the recursion moved to a
  // descendant or when the child itself has WM_STATE.
  for (unsigned int i = count; i-- > 0 && found == None;) {
    const Window candidate = find_client(connection, children[i], depth - 1);
    if (candidate != children[i] || wm_state(connection, candidate)) {
      found = candidate;
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  // When no descendant has WM_STATE, the frame itself is returned.
  return found != None ? found : window;
}

// _NET_WM_STATE holds a list of atoms; the window is hidden when that list contains
// _NET_WM_STATE_HIDDEN. No property means not hidden.
bool is_hidden_by_ewmh(const Connection& connection, Window window) {
  auto states =
      read_cardinal_list(connection.display(), window, connection.atom("_NET_WM_STATE"), XA_ATOM);
  const Atom hidden = connection.atom("_NET_WM_STATE_HIDDEN");
  return states && std::find(states->begin(), states->end(), hidden) != states->end();
}

// Panels and desktops are part of the desktop, not something to share.
bool is_desktop_furniture(const Connection& connection, Window window) {
  // A window without _NET_WM_WINDOW_TYPE is kept.
  auto types = read_cardinal_list(connection.display(), window,
                                  connection.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
  if (!types) {
    return false;
  }
  const Atom dock = connection.atom("_NET_WM_WINDOW_TYPE_DOCK");
  const Atom desktop = connection.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  return std::any_of(types->begin(), types->end(),
                     [&](unsigned long t) { return t == dock || t == desktop; });
}

std::optional<WindowInfo> describe_window(const Connection& connection, Window window,
                                          bool managed) {
  XWindowAttributes attributes{};
  {
    // The window can be destroyed between being listed and being queried; failed() flushes, so a
    // BadWindow from this request is caught here and never reaches the default handler.
    ErrorTrap trap(connection.display());
    const Status got = XGetWindowAttributes(connection.display(), window, &attributes);
    if (trap.failed() || got == 0) {
      return std::nullopt;  // gone since it was listed
    }
  }
  // InputOnly windows have no pixels to read. Override-redirect windows such as menus are dropped
  // only on the unmanaged path, because the manager's own list holds only clients.
  if (attributes.c_class != InputOutput || (!managed && attributes.override_redirect != 0)) {
    return std::nullopt;
  }
  if (is_desktop_furniture(connection, window)) {
    return std::nullopt;
  }
  WindowInfo info;
  info.id = static_cast<std::uint32_t>(window);
  info.title = window_title(connection, window);
  // Negative sizes are clamped to 0 before the cast to unsigned.
  info.width = static_cast<std::uint32_t>(std::max(attributes.width, 0));
  info.height = static_cast<std::uint32_t>(std::max(attributes.height, 0));
  const auto state = wm_state(connection, window);
  // Minimised means any of: EWMH hidden, WM_STATE iconic, or, for unmanaged windows only, not
  // viewable.
  info.minimised = is_hidden_by_ewmh(connection, window) || (state && *state == kIconicState) ||
                   (!managed && attributes.map_state != IsViewable);
  return info;
}

}  // namespace

Outcome<std::vector<MonitorArea>> list_monitors(const Connection& connection) {
  Display* display = connection.display();
  if (!has_randr(display)) {
    return Outcome<std::vector<MonitorArea>>::success({whole_screen(display)});
  }
  // Reads the server's current configuration rather than asking it to probe the outputs again.
  ScreenResources resources(XRRGetScreenResourcesCurrent(display, connection.root()));
  if (!resources) {
    return Outcome<std::vector<MonitorArea>>::failure("RandR gave no screen resources");
  }
  std::vector<MonitorArea> monitors;
  for (int i = 0; i < resources->noutput; ++i) {
    const RROutput output = resources->outputs[i];
    OutputInfo output_info(XRRGetOutputInfo(display, resources.get(), output));
    // Disconnected outputs and outputs without a CRTC show nothing and are skipped.
    if (!output_info || output_info->connection != RR_Connected || output_info->crtc == None) {
      continue;
    }
    CrtcInfo crtc(XRRGetCrtcInfo(display, resources.get(), output_info->crtc));
    if (!crtc || crtc->width == 0 || crtc->height == 0) {
      continue;
    }
    MonitorArea area;
    // The id is the RROutput, which find_monitor later matches against a fresh listing.
    area.info.id = static_cast<std::uint32_t>(output);
    // RandR's name is copied by its length, not read up to a terminator.
    area.info.name.assign(output_info->name, static_cast<std::size_t>(output_info->nameLen));
    area.info.width = crtc->width;
    area.info.height = crtc->height;
    area.x = crtc->x;
    area.y = crtc->y;
    monitors.push_back(std::move(area));
  }
  return Outcome<std::vector<MonitorArea>>::success(std::move(monitors));
}

// Lists every monitor again and returns the first whose id matches; a failed listing becomes "not
// found".
std::optional<MonitorArea> find_monitor(const Connection& connection, std::uint32_t id) {
  auto monitors = list_monitors(connection);
  if (!monitors) {
    return std::nullopt;
  }
  for (auto& monitor : monitors.value()) {
    if (monitor.info.id == id) {
      return monitor;
    }
  }
  return std::nullopt;
}

Outcome<std::vector<WindowInfo>> list_windows(const Connection& connection) {
  Display* display = connection.display();
  std::vector<WindowInfo> windows;
  // A client list that exists but is empty gives an empty success; the tree walk runs only when
  // the property is absent.
  if (auto clients = read_cardinal_list(display, connection.root(),
                                        connection.atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
    for (unsigned long client : *clients) {
      if (auto info = describe_window(connection, static_cast<Window>(client), true)) {
        windows.push_back(std::move(*info));
      }
    }
    return Outcome<std::vector<WindowInfo>>::success(std::move(windows));
  }

  // No window manager keeps a client list: the root's children, topmost first.
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, connection.root(), &root_return, &parent, &children, &count) == 0) {
    return Outcome<std::vector<WindowInfo>>::failure("cannot read the window tree");
  }
  // Copies the children so the Xlib array can be freed before the walk begins.
  std::vector<Window> tops(children, children + count);
  if (children != nullptr) {
    XFree(children);
  }
  // Reverse order turns XQueryTree's bottom-to-top list into topmost first. Depth 2 reaches a
  // client under a frame and under one more level of wrapper.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    const Window client = find_client(connection, *it, 2);
    if (auto info = describe_window(connection, client, false)) {
      windows.push_back(std::move(*info));
    }
  }
  return Outcome<std::vector<WindowInfo>>::success(std::move(windows));
}

}  // namespace capture_platform::x11
