#include "shell/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::CommandResult;

// A reply that hands its answer to a future.
struct Answer {
  std::promise<CommandResult> promise;
  std::future<CommandResult> future = promise.get_future();
  shell::Reply reply{[this](CommandResult r) { promise.set_value(std::move(r)); }};
  CommandResult get() { return future.get(); }
};

TEST(Worker, RunsOffTheCallersThreadInOrderAndTurnsExceptionsIntoErrors) {
  shell::Worker worker("test-worker");
  std::vector<int> order;
  Answer first;
  Answer thrown;
  Answer odd;
  Answer last;
  const auto caller = std::this_thread::get_id();
  worker.run(first.reply, [&] {
    EXPECT_NE(std::this_thread::get_id(), caller);
    order.push_back(1);
    return CommandResult::ok(1);
  });
  worker.run(thrown.reply, [&]() -> CommandResult {
    order.push_back(2);
    throw std::runtime_error("bad input");
  });
  worker.run(odd.reply, [&]() -> CommandResult {
    order.push_back(3);
    throw 7;
  });
  worker.run(last.reply, [&] {
    order.push_back(4);
    return CommandResult::ok(4);
  });
  EXPECT_EQ(first.get().json(), 1);
  const auto e = thrown.get();
  ASSERT_TRUE(e.is_error());
  EXPECT_NE(e.error_text().find("bad input"), std::string::npos);
  EXPECT_TRUE(odd.get().is_error());
  EXPECT_EQ(last.get().json(), 4);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  // A task without a reply that throws is reported, and the worker goes on.
  EXPECT_TRUE(worker.post([] { throw std::logic_error("nobody answers"); }));
  Answer after;
  worker.run(after.reply, [] { return CommandResult::ok("still here"); });
  EXPECT_EQ(after.get().json(), "still here");
}

TEST(Worker, AFullQueueAndAClosingWorkerStillAnswerEveryCall) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::unique_ptr<Answer>> answers;
  {
    shell::Worker worker("test-worker", 2);
    Answer busy;
    worker.run(busy.reply, [released] {
      released.wait();
      return CommandResult::ok("ran");
    });
    // The first task may still wait in the queue: fill it up to its bound, then one more.
    for (int i = 0; i < 3; ++i) {
      answers.push_back(std::make_unique<Answer>());
      worker.run(answers.back()->reply, [] { return CommandResult::ok("late"); });
    }
    release.set_value();
    EXPECT_EQ(busy.get().json(), "ran");
  }
  int refused = 0;
  for (auto& a : answers) {
    const auto r = a->get();  // every call is answered, whichever way
    if (r.is_error()) ++refused;
  }
  EXPECT_GE(refused, 1);
}

TEST(Worker, StoppingAnswersWhatStillWaitsWithoutRunningIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  Answer running;
  Answer waiting;
  std::thread stopper;
  {
    auto worker = std::make_unique<shell::Worker>("test-worker");
    std::promise<void> started;
    worker->run(running.reply, [&, released] {
      started.set_value();
      released.wait();
      return CommandResult::ok("finished");
    });
    worker->run(waiting.reply, [&] {
      ran.fetch_add(1);
      return CommandResult::ok("never");
    });
    started.get_future().wait();
    stopper = std::thread([w = std::move(worker)]() mutable { w.reset(); });
    // The waiting call is answered while the running one still runs.
    waiting.future.wait();
    release.set_value();
  }
  stopper.join();
  EXPECT_EQ(running.get().json(), "finished");
  const auto w = waiting.get();
  ASSERT_TRUE(w.is_error());
  EXPECT_EQ(w.error_text(), "the program is closing");
  EXPECT_EQ(ran.load(), 0);
}

TEST(Worker, WhatWaitsIsBoundedByItsBytesAndItsAge) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  shell::Worker worker("test-worker",
                       shell::WorkerLimits{100, 1000, std::chrono::milliseconds(300)});
  Answer busy;
  std::promise<void> started;
  worker.run(busy.reply, [&started, released] {
    started.set_value();
    released.wait();
    return CommandResult::ok("ran");
  });
  started.get_future().wait();
  // 600 bytes wait; 600 more do not fit, 400 do.
  Answer first;
  Answer too_many;
  Answer fits;
  worker.run(
      first.reply, [] { return CommandResult::ok(1); }, 600);
  worker.run(
      too_many.reply, [] { return CommandResult::ok(2); }, 600);
  worker.run(
      fits.reply, [] { return CommandResult::ok(3); }, 400);
  const auto refused = too_many.get();
  ASSERT_TRUE(refused.is_error());
  EXPECT_NE(refused.error_text().find("too many calls"), std::string::npos);
  // They all waited past their bound behind the busy task: answered, never run.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  release.set_value();
  EXPECT_EQ(busy.get().json(), "ran");
  for (Answer* late : {&first, &fits}) {
    const auto r = late->get();
    ASSERT_TRUE(r.is_error());
    EXPECT_NE(r.error_text().find("waited too long"), std::string::npos);
  }
  // The bytes they held are free again; one task larger than the bound runs when alone.
  Answer large;
  worker.run(
      large.reply, [] { return CommandResult::ok("large"); }, 5000);
  EXPECT_EQ(large.get().json(), "large");
}

}  // namespace
