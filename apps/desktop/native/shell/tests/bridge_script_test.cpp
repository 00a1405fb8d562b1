/*
 * Checks that the bridge script receives its OS name, data path and invoke key as JSON string
 * literals, with no placeholder left. Also checks that plugin scripts get a guard on the "app:"
 * protocol, and which plugin names are reserved.
 */
#include "src/core/bridge_script.hpp"

#include <gtest/gtest.h>

#include "shell/app.hpp"

namespace {

TEST(BridgeScript, FillsInTheThreeValuesAsJsonStrings) {
  // The key holds a quote and a backslash, so the expected text shows both escaped.
  const auto script = shell::render_bridge_script("linux", "/__quorvin_ipc/", "ab\"c\\d");
  EXPECT_NE(script.find(R"(const OS_NAME = "linux";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const DATA_PATH = "/__quorvin_ipc/";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const INVOKE_KEY = "ab\"c\\d";)"), std::string::npos);
  EXPECT_EQ(script.find("__QUORVIN_KEY__"), std::string::npos);
  EXPECT_NE(script.find("window.__QUORVIN__"), std::string::npos);
}

TEST(BridgeScript, PluginScriptsRunOnlyInApplicationPages) {
  const auto guarded = shell::guard_page_script("doIt();");
  EXPECT_NE(guarded.find(R"(location.protocol === "app:")"), std::string::npos);
  EXPECT_NE(guarded.find("doIt();"), std::string::npos);
}

// Matching is case-sensitive: "Window" is free even though "window" is reserved.
TEST(PluginNames, CoreNamesAreReserved) {
  for (const char* name : {"core", "event", "window", "app", "tray", "webview", "path"}) {
    EXPECT_TRUE(shell::is_reserved_plugin_name(name)) << name;
  }
  for (const char* name : {"notification", "sql", "fs", "secure-store", "global-shortcut",
                           "updater", "window-state", "autostart", "Window"}) {
    EXPECT_FALSE(shell::is_reserved_plugin_name(name)) << name;
  }
}

}  // namespace
