#include "shell/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
