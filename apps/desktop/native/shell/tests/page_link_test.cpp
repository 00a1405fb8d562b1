#include "src/qt/page_link.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::qt::BridgeObject;
using shell::qt::ByteBudget;
using shell::qt::PageLink;

// A page that takes batches only when told to, as a busy one would.
struct FakePage {
  int argc = 1;
  char name[16] = "page_link_test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  std::shared_ptr<ByteBudget> total = std::make_shared<ByteBudget>(shell::qt::kTotalWaitingBytes);
  std::shared_ptr<PageLink> link = std::make_shared<PageLink>("main", total);
  BridgeObject bridge{[](const QString&) {}};
  std::vector<std::pair<std::string, std::uint64_t>> batches;  // text, sequence

  FakePage() {
    link->attach(&bridge);
    QObject::connect(&bridge, &BridgeObject::deliver, [this](const QString& text, double seq) {
      batches.emplace_back(text.toStdString(), static_cast<std::uint64_t>(seq));
    });
  }
  ~FakePage() { link->close(); }
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  void turn() {
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  }
  // Takes every batch so far, in order, and gives their messages.
  std::vector<nlohmann::json> take_all() {
    std::vector<nlohmann::json> messages;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      for (auto& m : nlohmann::json::parse(batches[i].first)) messages.push_back(std::move(m));
      link->acknowledge(batches[i].second);
      turn();
    }
    batches.clear();
    return messages;
  }
  [[nodiscard]] std::size_t bytes_sent() const {
    std::size_t n = 0;
    for (const auto& b : batches) n += b.first.size();
    return n;
  }
};

std::string message(int n, std::size_t pad) {
  return nlohmann::json({{"n", n}, {"pad", std::string(pad, 'x')}}).dump();
}

TEST(PageLink, BatchesAreBoundedAndOnlyAWindowTravelsUntilThePageTakesIt) {
  FakePage page;
  const std::uint64_t gen = page.link->generation();
  constexpr int kCount = 300;  // 9 MB: more than two windows, a few messages to a batch
  constexpr std::size_t kPad = 30'000;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(page.link->post(message(i, kPad), gen));
  page.turn();

  // A page that takes nothing gets one window's worth, in bounded batches; the rest waits here.
  ASSERT_FALSE(page.batches.empty());
  for (const auto& [text, seq] : page.batches) {
    EXPECT_LE(text.size(), shell::qt::kBatchBytes) << "batch " << seq;
  }
  EXPECT_LE(page.bytes_sent(), shell::qt::kInFlightBytes + shell::qt::kBatchBytes);
  // Everything counts until taken, whether sent or still waiting.
  EXPECT_GE(page.total->used(), static_cast<std::size_t>(kCount) * kPad);

  // Taking batches lets the rest through, each message once and in order.
  std::vector<nlohmann::json> got;
  for (int rounds = 0; rounds < 1000 && got.size() < kCount; ++rounds) {
    auto more = page.take_all();
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)]["n"], i);
  EXPECT_EQ(page.total->used(), 0U);
}

TEST(PageLink, APageThatGoesFreesWhatWaitedForIt) {
  FakePage page;
  const std::uint64_t gen = page.link->generation();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(page.link->post(message(i, 100'000), gen));
  page.turn();
  ASSERT_GT(page.total->used(), 0U);

  page.link->document_gone();
  EXPECT_EQ(page.total->used(), 0U);
  EXPECT_FALSE(page.link->post(message(0, 10), gen)) << "a message for the old document";
  // The new document gets what is sent to it.
  page.batches.clear();
  ASSERT_TRUE(page.link->post(message(7, 10), page.link->generation()));
  page.turn();
  auto got = page.take_all();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0]["n"], 7);
  EXPECT_EQ(page.total->used(), 0U);
}

TEST(PageLink, AChannelCountsWhatThePageHasNotTakenUntilItIsTaken) {
  FakePage page;
  auto channel = std::make_shared<shell::qt::PageChannel>(page.link, page.link->generation(), 1);
  auto other = std::make_shared<shell::qt::PageChannel>(page.link, page.link->generation(), 2);
  EXPECT_EQ(channel->waiting_bytes(), 0U);
  ASSERT_TRUE(channel->send({{"pad", std::string(1000, 'x')}}));
  page.turn();
  ASSERT_FALSE(page.batches.empty()) << "the message is on its way to the page";
  EXPECT_GE(channel->waiting_bytes(), 1000U) << "sent but not taken";
  EXPECT_EQ(other->waiting_bytes(), 0U) << "another channel's bytes";
  ASSERT_EQ(page.take_all().size(), 1U);
  EXPECT_EQ(channel->waiting_bytes(), 0U);
}

TEST(PageLink, ASenderOffTheMainThreadFailsOnceThePageTakesNothingForLong) {
  FakePage page;
  auto channel = std::make_shared<shell::qt::PageChannel>(page.link, page.link->generation(), 1);
  // The channel's own bound fills; the next send waits for room, then fails for good.
  std::atomic<std::size_t> sent = 0;
  std::atomic<bool> failed = false;
  std::thread sender([&] {
    const nlohmann::json m = {{"pad", std::string(1'000'000, 'x')}};
    for (int i = 0; i < 64 && !failed; ++i) {
      if (channel->send(m)) {
        ++sent;
      } else {
        failed = true;
      }
    }
  });
  while (!failed && sent < 64) page.turn();
  sender.join();
  EXPECT_TRUE(failed);
  EXPECT_LE(sent.load() * 1'000'000, shell::qt::kChannelWaitingBytes);
  EXPECT_FALSE(channel->send({{"late", true}})) << "a failed channel stays failed";

  // What the page takes afterwards is exactly what was acknowledged as sent, in order.
  auto got = page.take_all();
  for (int rounds = 0; rounds < 100; ++rounds) {
    auto more = page.take_all();
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_EQ(got.size(), sent.load());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["i"], i);
}

}  // namespace
