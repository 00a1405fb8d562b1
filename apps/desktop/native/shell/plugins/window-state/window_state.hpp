#pragma once

// The saved geometry of the application's windows: ".window-state.json" in the application's
// config folder, one entry per window label. Pure data and file handling; any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvin::plugins::window_state {

inline constexpr const char* kStateFileName = ".window-state.json";

enum StateFlags : std::uint32_t {
  kSize = 1 << 0,
  kPosition = 1 << 1,
  kMaximized = 1 << 2,
  kVisible = 1 << 3,
  kDecorations = 1 << 4,
  kFullscreen = 1 << 5,
  kAllFlags = 0x3f,
};

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

// A missing, unreadable or damaged file gives no states (the windows open as configured);
// entries with impossible sizes are dropped.
WindowStates load_window_states(const std::filesystem::path& file);
// Atomic replace. Gives an error text, or empty on success.
std::string save_window_states(const std::filesystem::path& file, const WindowStates& states);

// What to apply to a window being created.
struct RestorePlan {
  std::optional<std::pair<int, int>> size;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
  bool fullscreen = false;
  std::optional<bool> decorated;
  // Always true: a window saved while hidden (from the tray) still opens, or the program would
  // start with nothing but a tray icon.
  bool show = true;
};

RestorePlan plan_restore(const WindowState& saved, std::uint32_t flags);

}  // namespace quorvin::plugins::window_state
