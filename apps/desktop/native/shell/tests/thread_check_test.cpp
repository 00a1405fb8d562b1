/*
 * Checks that shell::check_main_thread passes on the test's main thread. Called from another
 * thread, it ends the process with a message naming that thread and the member.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell/fatal.hpp"

namespace {

TEST(ThreadCheck, AMainThreadMemberCalledElsewhereEndsTheProgram) {
  // The threadsafe style re-runs the test binary for the death statement, which starts its own
  // thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_TRUE(shell::on_main_thread());
  shell::check_main_thread("AppHandle::window");  // fine here
  EXPECT_DEATH(
      {
        std::thread([] {
          shell::set_current_thread_name("a-worker");
          shell::check_main_thread("AppHandle::window");
        }).join();
      },
      "thread 'a-worker' failed at .*\n.*AppHandle::window runs on the main thread only, not on "
      "a-worker");
  std::thread([] { EXPECT_FALSE(shell::on_main_thread()); }).join();
}

}  // namespace
