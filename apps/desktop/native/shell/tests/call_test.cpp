/*
 * Checks that a Reply answers at most once across copies and threads. Also checks that a
 * CommandCall knows whether its body is raw bytes or JSON, and opens no channel without an opener.
 */
#include "shell/call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// All eight copies share one answered state, so the callback runs exactly once and the original
// also reports it as answered.
TEST(Reply, AnswersOnceWhicheverCopyOrThreadComesFirst) {
  std::atomic<int> answers{0};
  shell::Reply reply([&](const shell::CommandResult& result) {
    EXPECT_TRUE(result.is_json());
    answers.fetch_add(1);
  });
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([copy = reply] { copy(shell::CommandResult::ok(1)); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(reply.answered());
}

TEST(CommandCall, CarriesBodyKindAndOpensNoChannelWithoutOpener) {
  shell::CommandCall raw("x", shell::Bytes{1, 2}, "main", shell::Reply(), nullptr);
  EXPECT_TRUE(raw.is_raw());
  EXPECT_EQ(raw.open_channel(1), nullptr);
  shell::CommandCall json("x", shell::Json::object(), "main", shell::Reply(), nullptr);
  EXPECT_FALSE(json.is_raw());
  EXPECT_FALSE(json.replier().answered());
}

}  // namespace
