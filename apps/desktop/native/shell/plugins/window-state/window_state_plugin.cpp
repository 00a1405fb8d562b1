/*
 * Loads the saved states once at setup and applies a window's entry when that window is created.
 * The plugin keeps states_ current from the window's events and writes the whole file on each
 * close request and again at exit. states_ is one in-memory map keyed by window label and shared
 * by every window, so each write stores every window seen so far.
 */
#include "window_state_plugin.hpp"

#include <shell/app.hpp>

#include "window_state.hpp"

namespace quorvin::plugins {

namespace {

namespace ws = window_state;

class WindowStatePlugin : public shell::Plugin {
 public:
  [[nodiscard]] std::string name() const override { return "window-state"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    // The state file lives in the app's config folder. A missing or damaged file just means no
    // window has an entry.
    file_ = app.app_config_dir() / ws::kStateFileName;
    states_ = ws::load_window_states(file_);
    return std::nullopt;
  }

  void window_created(shell::AppHandle& app, shell::Window& window) override {
    const std::string label = window.label();
    if (const auto it = states_.find(label); it != states_.end()) {
      // Steps are applied in the order decorations, size, position, maximize, fullscreen, show.
      // Only the parts the plan holds are applied.
      const ws::RestorePlan plan = ws::plan_restore(it->second, ws::kAllFlags);
      if (plan.decorated) window.set_decorations(*plan.decorated);
      if (plan.size) window.set_size(plan.size->first, plan.size->second);
      if (plan.position) window.set_position(plan.position->first, plan.position->second);
      if (plan.maximized) window.set_maximized(true);
      if (plan.fullscreen) window.set_fullscreen(true);
      // plan.show is always true, so any window with a saved entry is shown even if it was saved
      // hidden.
      if (plan.show) window.show();
    }
    // A shared handle, not the reference: it stays valid (and answers nothing) once the
    // window is gone.
    shell::WindowPtr handle = app.window(label);
    // A window with no handle under its label is restored but its changes are not tracked.
    if (!handle) return;
    // Destroyed is ignored. Every other event reads the geometry again, and a close request also
    // writes the file.
    window.on_event([this, label, handle](shell::WindowEvent e) {
      if (e == shell::WindowEvent::kDestroyed) return;
      remember(label, *handle);
      if (e == shell::WindowEvent::kCloseRequested) ws::save_window_states(file_, states_);
    });
  }

  // The plugin has no commands, so every name gets the not-found error.
  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    call.reply(
        shell::CommandResult::error("Command plugin:window-state|" + call.name() + " not found"));
  }

  // Every open window is read one last time before the final write.
  void exit(shell::AppHandle& app) override {
    for (const auto& w : app.windows()) remember(w->label(), *w);
    ws::save_window_states(file_, states_);
  }

 private:
  // When geometry gives nothing, states_ is left untouched. Otherwise operator[] creates an entry
  // for a label not seen before.
  void remember(const std::string& label, const shell::Window& window) {
    const auto g = window.geometry();
    if (!g) return;
    ws::WindowState& s = states_[label];
    // A maximised or full-screen window keeps the size it returns to.
    if (!g->maximized && !g->fullscreen && g->width > 0 && g->height > 0) {
      s.width = g->width;
      s.height = g->height;
      s.x = g->x;
      s.y = g->y;
    }
    // The state flags are copied on every call, whatever the window's size.
    s.maximized = g->maximized;
    s.fullscreen = g->fullscreen;
    s.decorated = g->decorated;
    s.visible = g->visible;
  }

  std::filesystem::path file_;
  ws::WindowStates states_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_window_state_plugin() {
  return std::make_unique<WindowStatePlugin>();
}

}  // namespace quorvin::plugins
