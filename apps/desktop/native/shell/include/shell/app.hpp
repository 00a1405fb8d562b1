#pragma once

// The application: assembled with AppBuilder on the main thread, run by AppBuilder::run, and
// reached afterwards through AppHandle by the set-up hook, the plugins and the program.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.hpp"
#include "shell/context.hpp"
#include "shell/plugin.hpp"
#include "shell/window.hpp"

namespace shell {

using ListenerId = std::uint64_t;
// Receives an event's payload as JSON text. Main thread.
using EventHandler = std::function<void(const std::string& payload_json)>;

class AppHandle {
 public:
  AppHandle() = default;
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;
  virtual ~AppHandle() = default;

  // Any thread. The context the application was built from.
  [[nodiscard]] virtual const Context& context() const = 0;
  // Any thread. Per-user folders named after the identifier ($XDG_DATA_HOME/<id>,
  // $XDG_CONFIG_HOME/<id>); created on first start.
  [[nodiscard]] virtual std::filesystem::path app_local_data_dir() const = 0;
  [[nodiscard]] virtual std::filesystem::path app_config_dir() const = 0;

  // Main thread. The window with that label, or null.
  virtual WindowPtr window(std::string_view label) = 0;
  // Main thread. Every open window.
  virtual std::vector<WindowPtr> windows() = 0;

  // Any thread. Native listener of events from pages and from emit_event; runs on the main thread.
  virtual ListenerId listen(std::string event, EventHandler handler) = 0;
  // Any thread. Removes a listener; unknown ids are ignored.
  virtual void unlisten(ListenerId id) = 0;
  // Any thread. Delivers to every native listener and every page listener of that name.
  virtual void emit_event(std::string event, Json payload) = 0;

  // Any thread. Queues the task to run on the main thread; never waits for it. Gives false once
  // the event loop has ended (the task is then dropped).
  virtual bool run_on_main_thread(std::function<void()> task) = 0;

  // Any thread. Asks the event loop to end with the code; false once that cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Main thread. Runs the plugins' exit hooks and ends the process at once with the code.
  [[noreturn]] virtual void cleanup_and_exit(int code) = 0;
};

// Main thread, once. The set-up hook: runs after the windows of the configuration exist. An error
// text ends start with "Failed to setup app: error encountered during setup hook: <text>".
using SetupHook = std::function<std::optional<std::string>(AppHandle& app)>;

// Allows or refuses a "plugin:" call before its plugin sees it (the shell's own channel-data
// command is never asked). plugin_command is the whole name as sent ("plugin:sql|execute").
// Main thread. Refused calls get "Command <name> not allowed by ACL".
using CommandFilter =
    std::function<bool(std::string_view window_label, std::string_view plugin_command)>;

using CoreCommandHandler = std::function<bool(AppHandle& app, const CommandCall& call)>;

// Names the shell keeps for its own core plugins; a plugin may not take one.
[[nodiscard]] bool is_reserved_plugin_name(std::string_view name);

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  // The per-launch key the page bridge sends with every call; a call with another key is
  // dropped without an answer. Main thread, like every builder member.
  AppBuilder& invoke_key(std::string key);
  AppBuilder& invoke_handler(InvokeHandler handler);
  // Plugins keep their registration order. A reserved or repeated name is a fatal error
  // ("valid plugin").
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& command_filter(CommandFilter filter);
  // Serves the commands of one of the shell's reserved core plugin names ("path", ...) that the
  // shell itself leaves out. The handler answers and gives true, or gives false for "not found".
  // Main thread.
  AppBuilder& core_commands(std::string plugin_name, CoreCommandHandler handler);
  // Extra command-line switches for the web engine; none in production.
  AppBuilder& engine_arguments(std::vector<std::string> arguments);

  // For the program's test runs only; production leaves both unset.
  struct TestOptions {
    std::string start_page;               // replaces the first window's configured page
    bool page_console_to_stderr = false;  // page console lines on standard error
    // The engine's own screen capture, granted without asking: the floor of the share benchmark.
    bool engine_screen_capture = false;
  };
  AppBuilder& test_options(TestOptions options);

  // Main thread (the process's first thread). Builds the application from the context, creates
  // its windows once the event loop is ready, runs the set-up hook, and runs the loop until the
  // last window closes or an exit is requested. Gives the exit code. Start-up failures are fatal.
  int run(Context context, int argc, char** argv);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace shell
