// Needs an X display (Xvfb in the test session) and xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "x11_hotkeys.hpp"

namespace gs = quorvin::plugins::global_shortcut;
using namespace std::chrono_literals;

namespace {

// Collects states from the hotkey thread under a lock. wait_for gives up after 5 s and returns
// whether n states arrived.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<gs::KeyState> states;
  gs::HotkeyHandler handler() {
    return [this](gs::KeyState s) {
      std::lock_guard lock(m);
      states.push_back(s);
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return states.size() >= n; });
  }
};

// Xvfb resets itself whenever its last client leaves, and refuses connections meanwhile; one
// connection held for the whole run keeps it up between the tests.
class HoldDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before the tests start any thread
    if (std::getenv("DISPLAY") != nullptr) conn_ = xcb_connect(nullptr, nullptr);
  }
  void TearDown() override {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
};
// Registered during static initialization, so the held connection exists before any test opens its
// own.
const auto* const kHold = ::testing::AddGlobalTestEnvironment(new HoldDisplay);

// Returns std::system's status, which is 0 when xdotool ran and succeeded.
int xdotool(const std::string& args) {
  // NOLINTNEXTLINE(cert-env33-c,concurrency-mt-unsafe): a test helper on the test's thread
  return std::system(("xdotool " + args).c_str());
}

class X11HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display, every test is skipped rather than failed.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";  // NOLINT
    std::string error;
    keys_ = gs::X11Hotkeys::open(nullptr, error);
    ASSERT_TRUE(keys_) << error;
  }
  std::unique_ptr<gs::X11Hotkeys> keys_;
};

TEST_F(X11HotkeysTest, APressAndReleaseReachTheHandler) {
  Recorder rec;
  ASSERT_EQ(keys_->register_shortcut("CommandOrControl+Shift+M", rec.handler()), "");
  // A different spelling of the same keys parses to the same accelerator, so it counts as
  // registered.
  EXPECT_TRUE(keys_->is_registered("Ctrl+Shift+M"));
  ASSERT_EQ(xdotool("key ctrl+shift+m"), 0);
  ASSERT_TRUE(rec.wait_for(2));
  EXPECT_EQ(rec.states,
            (std::vector<gs::KeyState>{gs::KeyState::kPressed, gs::KeyState::kReleased}));

  // The bare key and other modifiers are not ours.
  ASSERT_EQ(xdotool("key m ctrl+m"), 0);
  // Gives the hotkey thread time to report anything that should not have come.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.states.size(), 2u);

  ASSERT_EQ(keys_->unregister_shortcut("CommandOrControl+Shift+M"), "");
  // After unregistering, the same keys reach no handler, so the count below stays at two.
  EXPECT_FALSE(keys_->is_registered("CommandOrControl+Shift+M"));
  ASSERT_EQ(xdotool("key ctrl+shift+m"), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.states.size(), 2u);
}

TEST_F(X11HotkeysTest, ALockKeyDoesNotMatterAndAPushToTalkKeyReportsItsRelease) {
  Recorder rec;
  ASSERT_EQ(keys_->register_shortcut("F8", rec.handler()), "");
  // Num Lock is switched on around the press and off again after it, so the grab must match with
  // the lock bit set. Holding F8 may repeat, so only the first and last states are checked.
  ASSERT_EQ(xdotool("key Num_Lock keydown F8 sleep 0.2 keyup F8 key Num_Lock"), 0);
  ASSERT_TRUE(rec.wait_for(2));
  EXPECT_EQ(rec.states.front(), gs::KeyState::kPressed);
  EXPECT_EQ(rec.states.back(), gs::KeyState::kReleased);
}

TEST_F(X11HotkeysTest, AShortcutHeldElsewhereOrTwiceFailsClearly) {
  Recorder rec;
  ASSERT_EQ(keys_->register_shortcut("Alt+F9", rec.handler()), "");
  EXPECT_EQ(keys_->register_shortcut("alt+f9", rec.handler()),
            "shortcut alt+f9 is already registered");

  std::string error;
  // The X server refuses this connection's grab because the first connection holds the keys, and
  // the failed grab leaves nothing registered on it.
  auto other = gs::X11Hotkeys::open(nullptr, error);  // another program's connection
  ASSERT_TRUE(other) << error;
  EXPECT_EQ(other->register_shortcut("Alt+F9", rec.handler()),
            "shortcut Alt+F9 is already taken by another program");
  EXPECT_FALSE(other->is_registered("Alt+F9"));
  // A bare modifier is refused with a reason.
  EXPECT_NE(keys_->register_shortcut("ControlLeft", rec.handler()), "");
}

}  // namespace
