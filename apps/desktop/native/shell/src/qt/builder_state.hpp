/*
 * run moves this whole struct into qt::Runtime. The transparent std::less<> lets core_commands be
 * searched with a string_view without building a std::string.
 */
#pragma once

// What AppBuilder collects before run. Main thread.

#include <map>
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
  std::map<std::string, CoreCommandHandler, std::less<>> core_commands;
  std::vector<std::string> engine_arguments;
  TestOptions test_options;
};

}  // namespace shell
