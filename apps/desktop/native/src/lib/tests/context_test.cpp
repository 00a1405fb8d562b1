/*
 * Checks the context generated at build time from the app's configuration, its package info and
 * its default window icon, plus the version parser. Values are pinned exactly, so a changed
 * configuration fails here.
 */
#include <gtest/gtest.h>

#include "assets/asset_table.hpp"
#include "context/generated_context.hpp"

namespace {

TEST(GeneratedContext, HoldsTheConfiguration) {
  const auto context = quorvin::context::build_generated_context(nullptr);
  const auto& config = context.shell.config;
  EXPECT_EQ(config.product_name, "Quorvin");
  EXPECT_EQ(config.version, "0.12.0");
  EXPECT_EQ(config.identifier, "com.kelbrune.quorvin");
  ASSERT_EQ(config.windows.size(), 1U);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quorvin");
  EXPECT_EQ(main.width, 1200);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(config.content_security_policy.has_value());
  EXPECT_EQ(config.bundle_icons.size(), 5U);

  const auto& updater = config.plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1U);
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with("/windows/latest.json"));
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().starts_with("https://"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152U);
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");

  const auto& info = context.shell.info;
  EXPECT_EQ(info.name, "Quorvin");
  // The three parts of "0.12.0" come out as separate numbers, matching the configured version
  // string.
  EXPECT_EQ(info.version.major, 0U);
  EXPECT_EQ(info.version.minor, 12U);
  EXPECT_EQ(info.version.patch, 0U);
  EXPECT_EQ(info.description, "Quorvin desktop client");
  EXPECT_EQ(info.package_name, "quorvin-desktop");

  EXPECT_EQ(context.shell.default_window_icon.width, 32U);
  EXPECT_EQ(context.shell.default_window_icon.height, 32U);
  // 4096 bytes is 32 × 32 pixels at 4 bytes each, for red, green, blue and alpha.
  EXPECT_EQ(context.shell.default_window_icon.rgba.size(), 4096U);
}

TEST(SemVer, ParsesOnlyThreeNumbers) {
  using quorvin::context::parse_semver;
  EXPECT_TRUE(parse_semver("0.12.0").has_value());
  // Only exactly three dot-separated numbers pass: a missing part, an extra part, letters, a
  // pre-release suffix or a leading space all fail.
  for (const char* bad : {"", "1", "1.2", "1.2.", "1.2.3.4", "a.b.c", "1.2.3-rc", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
