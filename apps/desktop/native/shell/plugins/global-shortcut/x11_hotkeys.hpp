#pragma once

// System-wide shortcuts on X11: key grabs on the root window over a connection of our own, with
// a thread that waits for the grabbed keys and reports presses and releases. Lock keys
// (Caps Lock, Num Lock) do not matter; the key repeat of a held key is not reported.
// Thread-safe; handlers run on the hotkey thread and must not block.

#include <xcb/xcb.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "accelerator.hpp"

namespace quorvin::plugins::global_shortcut {

enum class KeyState { kPressed, kReleased };
using HotkeyHandler = std::function<void(KeyState)>;

class X11Hotkeys {
 public:
  // Connects to the display (nullptr: $DISPLAY). Null with error set when that fails.
  static std::unique_ptr<X11Hotkeys> open(const char* display, std::string& error);
  ~X11Hotkeys();
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // Fails when the text is no shortcut, when we hold it already, or when another program
  // holds the key. Gives an error text, or empty.
  std::string register_shortcut(const std::string& text, HotkeyHandler handler);
  // Gives an error text for an invalid text; a shortcut we do not hold is no error.
  std::string unregister_shortcut(const std::string& text);
  bool is_registered(const std::string& text);
  void unregister_all();

 private:
  X11Hotkeys(xcb_connection_t* conn, xcb_window_t root, int wake_read, int wake_write);
  void loop();
  void dispatch(const xcb_generic_event_t* event, xcb_generic_event_t* next);
  void ungrab(const Accelerator& acc);

  xcb_connection_t* conn_;
  xcb_window_t root_;
  int wake_read_;
  int wake_write_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<Accelerator, HotkeyHandler> handlers_;
  std::set<std::uint8_t> down_;  // keycodes whose press was reported and release was not
  std::thread thread_;
};

}  // namespace quorvin::plugins::global_shortcut
