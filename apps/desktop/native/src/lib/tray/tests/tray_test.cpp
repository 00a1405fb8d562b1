#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tray/tray_controller.hpp"

namespace qt = quorvin::tray;

namespace {

TEST(TrayUnreadPayload, AcceptsOnlyTheTwoStrictForms) {
  const std::map<std::string, std::optional<std::uint32_t>> cases{
      {R"({"count": 0})", 0u},
      {R"({"count": 1})", 1u},
      {R"({"count": 4294967295})", 4294967295u},
      {"[7]", 7u},
      {R"({"count": 3, "other": [1, {"x": null}]})", 3u},
      {R"({"a": "}", "count": 3, "b": -2.5e3, "c": true})", 3u},
      {" \t\r\n{\"count\":5}\n\t ", 5u},
      {"[ 9 ]", 9u},
      {"[]", std::nullopt},
      {"[7, 8]", std::nullopt},
      {R"({"count": 3, "count": 4})", std::nullopt},
      {"{}", std::nullopt},
      {R"({"count": -1})", std::nullopt},
      {R"({"count": 2.5})", std::nullopt},
      {R"({"count": 3.0})", std::nullopt},
      {R"({"count": 1e3})", std::nullopt},
      {R"({"count": "3"})", std::nullopt},
      {R"({"count": null})", std::nullopt},
      {R"({"count": 4294967296})", std::nullopt},
      {R"({"count": 99999999999999999999})", std::nullopt},
      {R"({"count": 007})", std::nullopt},
      {"3", std::nullopt},
      {"\"3\"", std::nullopt},
      {"null", std::nullopt},
      {R"({"count": 3} x)", std::nullopt},
      {R"({"count": 3}})", std::nullopt},
      {R"({"count": 3,})", std::nullopt},
      {R"({"count": 3, "x": })", std::nullopt},
      {R"({"count": 3, "x": [1,})", std::nullopt},
      {R"({"cou\nt": 3})", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"count" 3})", std::nullopt},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(qt::parse_tray_unread_payload(payload), expected) << payload;
  }
}

TEST(TrayTooltip, NamesTheCountWithTheMiddleDot) {
  EXPECT_EQ(qt::tray_tooltip(0), "Quorvin");
  EXPECT_EQ(qt::tray_tooltip(1), "Quorvin \u00B7 1 neu");
  EXPECT_EQ(qt::tray_tooltip(5), "Quorvin · 5 neu");
  EXPECT_EQ(qt::tray_tooltip(4294967295u), "Quorvin · 4294967295 neu");
}

std::array<int, 4> pixel(const qt::BadgeImage& img, int r, int c) {
  const auto at = (static_cast<std::size_t>(r) * 32 + static_cast<std::size_t>(c)) * 4;
  return {img[at], img[at + 1], img[at + 2], img[at + 3]};
}

TEST(BadgeImage, HasThePixelsOfTheSoftEdgedRedDisc) {
  const auto img = qt::build_badge_image();
  const std::array<int, 4> red{220, 38, 38, 255};
  const std::array<int, 4> clear{0, 0, 0, 0};
  const std::array<int, 4> edge{220, 38, 38, 125};
  for (int r : {15, 16}) {
    for (int c : {15, 16}) EXPECT_EQ(pixel(img, r, c), red);
  }
  for (int r : {0, 31}) {
    for (int c : {0, 31}) EXPECT_EQ(pixel(img, r, c), clear);
  }
  EXPECT_EQ(pixel(img, 16, 0), edge);
  EXPECT_EQ(pixel(img, 16, 31), edge);
  EXPECT_EQ(pixel(img, 0, 16), edge);
  EXPECT_EQ(pixel(img, 31, 16), edge);
  int opaque = 0, partial = 0, transparent = 0;
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) {
      const auto p = pixel(img, r, c);
      EXPECT_EQ(p, pixel(img, r, 31 - c));
      EXPECT_EQ(p, pixel(img, 31 - r, c));
      if (p[3] == 255) {
        ++opaque;
      } else if (p[3] == 0) {
        ++transparent;
        EXPECT_EQ(p, clear);
      } else {
        ++partial;
        EXPECT_EQ(p[0], 220);
      }
    }
  }
  EXPECT_EQ(opaque, 716);
  EXPECT_EQ(partial, 96);
  EXPECT_EQ(transparent, 212);
}

// A recording host with one window.
struct FakeWindow : shell::TrayWindow {
  std::optional<bool> visible = true;
  bool minimised = false;
  std::vector<std::string> calls;
  std::optional<bool> badge;  // nothing until set
  std::optional<bool> is_visible() override { return visible; }
  bool show() override {
    calls.emplace_back("show");
    if (visible) visible = true;
    return true;
  }
  bool hide() override {
    calls.emplace_back("hide");
    if (visible) visible = false;
    return true;
  }
  bool unminimize() override {
    calls.emplace_back("unminimize");
    minimised = false;
    return true;
  }
  bool set_focus() override {
    calls.emplace_back("set_focus");
    return true;
  }
  bool set_overlay_icon(const std::optional<shell::Image>& img) override {
    badge = img.has_value();
    if (img) {
      const auto disc = qt::build_badge_image();
      EXPECT_EQ(img->width, qt::kBadgeSize);
      EXPECT_EQ(img->height, qt::kBadgeSize);
      EXPECT_EQ(img->rgba, std::vector<std::uint8_t>(disc.begin(), disc.end()));
    }
    return true;
  }
};

struct FakeIcon : shell::TrayIcon {
  std::string tooltip;
  bool set_tooltip(const std::string& t) override {
    tooltip = t;
    return true;
  }
};

