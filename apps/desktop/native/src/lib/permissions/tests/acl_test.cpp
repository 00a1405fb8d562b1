/*
 * Pins the build-time table of plugin command grants, the check the shell runs before a plugin
 * sees a call, and the file-system scope. The table tests count keys, grants and keys per plugin,
 * so any change to the capability fails a count here. The check test runs allowed, refused and
 * pass-through names from several origins and expects one exact refusal text. The scope test pins
 * the two allow patterns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "permissions/permissions.hpp"

namespace qp = quorvin::permissions;

namespace {

// The origin every allowed case uses: the window labelled exactly "main" with a page the shell
// served itself, which fits the single pattern and local-only flag that every grant carries.
constexpr qp::CallOrigin kMain{"main", true};

TEST(AllowedCommandTable, HasTheGrantedKeysSortedWithTheirGrants) {
  const auto table = qp::allowed_command_table();
  // 142 keys carry 157 grants in all: the 15 keys listed in the next test hold two grants each,
  // and 142 + 15 = 157.
  EXPECT_EQ(table.size(), 142u);
  // The header promises order by key; this checks it across the whole table, not just a sample.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  std::size_t grants = 0;
  std::map<std::string, std::size_t> per_plugin;
  for (const auto& e : table) {
    grants += e.grants.size();
    const auto bar = e.key.find('|');
    // Every key begins with the seven characters "plugin:", so the plugin name runs from index 7
    // up to the bar: for "plugin:fs|exists" that gives "fs".
    per_plugin[std::string(e.key.substr(7, bar - 7))] += 1;
    for (const auto& g : e.grants) {
      // Every grant in this build is local-only and for the window named "main", so another window
      // label or a remote page gets no plugin command at all.
      EXPECT_TRUE(g.local_only);
      EXPECT_EQ(g.window_pattern, "main");
    }
  }
  EXPECT_EQ(grants, 157u);
  // These per-plugin counts add up to 142, the table size, so no key escapes the tally.
  const std::map<std::string, std::size_t> expected{
      {"app", 7},          {"autostart", 3}, {"display-picker", 1},
      {"event", 4},        {"fs", 14},       {"global-shortcut", 3},
      {"image", 5},        {"menu", 22},     {"notification", 16},
      {"path", 8},         {"resources", 1}, {"sql", 4},
      {"secure-store", 9}, {"tray", 11},     {"updater", 4},
      {"webview", 4},      {"window", 26}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_TRUE(qp::denied_commands().empty());
}

TEST(AllowedCommandTable, CarriesDoubleGrantsWhereTwoPermissionsAllowACommand) {
  std::vector<std::string> doubled;
  for (const auto& e : qp::allowed_command_table()) {
    // A second grant means two permissions of the capability both allow the command; the check
    // below holds every key to at most two.
    if (e.grants.size() == 2) doubled.emplace_back(e.key);
    EXPECT_LE(e.grants.size(), 2u) << e.key;
  }
  const std::vector<std::string> expected{"plugin:fs|exists",
                                          "plugin:fs|mkdir",
                                          "plugin:fs|read_file",
                                          "plugin:notification|is_permission_granted",
                                          "plugin:notification|notify",
                                          "plugin:notification|request_permission",
                                          "plugin:secure-store|create_client",
                                          "plugin:secure-store|get_store_record",
                                          "plugin:secure-store|initialize",
                                          "plugin:secure-store|load_client",
                                          "plugin:secure-store|save",
                                          "plugin:secure-store|save_store_record",
                                          "plugin:sql|close",
                                          "plugin:sql|load",
                                          "plugin:sql|select"};
  EXPECT_EQ(doubled, expected);
}

// One row: the command text exactly as sent, who sends it, and whether it must pass.
struct AclCase {
  const char* command = "";
  qp::CallOrigin origin;
  bool allowed = false;
};

TEST(CheckCommand, DecidesTheCallsOfThePageAndRefusesTheRest) {
  // Matching is exact: a trailing space or other letter case misses, and the label must be "main"
  // itself, not a longer label or an empty one.
  const AclCase cases[] = {
      // What the page calls.
      {"plugin:sql|execute", kMain, true},
      {"plugin:sql|load", kMain, true},
      {"plugin:fs|write_file", kMain, true},
      {"plugin:fs|rename", kMain, true},
      {"plugin:path|resolve_directory", kMain, true},
      {"plugin:updater|check", kMain, true},
      {"plugin:updater|download_and_install", kMain, true},
      {"plugin:global-shortcut|register", kMain, true},
      {"plugin:event|emit", kMain, true},
      {"plugin:notification|is_permission_granted", kMain, true},
      {"plugin:autostart|is_enabled", kMain, true},
      {"plugin:window|is_focused", kMain, true},
      // Not granted.
      {"plugin:fs|write_text_file", kMain, false},
      {"plugin:fs|copy_file", kMain, false},
      {"plugin:fs|stat", kMain, false},
      {"plugin:window|set_title", kMain, false},
      {"plugin:window|close", kMain, false},
      {"plugin:global-shortcut|unregister_all", kMain, false},
      {"plugin:global-shortcut|register_all", kMain, false},
      {"plugin:window-state|filename", kMain, false},
      {"plugin:window-state|restore_state", kMain, false},
      {"plugin:window-state|save_window_state", kMain, false},
      {"plugin:nope|nothing", kMain, false},
      {"plugin:sql|execute ", kMain, false},
      {"plugin:SQL|execute", kMain, false},
      // Names of the permission model that are no command still only match themselves.
      {"plugin:fs|scope-app-index", kMain, true},
      // Another window, or a page the shell did not serve itself.
      {"plugin:sql|execute", {"mainx", true}, false},
      {"plugin:sql|execute", {"", true}, false},
      {"plugin:event|emit", {"settings", true}, false},
      {"plugin:sql|execute", {"main", false}, false},
      // The program's own commands are not looked up here.
      {"crypto_pwhash", kMain, true},
      {"crypto_pwhash", {"other", false}, true},
  };
  for (const AclCase& c : cases) {
    const auto refusal = qp::check_command(c.command, c.origin);
    // Allowed means no refusal text; a failing row reports the command and the window label.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.command << " from " << c.origin.window_label;
    if (refusal) {
      // Refusals share one fixed form whatever the cause, whether an unknown command, another
      // window or a remote page.
      EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(FsScopeTable, AllowsTheLocalDataFolderAndAllBelowIt) {
  const auto scope = qp::fs_scope();
  // The first pattern matches the folder itself and the second everything beneath it; no deny
  // entry takes anything back.
  ASSERT_EQ(scope.allow.size(), 2u);
  EXPECT_EQ(scope.allow[0], "$APPLOCALDATA");
  EXPECT_EQ(scope.allow[1], "$APPLOCALDATA/**");
  EXPECT_TRUE(scope.deny.empty());
}

}  // namespace
