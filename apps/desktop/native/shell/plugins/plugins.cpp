/*
 * Builds the plugin list the shell loads and the filter that decides which plugin commands a
 * window may call. The filter allows a command exactly when the permission check returns no value.
 */
#include "plugins.hpp"

#include "autostart/autostart_plugin.hpp"
#include "fs/fs_plugin.hpp"
#include "global-shortcut/global_shortcut_plugin.hpp"
#include "notification/notification_plugin.hpp"
#include "permissions/permissions.hpp"
#include "secure-store/secure_store_plugin.hpp"
#include "sql/sql_plugin.hpp"
#include "updater/updater_plugin.hpp"
#include "window-state/window_state_plugin.hpp"

namespace quorvin::plugins {

std::vector<std::unique_ptr<shell::Plugin>> make_plugins(
    secure_store::KeyFunction secure_store_key) {
  std::vector<std::unique_ptr<shell::Plugin>> out;
  // The shell receives the plugins in the order they are pushed here.
  out.push_back(make_notification_plugin());
  out.push_back(make_sql_plugin());
  out.push_back(make_fs_plugin());
  out.push_back(make_secure_store_plugin(std::move(secure_store_key)));
  out.push_back(make_global_shortcut_plugin());
  out.push_back(make_updater_plugin());
  out.push_back(make_window_state_plugin());
  out.push_back(make_autostart_plugin());
  return out;
}

shell::CommandFilter make_command_filter() {
  return [](std::string_view window_label, std::string_view plugin_command) {
    return !permissions::check_command(plugin_command, {window_label, true}).has_value();
  };
}

}  // namespace quorvin::plugins