struct FakeHost : shell::TrayHost {
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeIcon> icon = std::make_shared<FakeIcon>();
  shell::TrayIconSettings settings;
  std::string listened;
  std::function<void(std::string_view)> listener;
  int exit_requests = 0;
  bool exit_deliverable = true;
  std::shared_ptr<shell::TrayWindow> find_window(std::string_view label) override {
    return label == "main" ? window : nullptr;
  }
  bool has_default_icon() override { return true; }
  std::shared_ptr<shell::TrayIcon> create_tray_icon(shell::TrayIconSettings s,
                                                    std::string&) override {
    settings = std::move(s);
    icon->tooltip = settings.tooltip;
    return icon;
  }
  void listen(std::string_view event, std::function<void(std::string_view)> h) override {
    listened = std::string(event);
    listener = std::move(h);
  }
  bool request_exit(int code) override {
    EXPECT_EQ(code, 0);
    ++exit_requests;
    return exit_deliverable;
  }
  [[noreturn]] void cleanup_and_exit(int code) override { throw code; }
};

TEST(TraySetup, BuildsTheIconWithItsMenuAndFollowsTheUnreadEvents) {
  FakeHost host;
  ASSERT_EQ(qt::tray_setup(host), std::nullopt);
  EXPECT_EQ(host.settings.id, "quorvin-tray");
  EXPECT_EQ(host.icon->tooltip, "Quorvin");
  EXPECT_FALSE(host.settings.menu_on_left_click);
  ASSERT_EQ(host.settings.menu.size(), 4u);
  EXPECT_EQ(host.settings.menu[0].id, "tray-show");
  EXPECT_EQ(host.settings.menu[0].label, "Öffnen");
  EXPECT_EQ(host.settings.menu[1].label, "Ausblenden");
  EXPECT_TRUE(host.settings.menu[2].is_separator());
  EXPECT_EQ(host.settings.menu[3].label, "Beenden");
  EXPECT_EQ(host.listened, "tray-unread-update");

  host.listener(R"({"count": 5})");
  EXPECT_EQ(host.icon->tooltip, "Quorvin · 5 neu");
  EXPECT_EQ(host.window->badge, true);
  host.listener(R"({"count": 5, "count": 6})");
  host.listener("garbage");
  EXPECT_EQ(host.icon->tooltip, "Quorvin · 5 neu");
  EXPECT_EQ(host.window->badge, true);
  host.listener("[0]");
  EXPECT_EQ(host.icon->tooltip, "Quorvin");
  EXPECT_EQ(host.window->badge, false);
}

TEST(TraySetup, WithoutAWindowAtSetUpTheBadgeStaysOffForGood) {
  FakeHost host;
  auto later = host.window;
  host.window = nullptr;
  ASSERT_EQ(qt::tray_setup(host), std::nullopt);
  host.window = later;  // appears afterwards
  host.listener(R"({"count": 2})");
  EXPECT_EQ(host.icon->tooltip, "Quorvin · 2 neu");
  EXPECT_EQ(later->badge, std::nullopt);
}

TEST(TrayIconEvents, OnlyALeftReleaseTogglesTheWindow) {
  using K = shell::TrayIconEventKind;
  using B = shell::TrayMouseButton;
  using S = shell::TrayButtonState;
  struct Case {
    shell::TrayIconEvent event;
    std::optional<bool> visible;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{K::kClick, B::kLeft, S::kUp}, true, {"hide"}},
      {{K::kClick, B::kLeft, S::kUp}, false, {"show", "set_focus"}},
      {{K::kClick, B::kLeft, S::kUp}, std::nullopt, {"show", "set_focus"}},  // query failed
      {{K::kClick, B::kLeft, S::kDown}, true, {}},
      {{K::kClick, B::kRight, S::kUp}, true, {}},
      {{K::kClick, B::kMiddle, S::kUp}, false, {}},
      {{K::kDoubleClick, B::kLeft, S::kUp}, true, {}},
      {{K::kEnter, B::kLeft, S::kUp}, true, {}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.window->visible = c.visible;
    qt::on_tray_icon_event(host, c.event);
    EXPECT_EQ(host.window->calls, c.calls);
  }
  FakeHost minimised;
  minimised.window->minimised = true;  // still visible
  qt::on_tray_icon_event(minimised, {K::kClick, B::kLeft, S::kUp});
  EXPECT_EQ(minimised.window->calls, std::vector<std::string>{"hide"});
  FakeHost none;
  none.window = nullptr;
  qt::on_tray_icon_event(none, {K::kClick, B::kLeft, S::kUp});
}

TEST(TrayMenu, ItemsShowHideAndQuit) {
  FakeHost host;
  host.window->visible = false;
  host.window->minimised = true;
  qt::on_tray_menu_event(host, "tray-show");
  EXPECT_EQ(host.window->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_FALSE(host.window->minimised);
  host.window->calls.clear();
  qt::on_tray_menu_event(host, "tray-hide");
  EXPECT_EQ(host.window->calls, std::vector<std::string>{"hide"});
  host.window->calls.clear();
  for (const char* other : {"tray-show ", "tray", "TRAY-SHOW", "", "tray-quit2"}) {
    qt::on_tray_menu_event(host, other);
  }
  EXPECT_TRUE(host.window->calls.empty());
  EXPECT_EQ(host.exit_requests, 0);
  qt::on_tray_menu_event(host, "tray-quit");
  EXPECT_EQ(host.exit_requests, 1);
  host.exit_deliverable = false;
  EXPECT_THROW(qt::on_tray_menu_event(host, "tray-quit"), int);
}

}  // namespace
