/*
 * Exercises the server's worker pool and the function relay gate, which both cap what a single
 * caller and all callers together may hold at once. Blockers hands out jobs that count how many
 * start and how many are refused, and that park their thread until the shared release fires. The
 * eventually helper polls a condition, so tests can wait on other threads without betting on one
 * fixed sleep.
 */
#include "server/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "functions/relay.hpp"

namespace localbase::server {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their thread until released, and what became of each.
struct Blockers {
  // Fulfilled once to free every parked job; it is shared, so each job waits on the same signal.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0}, refused{0};

  WorkerPool::Job job(const std::string& caller, std::size_t bytes = 0) {
    return {caller, bytes,
            [this] {
              ++started;
              // Bounded, so a failing test cannot park a worker forever.
              released.wait_for(10s);
            },
            [this] { ++refused; }};
  }
};

bool eventually(const std::function<bool()>& cond) {
  // Polls every 10 ms for up to 500 tries, about five seconds, then checks the condition one last
  // time.
  for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  return cond();
}

TEST(WorkerPool, OneCallerRunsOnAQuarterAndOthersStillGetThreads) {
  Blockers b;
  WorkerPool pool({.max_threads = 8, .max_wait = 10s, .max_queued_bytes = 1 << 20});
  // Eight threads give each caller a share of 2, a quarter.
  ASSERT_EQ(pool.share(), 2U);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.submit(b.job("flood")));
  ASSERT_TRUE(eventually([&] { return b.started == 2; }));
  // Leaves time for a third start to appear if the share were not enforced.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(b.started, 2) << "a caller took more than its share";

  std::promise<void> ran;
  ASSERT_TRUE(pool.submit({"other", 0, [&] { ran.set_value(); }, [] {}}));
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready)
      << "another caller waited behind the flood";
  // After release, the four queued flood jobs run on the freed threads.
  b.release.set_value();
  EXPECT_TRUE(eventually([&] { return b.started == 6; }));
}

TEST(WorkerPool, AFullQueueRefusesAtOnceInCountBytesAndPerCaller) {
  Blockers b;
  // One thread, so everything after the first job waits: a backlog of four, one per caller.
  WorkerPool pool({.max_threads = 1, .max_wait = 10s, .max_queued_bytes = 1000});
  ASSERT_TRUE(pool.submit(b.job("x")));
  ASSERT_TRUE(eventually([&] { return b.started == 1; }));
  // This takes 900 of the queue's 1000 bytes.
  EXPECT_TRUE(pool.submit(b.job("a", 900)));
  // Caller a already holds one queued job, its share of this four-job backlog.
  EXPECT_FALSE(pool.submit(b.job("a"))) << "past the caller's share of the queue";
  // 900 + 200 exceeds 1000, while the 50-byte job below fits at 950.
  EXPECT_FALSE(pool.submit(b.job("b", 200))) << "past the queue's bytes";
  EXPECT_TRUE(pool.submit(b.job("b", 50)));
  EXPECT_TRUE(pool.submit(b.job("c")));
  EXPECT_TRUE(pool.submit(b.job("d")));
  EXPECT_FALSE(pool.submit(b.job("e"))) << "past the queue's count";
  // Refusals at submit show only in the return value, never through the refusal callback.
  EXPECT_EQ(b.refused, 0);
  b.release.set_value();
  // Five starts are x plus the four accepted jobs.
  EXPECT_TRUE(eventually([&] { return b.started == 5; }));
}

TEST(WorkerPool, AJobThatWaitsTooLongIsRefused) {
  Blockers b;
  WorkerPool pool({.max_threads = 1, .max_wait = 100ms, .max_queued_bytes = 1 << 20});
  ASSERT_TRUE(pool.submit(b.job("a")));
  ASSERT_TRUE(eventually([&] { return b.started == 1; }));
  ASSERT_TRUE(pool.submit(b.job("b")));
  // Expiry runs only when called; at this point nothing has waited 100 ms yet.
  pool.expire();
  EXPECT_EQ(b.refused, 0) << "refused before its time";
  std::this_thread::sleep_for(150ms);
  pool.expire();
  EXPECT_EQ(b.refused, 1);
  b.release.set_value();
  std::this_thread::sleep_for(50ms);
  // The freed thread must skip the expired job.
  EXPECT_EQ(b.started, 1) << "a refused job ran anyway";
}

TEST(CallGate, RelaysAreBoundedPerCallerAltogetherAndInBytes) {
  // Eight relays at once and 1000 bytes, so a caller's quarter is two.
  functions::CallGate gate(8, 1000);
  std::vector<std::shared_ptr<functions::CallGate::Slot>> held;
  for (int i = 0; i < 3; ++i) held.push_back(gate.admit("flood", 10));
  EXPECT_NE(held[1], nullptr);
  EXPECT_EQ(held[2], nullptr) << "one caller got more than a quarter";
  for (int i = 0; i < 6; ++i) {
    // Three callers taking two each fill the remaining six slots.
    held.push_back(gate.admit("user " + std::to_string(i / 2), 10));
    EXPECT_NE(held.back(), nullptr);
  }
  EXPECT_EQ(gate.admit("late", 10), nullptr) << "past the relays at once";
  held.clear();
  auto big = gate.admit("a", 900);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(gate.admit("b", 200), nullptr) << "past the bytes";
  // Charging an answer counts against the same byte total: 900 + 200 exceeds 1000, while 900 + 50
  // fits.
  EXPECT_FALSE(big->charge(200)) << "an answer past the bytes";
  EXPECT_TRUE(big->charge(50));
  big.reset();
  // Dropping the last shared_ptr releases the slot together with its charged bytes.
  EXPECT_NE(gate.admit("b", 900), nullptr) << "a released slot gives its bytes back";
}

}  // namespace
}  // namespace localbase::server
