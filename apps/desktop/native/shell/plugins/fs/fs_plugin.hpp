#pragma once

// The "fs" plugin: the page's file access, limited to the application's local data folder.

#include <memory>
#include <shell/plugin.hpp>

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_fs_plugin();

}  // namespace quorvin::plugins
