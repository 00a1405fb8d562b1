#pragma once

// The "updater" plugin: check and download_and_install for the page, configured by the
// "updater" settings of the application's configuration: {endpoints, pubkey}, and for tests
// {caFile, installTarget, restart}. After an install the program starts its new version and
// ends itself.

#include <memory>
#include <shell/plugin.hpp>

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_updater_plugin();

}  // namespace quorvin::plugins
