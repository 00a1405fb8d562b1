/*
 * Reads and writes the label-to-WindowState map as a JSON object and turns one state into a
 * RestorePlan for the given flags. Loading goes field by field: a value with the wrong type or out
 * of range leaves that field at its default. A whole entry is dropped only when it is not an
 * object or its width or height ends up at 0 or below.
 */
#include "window_state.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "fs_operations.hpp"

namespace quorvin::plugins::window_state {

using nlohmann::json;

namespace {

// Sizes and coordinates must lie strictly between -100000 and 100000. Otherwise the field keeps
// its default.
constexpr int kMaxExtent = 100000;

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates out;
  std::ifstream in(file);
  if (!in) return out;
  // Parsing without exceptions: broken JSON gives a discarded value, which is not an object, so
  // the result is empty.
  const json doc = json::parse(in, nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& item : doc.items()) {
    const json& v = item.value();
    const std::string& label = item.key();
    if (!v.is_object()) continue;
    WindowState s;
    const auto num = [&v](const char* key, int& into) {
      if (v.contains(key) && v[key].is_number_integer()) {
        // Reading as long long lets a huge integer be compared before it is narrowed to int. For
        // example, 10000000 fails the test and width stays 0.
        const auto n = v[key].get<long long>();
        if (n > -kMaxExtent && n < kMaxExtent) into = static_cast<int>(n);
      }
    };
    const auto flag = [&v](const char* key, bool& into) {
      if (v.contains(key) && v[key].is_boolean()) into = v[key].get<bool>();
    };
    num("width", s.width);
    num("height", s.height);
    num("x", s.x);
    num("y", s.y);
    flag("maximized", s.maximized);
    flag("visible", s.visible);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    // Width and height default to 0, so an entry without either one is dropped here as well.
    if (s.width <= 0 || s.height <= 0) continue;
    out.emplace(label, s);
  }
  return out;
}

std::string save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  json doc = json::object();
  for (const auto& [label, s] : states) {
    doc[label] = {{"width", s.width},
                  {"height", s.height},
                  {"x", s.x},
                  {"y", s.y},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  }
  std::error_code ec;
  // The parent folder is created first. If that fails, the error text names the folder.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return "cannot create " + file.parent_path().string() + ": " + ec.message();
  const std::string text = doc.dump(2);
  return fs::write_atomically(file, shell::Bytes(text.begin(), text.end()));
}

// Each part depends only on its own flag. kVisible is never consulted and show is always set.
RestorePlan plan_restore(const WindowState& saved, std::uint32_t flags) {
  RestorePlan plan;
  if ((flags & kSize) != 0) plan.size = std::make_pair(saved.width, saved.height);
  if ((flags & kPosition) != 0) plan.position = std::make_pair(saved.x, saved.y);
  // Maximized needs both the flag and the saved state. For example, kSize alone gives false even
  // for a window saved maximized.
  plan.maximized = (flags & kMaximized) != 0 && saved.maximized;
  plan.fullscreen = (flags & kFullscreen) != 0 && saved.fullscreen;
  if ((flags & kDecorations) != 0) plan.decorated = saved.decorated;
  plan.show = true;
  return plan;
}

}  // namespace quorvin::plugins::window_state
