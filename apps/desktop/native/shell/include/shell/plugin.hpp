#pragma once

// A shell plugin: a named group of page commands ("plugin:<name>|<command>") with hooks into
// the application's life. Registered on the AppBuilder; the shell owns it from then on.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/call.hpp"
#include "shell/window.hpp"

namespace shell {

class AppHandle;

class Plugin {
 public:
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  virtual ~Plugin() = default;

  // Any thread. The name in command keys; lower case, digits and "-" only.
  [[nodiscard]] virtual std::string name() const = 0;

  // Any thread, before the window exists. A script run at document start in the main frame of
  // the application's pages (after the page bridge), or nothing.
  [[nodiscard]] virtual std::optional<std::string> page_init_script() const { return {}; }

  // Main thread, once, in registration order, after the event loop is ready and before the
  // windows exist. An error text ends start with a fatal error.
  virtual std::optional<std::string> setup(AppHandle& app) {
    (void)app;
    return {};
  }

  // Main thread. A window was created (not shown yet when its settings say it starts hidden).
  virtual void window_created(AppHandle& app, Window& window) {
    (void)app;
    (void)window;
  }

  // Main thread. A call "plugin:<name>|<command>" from a page; call.name() is <command>. Must
  // answer exactly once, now or later from any thread; an unknown command answers an error.
  virtual void handle(AppHandle& app, const CommandCall& call) = 0;

  // Main thread. A document of a window's page has gone (the page reloaded or went elsewhere, or
  // its window closed): whatever its calls left open should be closed now. Calls it made earlier
  // may still be on their way and arrive later; they should leave nothing open either.
  virtual void page_gone(AppHandle& app, const std::string& window_label, std::uint64_t document) {
    (void)app;
    (void)window_label;
    (void)document;
  }

  // Main thread, once, when the event loop has ended, in reverse registration order. The windows
  // have closed; nothing here may wait for the page.
  virtual void exit(AppHandle& app) { (void)app; }
};

}  // namespace shell
