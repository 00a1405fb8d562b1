#pragma once

// What AppBuilder collects before run. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

struct AppBuilder::State {
  std::string invoke_key;
  InvokeHandler invoke_handler;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  CommandFilter command_filter;
  std::vector<std::string> engine_arguments;
  TestOptions test_options;
};

}  // namespace shell
