/*
 * Tests RateLimit, a sliding-window count per key, and refresh_successor. Times are passed
 * explicitly, so window edges are checked to the second.
 */
#include "auth/rate_limit.hpp"

#include <gtest/gtest.h>

#include "auth/one_time_code.hpp"

namespace localbase::auth {
namespace {

using std::chrono::seconds;

TEST(RateLimit, CountsPerKeyWithinTheWindow) {
  RateLimit limit(3, seconds(60));
  auto t0 = RateLimit::Clock::time_point{} + seconds(1000);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("a", t0 + seconds(i)));
  EXPECT_FALSE(limit.allow("a", t0 + seconds(10))) << "the fourth within a minute";
  EXPECT_TRUE(limit.allow("b", t0 + seconds(10))) << "other keys are not held up";
  // The oldest allowed attempt, at t0, leaves the window at t0+60, so from t0+10 the wait is 50 s.
  EXPECT_EQ(limit.retry_after("a", t0 + seconds(10)), 50);
  // Only the t0 entry has left, so t0+1, t0+2 and this attempt fill the three places again.
  EXPECT_TRUE(limit.allow("a", t0 + seconds(60))) << "the oldest left the window";
  EXPECT_FALSE(limit.allow("a", t0 + seconds(60)));
}

TEST(RateLimit, RefusedAttemptsAreNotCountedButNotedOnesAre) {
  RateLimit limit(2, seconds(10));
  auto t0 = RateLimit::Clock::time_point{} + seconds(1000);
  EXPECT_TRUE(limit.allow("k", t0));
  EXPECT_TRUE(limit.allow("k", t0));
  // Refusals are not recorded, so the window still opens at t0+10 once the first two expire.
  for (int i = 1; i < 9; ++i) EXPECT_FALSE(limit.allow("k", t0 + seconds(i)));
  EXPECT_TRUE(limit.allow("k", t0 + seconds(10))) << "refusals did not stretch the window";

  RateLimit wrong(2, seconds(10));
  // note and exhausted count apart from allow. Two notes at t0 and t0+1 exhaust a limit of 2, and
  // by t0+11 both are 10 s old and out of the window.
  EXPECT_FALSE(wrong.exhausted("x", t0));
  wrong.note("x", t0);
  wrong.note("x", t0 + seconds(1));
  EXPECT_TRUE(wrong.exhausted("x", t0 + seconds(2)));
  EXPECT_FALSE(wrong.exhausted("x", t0 + seconds(11)));
}

TEST(RateLimit, ZeroAllowsEverything) {
  // A limit of 0 turns the limiter off for allow and exhausted alike.
  RateLimit off(0, seconds(10));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(off.allow("k"));
  off.note("k");
  EXPECT_FALSE(off.exhausted("k"));
}

TEST(RefreshSuccessor, IsOneTokenPerTokenAndSecret) {
  auto a = refresh_successor("secret-one", "token-a");
  EXPECT_EQ(a, refresh_successor("secret-one", "token-a")) << "presented twice, one successor";
  EXPECT_NE(a, refresh_successor("secret-one", "token-b"));
  EXPECT_NE(a, refresh_successor("secret-two", "token-a")) << "nobody without the secret";
  EXPECT_GE(a.size(), 40U);
}

}  // namespace
}  // namespace localbase::auth
