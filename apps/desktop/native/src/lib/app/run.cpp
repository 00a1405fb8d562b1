#include "app/run.hpp"

#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "app/context_thread.hpp"
#include "app/invoke_key.hpp"
#include "app/plugins.hpp"
#include "app/test_commands.hpp"
#include "assets/asset_table.hpp"
#include "commands/dispatch_command.hpp"
#include "context/generated_context.hpp"
#include "path/path_commands.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"
#include "shell/start_trace.hpp"
#include "shell/tray.hpp"
#include "tray/tray_controller.hpp"

namespace quorvin::app {

namespace {

struct TestSwitches {
  shell::AppBuilder::TestOptions options;
  bool commands = false;
};

// Takes the test switches out of argv (Qt must not see them).
TestSwitches take_test_switches(int& argc, char** argv) {
  TestSwitches switches;
  auto& options = switches.options;
  constexpr std::string_view kStartPage = "--test-start-page=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kStartPage)) {
      options.start_page = std::string(arg.substr(kStartPage.size()));
    } else if (arg == "--test-console") {
      options.page_console_to_stderr = true;
    } else if (arg == "--test-engine-screen-capture") {
      options.engine_screen_capture = true;
    } else if (arg == "--test-commands") {
      switches.commands = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return switches;
}

}  // namespace

void run(int argc, char** argv) {
  shell::start_mark("main entered");
  const auto test = take_test_switches(argc, argv);
  shell::AppBuilder builder;
  builder.test_options(test.options);

  // 1. The per-launch key of the page's command channel.
  builder.invoke_key(make_invoke_key());
  // 2. and 3. The shell renders its page bridge with the key; our commands go to the dispatcher.
  if (test.commands) {
    builder.invoke_handler([](const shell::CommandCall& call) {
      return commands::dispatch_command(call) || dispatch_test_command(call);
    });
  } else {
    builder.invoke_handler(
        [](const shell::CommandCall& call) { return commands::dispatch_command(call); });
  }
  // 4. The plugins, in their order, and the permission check of their commands.
  for (auto& plugin : make_plugins()) builder.plugin(std::move(plugin));
  builder.command_filter(make_command_filter());
  builder.core_commands("path", [](shell::AppHandle& app, const shell::CommandCall& call) {
    return plugins::handle_path_command(app, call);
  });
  // 5. The set-up hook: the tray.
  builder.setup([](shell::AppHandle& app) { return tray::tray_setup(shell::tray_host(app)); });
  // 6. The application context, on a thread of its own with a large stack.
  context::GeneratedContext generated;
  const bool ran = run_on_thread_with_stack(kContextStackBytes, "context", [&generated] {
    try {
      generated = context::build_generated_context(assets::embedded_asset_reader());
    } catch (const std::exception& error) {
      shell::fatal(std::string("error while building the application context: ") + error.what());
    }
  });
  if (!ran) shell::fatal("unable to create thread with 8MiB stack");
  shell::start_mark("application context built");

  // 7. and 8. Build and run; the loop ends when the window closes or an exit is requested.
  const int code = builder.run(std::move(generated.shell), argc, argv);
  std::exit(code);  // NOLINT(concurrency-mt-unsafe): the loop and its threads have ended
}

}  // namespace quorvin::app
