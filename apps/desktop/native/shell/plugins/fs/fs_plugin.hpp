#pragma once

// The "fs" plugin: the page's file access, limited to the application's local data folder.

#include <memory>
#include <shell/plugin.hpp>

#include "fs_scope.hpp"

namespace quorvin::plugins {

// The page may reach the paths the rules allow; "$APPLOCALDATA" stands for the data folder.
std::unique_ptr<shell::Plugin> make_fs_plugin(fs::ScopeRules rules);

}  // namespace quorvin::plugins
