/*
 * Checks parse_accelerator against a table of shortcut texts: accepted ones with their expected
 * modifiers and X key code, and refused ones.
 */
#include "accelerator.hpp"

#include <gtest/gtest.h>

namespace gs = quorvin::plugins::global_shortcut;

namespace {

TEST(Accelerator, MapsThePagesShortcutTextsToKeysAndModifiers) {
  struct Case {
    const char* text;
    std::uint16_t modifiers;
    int keycode;  // X key code; 0: refused
  };
  // Different spellings of one key ("X", "x", "KeyX") give one key code. "Ctrl++" takes the last
  // "+" as the key. Modifier-only texts, unknown names, empty parts and two keys are refused.
  const Case cases[] = {
      {"X", 0, 53},
      {"x", 0, 53},
      {"KeyX", 0, 53},
      {"5", 0, 14},
      {"Digit0", 0, 19},
      {"Space", 0, 65},
      {"F5", 0, 71},
      {"F12", 0, 96},
      {"F24", 0, 202},
      {"Numpad1", 0, 87},
      {"NumpadAdd", 0, 86},
      {"ArrowUp", 0, 111},
      {"Minus", 0, 20},
      {"CommandOrControl+Shift+M", gs::kControl | gs::kShift, 58},
      {"Ctrl+Alt+Q", gs::kControl | gs::kAlt, 24},
      {"shift+super+Enter", gs::kShift | gs::kSuper, 36},
      {"Ctrl++", gs::kControl, 21},
      {"ControlLeft", 0, 0},
      {"Shift", 0, 0},
      {"Ctrl+Shift", 0, 0},
      {"A+B", 0, 0},
      {"Hyper+A", 0, 0},
      {"", 0, 0},
      {"Ctrl+", 0, 0},
      {"+A", 0, 0},
      {"MediaPlayPause", 0, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = gs::parse_accelerator(c.text);
    // A refusal must both leave the accelerator empty and give a reason.
    if (c.keycode == 0) {
      EXPECT_FALSE(parsed.accelerator.has_value()) << c.text;
      EXPECT_FALSE(parsed.error.empty()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.accelerator.has_value()) << c.text << ": " << parsed.error;
    EXPECT_EQ(parsed.accelerator->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed.accelerator->x_keycode, c.keycode) << c.text;
  }
}

}  // namespace
