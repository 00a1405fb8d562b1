/*
 * Grabs keys on the root window through a private XCB connection and reports their presses and
 * releases from a background thread. open connects and makes a wake pipe, and the constructor
 * starts loop. register_shortcut, unregister_shortcut and is_registered change or read handlers_
 * under mutex_ from any thread. loop drains events and dispatch matches them to handlers_,
 * tracking held keys in down_. The destructor sets stop_, wakes the thread through the pipe and
 * joins it before releasing grabs and closing the connection.
 */
#include "x11_hotkeys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvin::plugins::global_shortcut {

namespace {

constexpr std::uint16_t kLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
// Each shortcut is grabbed once per combination of Caps Lock and Num Lock, so it still fires with
// either lock on.
constexpr std::uint16_t kLockVariants[] = {0, kLock, kNumLock, kLock | kNumLock};
// Only these bits take part in matching; dispatch masks the lock bits out of an event's state.
constexpr std::uint16_t kRelevant = kShift | kControl | kAlt | kSuper;
// The X error code for a grab that another client already holds, reported as "taken by another
// program".
constexpr std::uint8_t kBadAccess = 10;

}  // namespace

std::unique_ptr<X11Hotkeys> X11Hotkeys::open(const char* display, std::string& error) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(conn) != 0) {
    xcb_disconnect(conn);
    error = "global shortcuts need an X11 display, and none could be reached";
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Walks to the screen that xcb_connect chose, whose root window receives the grabs.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  int pipe_fds[2];
  // Non-blocking, so the destructor's wake-up write never waits.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    xcb_disconnect(conn);
    error = "cannot start the global shortcut thread";
    return nullptr;
  }
  return std::unique_ptr<X11Hotkeys>(new X11Hotkeys(conn, it.data->root, pipe_fds[0], pipe_fds[1]));
}

X11Hotkeys::X11Hotkeys(xcb_connection_t* conn, xcb_window_t root, int wake_read, int wake_write)
    : conn_(conn), root_(root), wake_read_(wake_read), wake_write_(wake_write) {
  thread_ = std::thread([this] { loop(); });
}

X11Hotkeys::~X11Hotkeys() {
  stop_ = true;
  const char c = 0;
  // Wakes poll at once. Without this write, the thread would still see stop_ within its 200 ms
  // timeout.
  [[maybe_unused]] const auto n = ::write(wake_write_, &c, 1);
  // Joined before ungrab and disconnect, so the thread no longer uses conn_ when the connection
  // closes.
  thread_.join();
  unregister_all();
  xcb_disconnect(conn_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::string X11Hotkeys::register_shortcut(const std::string& text, HotkeyHandler handler) {
  const ParsedAccelerator parsed = parse_accelerator(text);
  if (!parsed.accelerator) return parsed.error;
  const Accelerator acc = *parsed.accelerator;
  std::lock_guard lock(mutex_);
  if (handlers_.count(acc) != 0) return "shortcut " + text + " is already registered";
  std::string error;
  for (const std::uint16_t locks : kLockVariants) {
    const xcb_void_cookie_t cookie =
        xcb_grab_key_checked(conn_, 1, root_, static_cast<std::uint16_t>(acc.modifiers | locks),
                             acc.x_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // Each variant is checked on its own so a failure is reported with its cause; the loop stops
    // at the first one.
    if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
      error = e->error_code == kBadAccess
                  ? "shortcut " + text + " is already taken by another program"
                  : "cannot register shortcut " + text + " (X error " +
                        std::to_string(e->error_code) + ")";
      std::free(e);  // NOLINT(cppcoreguidelines-no-malloc): xcb allocates with malloc
      break;
    }
  }
  if (!error.empty()) {
    // Releases any variants that were grabbed before the failure.
    ungrab(acc);
    return error;
  }
  handlers_.emplace(acc, std::move(handler));
  return {};
}

void X11Hotkeys::ungrab(const Accelerator& acc) {
  for (const std::uint16_t locks : kLockVariants) {
    xcb_ungrab_key(conn_, acc.x_keycode, root_, static_cast<std::uint16_t>(acc.modifiers | locks));
  }
  xcb_flush(conn_);
}

std::string X11Hotkeys::unregister_shortcut(const std::string& text) {
  const ParsedAccelerator parsed = parse_accelerator(text);
  if (!parsed.accelerator) return parsed.error;
  std::lock_guard lock(mutex_);
  if (handlers_.erase(*parsed.accelerator) != 0) ungrab(*parsed.accelerator);
  return {};
}

bool X11Hotkeys::is_registered(const std::string& text) {
  const ParsedAccelerator parsed = parse_accelerator(text);
  if (!parsed.accelerator) return false;
  std::lock_guard lock(mutex_);
  return handlers_.count(*parsed.accelerator) != 0;
}

void X11Hotkeys::unregister_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [acc, handler] : handlers_) ungrab(acc);
  handlers_.clear();
}

void X11Hotkeys::loop() {
  const int xfd = xcb_get_file_descriptor(conn_);
  while (!stop_) {
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    // A poll error, such as an interrupt, just leads to another pass once stop_ is checked.
    if (::poll(fds, 2, 200) < 0) continue;
    if (xcb_connection_has_error(conn_) != 0) return;  // the display went away
    xcb_generic_event_t* event = xcb_poll_for_event(conn_);
    while (event != nullptr) {
      // A held key repeats as a release and a press with the same time stamp; look one ahead.
      xcb_generic_event_t* next = xcb_poll_for_event(conn_);
      dispatch(event, next);
      std::free(event);  // NOLINT(cppcoreguidelines-no-malloc)
      event = next;
    }
  }
}

void X11Hotkeys::dispatch(const xcb_generic_event_t* event, xcb_generic_event_t* next) {
  // Strips the high bit that X sets on events sent by another client, so those events match too.
  const std::uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
  const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
  HotkeyHandler handler;
  KeyState state = KeyState::kPressed;
  {
    std::lock_guard lock(mutex_);
    if (type == XCB_KEY_RELEASE) {
      if (next != nullptr && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* n = reinterpret_cast<const xcb_key_press_event_t*>(next);
        // Skipping the repeat's release leaves the key in down_, so the repeat's press is then
        // refused by the insert below. A held key therefore reports one press only.
        if (n->detail == key->detail && n->time == key->time) return;  // a repeat
      }
      if (down_.erase(key->detail) == 0) return;
      state = KeyState::kReleased;
      // The modifiers may have been let go first: match by key alone among ours.
      for (const auto& [acc, h] : handlers_) {
        if (acc.x_keycode == key->detail) handler = h;
      }
    } else {
      // Example: Ctrl+Shift+M with Num Lock on carries the Num Lock bit. Masking with kRelevant
      // leaves Control|Shift, which finds the grabbed accelerator.
      const Accelerator acc{static_cast<std::uint16_t>(key->state & kRelevant), key->detail};
      const auto it = handlers_.find(acc);
      if (it == handlers_.end() || !down_.insert(key->detail).second) return;
      handler = it->second;
    }
  }
  // Called outside the lock, so a handler may register or unregister shortcuts without deadlock.
  if (handler) handler(state);
}

}  // namespace quorvin::plugins::global_shortcut
