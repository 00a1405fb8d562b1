/*
 * Tests the round trip of saving and loading states, the RestorePlan produced for given flags, the
 * rule that a hidden window still opens, and how damaged files load. Each test gets a fresh
 * temporary directory. file_ sits in a "config" subfolder that only comes into being when write or
 * a save creates it.
 */
#include "window_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.hpp"

namespace stdfs = std::filesystem;
namespace ws = quorvin::plugins::window_state;

namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    file_ = dir_ / "config" / ws::kStateFileName;
  }
  void write(const std::string& text) {
    stdfs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }
  quorvin::testing::TempDir tmp_{"winstate"};
  stdfs::path dir_, file_;
};

TEST_F(WindowStateTest, SavesAndRestoresTheGeometry) {
  ws::WindowStates states;
  // Field order is width, height, x, y, maximized, visible, decorated, fullscreen, so decorated is
  // false here.
  states["main"] = {1000, 700, 40, -20, true, true, false, false};
  ASSERT_EQ(ws::save_window_states(file_, states), "");
  const auto back = ws::load_window_states(file_);
  ASSERT_EQ(back.count("main"), 1u);
  const auto& m = back.at("main");
  EXPECT_EQ(m.width, 1000);
  EXPECT_EQ(m.height, 700);
  EXPECT_EQ(m.x, 40);
  EXPECT_EQ(m.y, -20);
  EXPECT_TRUE(m.maximized);
  EXPECT_FALSE(m.decorated);
  // With kAllFlags the plan carries every saved value, and show is true.
  const auto plan = ws::plan_restore(m, ws::kAllFlags);
  EXPECT_EQ(plan.size, std::make_pair(1000, 700));
  EXPECT_EQ(plan.position, std::make_pair(40, -20));
  EXPECT_TRUE(plan.maximized);
  EXPECT_EQ(plan.decorated, false);
  EXPECT_TRUE(plan.show);
}

TEST_F(WindowStateTest, AWindowSavedHiddenStillOpens) {
  ws::WindowStates states;
  // The seventh field, visible, is false: this window was saved while hidden.
  states["main"] = {900, 650, 0, 0, false, false, true, false};
  ASSERT_EQ(ws::save_window_states(file_, states), "");
  const auto back = ws::load_window_states(file_);
  EXPECT_FALSE(back.at("main").visible);
  EXPECT_TRUE(ws::plan_restore(back.at("main"), ws::kAllFlags).show);
}

TEST_F(WindowStateTest, FlagsChooseWhatIsRestored) {
  const ws::WindowState s{800, 600, 5, 6, true, true, true, true};
  // Only kSize is set, so maximized and fullscreen come out false even though both were saved
  // true, and decorated is left empty.
  const auto plan = ws::plan_restore(s, ws::kSize);
  EXPECT_TRUE(plan.size.has_value());
  EXPECT_FALSE(plan.position.has_value());
  EXPECT_FALSE(plan.maximized);
  EXPECT_FALSE(plan.fullscreen);
  EXPECT_FALSE(plan.decorated.has_value());
}

TEST_F(WindowStateTest, DamagedFilesGiveNothingRatherThanNonsense) {
  // Before any write the file does not exist at all.
  EXPECT_TRUE(ws::load_window_states(file_).empty());  // missing
  // In turn: empty and broken JSON, a non-object, a non-object entry, a zero width, a string
  // width, and a width beyond the limit that leaves width at 0. Each gives no states.
  for (const char* text :
       {"", "{", "[]", "{\"main\": 3}", "{\"main\": {\"width\": 0, \"height\": 5}}",
        "{\"main\": {\"width\": \"wide\", \"height\": 5}}",
        "{\"main\": {\"width\": 10000000, \"height\": 500}}"}) {
    write(text);
    EXPECT_TRUE(ws::load_window_states(file_).empty()) << text;
  }
  // "yes" is not a boolean, so visible keeps its default of true. The null "other" entry is
  // skipped, which leaves one state.
  write(R"({"main": {"width": 1200, "height": 800, "visible": "yes"}, "other": null})");
  const auto s = ws::load_window_states(file_);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s.at("main").visible);
}

}  // namespace
