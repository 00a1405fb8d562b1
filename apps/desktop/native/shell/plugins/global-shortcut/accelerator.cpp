/*
 * Parses a shortcut string such as Ctrl+Shift+M into a set of modifier bits and one key code. The
 * text is split at '+', and each part is lowered, then tried first as a modifier name and then as
 * a key. key_code handles single letters and digits by keyboard-row arithmetic and looks up every
 * other name in kNamedKeys.
 */
#include "accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvin::plugins::global_shortcut {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Key name (lower case) -> evdev scan code.
constexpr std::array<std::pair<std::string_view, int>, 79> kNamedKeys{{
    {"escape", 1},
    {"esc", 1},
    {"minus", 12},
    {"equal", 13},
    {"backspace", 14},
    {"tab", 15},
    {"bracketleft", 26},
    {"bracketright", 27},
    {"enter", 28},
    {"return", 28},
    {"semicolon", 39},
    {"quote", 40},
    {"backquote", 41},
    {"backslash", 43},
    {"comma", 51},
    {"period", 52},
    {"slash", 53},
    {"numpadmultiply", 55},
    {"space", 57},
    {"capslock", 58},
    {"numlock", 69},
    {"scrolllock", 70},
    {"numpad7", 71},
    {"numpad8", 72},
    {"numpad9", 73},
    {"numpadsubtract", 74},
    {"numpad4", 75},
    {"numpad5", 76},
    {"numpad6", 77},
    {"numpadadd", 78},
    {"numpad1", 79},
    {"numpad2", 80},
    {"numpad3", 81},
    {"numpad0", 82},
    {"numpaddecimal", 83},
    {"intlbackslash", 86},
    {"numpadenter", 96},
    {"numpaddivide", 98},
    {"printscreen", 99},
    {"home", 102},
    {"arrowup", 103},
    {"up", 103},
    {"pageup", 104},
    {"arrowleft", 105},
    {"left", 105},
    {"arrowright", 106},
    {"right", 106},
    {"end", 107},
    {"arrowdown", 108},
    {"down", 108},
    {"pagedown", 109},
    {"insert", 110},
    {"delete", 111},
    {"pause", 119},
    {"f1", 59},
    {"f2", 60},
    {"f3", 61},
    {"f4", 62},
    {"f5", 63},
    {"f6", 64},
    {"f7", 65},
    {"f8", 66},
    {"f9", 67},
    {"f10", 68},
    {"f11", 87},
    {"f12", 88},
    {"f13", 183},
    {"f14", 184},
    {"f15", 185},
    {"f16", 186},
    {"f17", 187},
    {"f18", 188},
    {"f19", 189},
    {"f20", 190},
    {"f21", 191},
    {"f22", 192},
    {"f23", 193},
    {"f24", 194},
    {"plus", 13},
}};

// Letters in evdev order of the keyboard rows.
constexpr std::string_view kLetterCodes = "qwertyuiop";  // 16..25
constexpr std::string_view kHomeRow = "asdfghjkl";       // 30..38
constexpr std::string_view kBottomRow = "zxcvbnm";       // 44..50

// Single characters map by their row position: 5 gives 2+4=6, q gives 16, and m is index 6 of the
// bottom row, so 44+6=50. Other characters fall through to the prefix checks and the table.
std::optional<int> key_code(const std::string& name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= '1' && c <= '9') return 2 + (c - '1');
    if (c == '0') return 11;
    if (const auto i = kLetterCodes.find(c); i != std::string_view::npos)
      return 16 + static_cast<int>(i);
    if (const auto i = kHomeRow.find(c); i != std::string_view::npos)
      return 30 + static_cast<int>(i);
    if (const auto i = kBottomRow.find(c); i != std::string_view::npos)
      return 44 + static_cast<int>(i);
  }
  // The page's codes with their prefix ("KeyM", "Digit5") are accepted too.
  if (name.size() == 4 && name.rfind("key", 0) == 0) return key_code(name.substr(3));
  if (name.size() == 6 && name.rfind("digit", 0) == 0) return key_code(name.substr(5));
  for (const auto& [n, code] : kNamedKeys) {
    if (n == name) return code;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> modifier(const std::string& name) {
  if (name == "commandorcontrol" || name == "cmdorctrl" || name == "control" || name == "ctrl") {
    return kControl;
  }
  if (name == "shift") return kShift;
  if (name == "alt" || name == "option") return kAlt;
  if (name == "super" || name == "meta" || name == "command" || name == "cmd") return kSuper;
  return std::nullopt;
}

}  // namespace

// Modifiers are ORed together, so repeating one is harmless. A second key, an unknown part, an
// empty part or no key at all is an error.
ParsedAccelerator parse_accelerator(std::string_view text) {
  if (text.empty()) return {std::nullopt, "empty shortcut"};
  Accelerator acc;
  bool have_key = false;
  std::size_t start = 0;
  // start can equal text.size() after a trailing '+', so the empty last part is still examined and
  // rejected.
  while (start <= text.size()) {
    auto end = text.find('+', start);
    // In Ctrl++ the second '+' starts the last part, so that part runs to the end and reads as +,
    // then as plus. A lone trailing '+', as in Ctrl+, leaves an empty part instead.
    if (end == start && start + 1 == text.size()) end = std::string_view::npos;  // "Ctrl++"
    const std::string part = lower(text.substr(start, end - start));
    if (part.empty()) return {std::nullopt, "invalid shortcut " + std::string(text)};
    if (const auto m = modifier(part)) {
      acc.modifiers |= *m;
    } else if (const auto code = key_code(part == "+" ? "plus" : part)) {
      if (have_key) return {std::nullopt, "shortcut " + std::string(text) + " names two keys"};
      have_key = true;
      // The stored code is the table code plus 8: m gives 50 and is stored as 58. The largest
      // table code, 194, gives 202, which fits in uint8_t.
      acc.x_keycode = static_cast<std::uint8_t>(*code + 8);
    } else {
      return {std::nullopt, "unsupported key " + std::string(text.substr(start, end - start)) +
                                " in shortcut " + std::string(text)};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!have_key) return {std::nullopt, "shortcut " + std::string(text) + " names no key"};
  return {acc, {}};
}

}  // namespace quorvin::plugins::global_shortcut
