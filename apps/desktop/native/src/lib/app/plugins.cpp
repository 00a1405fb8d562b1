/*
 * Assembles what the program gives the shell: the plugins in a fixed order, the file scope for the
 * plugins that touch files, the display picker's source list and choice callback, and a command
 * filter built on the permission table. Each call to scope_rules builds a fresh copy of the scope
 * from permissions::fs_scope, so every plugin gets its own rules.
 */
#include "app/plugins.hpp"

#include "app/secure_store_key.hpp"
#include "autostart/autostart_plugin.hpp"
#include "commands/capture_grants.hpp"
#include "display-picker/display_picker_plugin.hpp"
#include "fs/fs_plugin.hpp"
#include "global-shortcut/global_shortcut_plugin.hpp"
#include "notification/notification_plugin.hpp"
#include "permissions/permissions.hpp"
#include "screen_sources/screen_sources.hpp"
#include "secure-store/secure_store_plugin.hpp"
#include "sql/sql_plugin.hpp"
#include "updater/updater_plugin.hpp"
#include "window-state/window_state_plugin.hpp"

namespace quorvin::app {

namespace {

// The file scope of the permission tables, in the form the shell's plugins take.
plugins::fs::ScopeRules scope_rules() {
  const permissions::FsScopeTable table = permissions::fs_scope();
  // The allow and deny lists are copied into the containers that ScopeRules holds.
  return {{table.allow.begin(), table.allow.end()}, {table.deny.begin(), table.deny.end()}};
}

// What the display picker offers: the screen sources with their previews, but not the picker.
std::vector<plugins::PickerSource> picker_sources(std::uint64_t picker_window) {
  // The picker's own window id is masked to its low 32 bits and written as "window:<n>:0", so that
  // the picker's own window is left out of the offered sources; picker_window 0x10000002A gives
  // "window:42:0".
  const std::string own = "window:" + std::to_string(picker_window & 0xFFFFFFFFu) + ":0";
  std::vector<plugins::PickerSource> out;
  for (auto& source : screen_sources::collect_screen_sources(true)) {
    if (source.id == own) continue;
    out.push_back({std::move(source.id), std::move(source.kind), std::move(source.name),
                   std::move(source.thumbnail_base64)});
  }
  return out;
}

// The user's choice is what lets the page capture that source.
void picker_chosen(const plugins::PickerSource& source, const std::string& window_label,
                   std::uint64_t document) {
  // Records the chosen source as granted to that window label and document.
  commands::capture_grants().chosen(source.id, {window_label, document});
}

}  // namespace

// The order of the pushes is the plugin order the shell receives.
std::vector<std::unique_ptr<shell::Plugin>> make_plugins() {
  std::vector<std::unique_ptr<shell::Plugin>> out;
  out.push_back(plugins::make_notification_plugin(scope_rules()));
  out.push_back(plugins::make_sql_plugin(scope_rules()));
  out.push_back(plugins::make_fs_plugin(scope_rules()));
  out.push_back(plugins::make_secure_store_plugin(secure_store_key, scope_rules()));
  out.push_back(plugins::make_global_shortcut_plugin());
  out.push_back(plugins::make_updater_plugin());
  out.push_back(plugins::make_window_state_plugin());
  out.push_back(plugins::make_autostart_plugin());
  out.push_back(plugins::make_display_picker_plugin({picker_sources, picker_chosen}));
  return out;
}

shell::CommandFilter make_command_filter() {
  return [](std::string_view window_label, std::string_view plugin_command) {
    // A command passes only when check_command reports no error.
    return !permissions::check_command(plugin_command, {window_label, true}).has_value();
  };
}

}  // namespace quorvin::app
