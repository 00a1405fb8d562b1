#pragma once

// Shortcut texts as the page writes them ("CommandOrControl+Shift+M", "Space", "F5", "Numpad1"):
// modifier names and one key name joined by "+". Keys are physical positions (the page's
// KeyboardEvent.code names), mapped to evdev scan codes; X key codes are those plus 8.
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::plugins::global_shortcut {

// X11 modifier bits.
enum Modifier : std::uint16_t {
  kShift = 1 << 0,
  kControl = 1 << 2,
  kAlt = 1 << 3,
  kSuper = 1 << 6,
};

struct Accelerator {
  std::uint16_t modifiers = 0;
  std::uint8_t x_keycode = 0;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
  friend bool operator<(const Accelerator& a, const Accelerator& b) {
    return a.modifiers != b.modifiers ? a.modifiers < b.modifiers : a.x_keycode < b.x_keycode;
  }
};

struct ParsedAccelerator {
  std::optional<Accelerator> accelerator;
  std::string error;
};

// Names are case-insensitive. A modifier-only shortcut ("ControlLeft", "Shift") and unknown
// names are refused: grabbing a bare modifier would take it from every other program.
ParsedAccelerator parse_accelerator(std::string_view text);

}  // namespace quorvin::plugins::global_shortcut
