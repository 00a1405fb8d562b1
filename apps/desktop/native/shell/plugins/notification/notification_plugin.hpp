#pragma once

// The "notification" plugin: desktop notifications for the page, and the page script that
// gives the page its standard Notification interface. On Linux there is no per-application
// permission: notifications are "granted" whenever a notification service is running.

#include <memory>
#include <shell/plugin.hpp>

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_notification_plugin();

}  // namespace quorvin::plugins
