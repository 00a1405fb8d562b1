#pragma once

// The "notification" plugin: desktop notifications for the page, and the page script that
// gives the page its standard Notification interface. On Linux there is no per-application
// permission: notifications are "granted" whenever a notification service is running.

#include <memory>
#include <shell/plugin.hpp>

#include "fs_scope.hpp"

namespace quorvin::plugins {

// Icons may come from the program's assets or from where the rules allow ("$APPLOCALDATA"
// stands for the data folder); the body is never read as markup.
std::unique_ptr<shell::Plugin> make_notification_plugin(fs::ScopeRules rules);

}  // namespace quorvin::plugins
