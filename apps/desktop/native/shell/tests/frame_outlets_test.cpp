#include "src/qt/frame_outlets.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::Bytes;
using shell::qt::ByteBudget;
using shell::qt::FrameOutlets;
using shell::qt::kFramesPath;
using shell::qt::OutletFrame;
using shell::qt::PageLink;

// One page with its outlets, and requests that record what they were answered.
struct Page {
  int argc = 1;
  char name[20] = "frame_outlets_test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  QObject anchor;
  shell::qt::BridgeObject bridge{[](const QString&) {}};
  std::shared_ptr<ByteBudget> total = std::make_shared<ByteBudget>(std::size_t{1} << 20);
  std::shared_ptr<PageLink> link = std::make_shared<PageLink>("main", total);
  std::shared_ptr<FrameOutlets> outlets = std::make_shared<FrameOutlets>(&anchor, total);

  // What a request got: nothing yet, an end, or a frame (its first byte names it).
  struct Asked {
    bool answered = false;
    std::optional<OutletFrame> frame;
  };

  // A link counts as a live page once its bridge is there.
  Page() { link->attach(&bridge); }
  ~Page() { link->close(); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void turn() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  static std::string token_of(const shell::FrameOutletPtr& outlet) {
    return outlet->path().substr(kFramesPath.size());
  }
  std::shared_ptr<Asked> ask(const std::string& token) {
    auto asked = std::make_shared<Asked>();
    outlets->request(token, [asked](std::optional<OutletFrame> frame) {
      EXPECT_FALSE(asked->answered) << "a request answered twice";
      asked->answered = true;
      asked->frame = std::move(frame);
    });
    return asked;
  }
};

Bytes frame_of(std::uint8_t n, std::size_t size = 1000) { return Bytes(size, n); }

int name_of(const Page::Asked& asked) {
  if (!asked.answered) return -1;  // still waiting
  if (!asked.frame) return 0;      // ended
  return asked.frame->bytes.at(0);
}

TEST(FrameOutlets, AFewFramesWaitOldestFirstAndRequestsWaitForTheNext) {
  Page page;
  const auto outlet = page.outlets->open(page.link, page.link->generation());
  ASSERT_NE(outlet, nullptr);
  const std::string token = Page::token_of(outlet);
  EXPECT_EQ(token.size(), 32U);
  EXPECT_NE(Page::token_of(page.outlets->open(page.link, page.link->generation())), token);

  // Frames the page has not fetched: the outlet keeps the newest few, with their bytes.
  EXPECT_EQ(outlet->waiting(), 0U);
  for (std::uint8_t n = 1; n <= 4; ++n) ASSERT_TRUE(outlet->offer(frame_of(n)));
  EXPECT_EQ(outlet->waiting(), shell::qt::kOutletFrames);
  EXPECT_EQ(page.total->used(), 3000U);
  std::vector<std::shared_ptr<Page::Asked>> fetched;
  for (int i = 0; i < 3; ++i) fetched.push_back(page.ask(token));
  EXPECT_EQ(name_of(*fetched[0]), 2);
  EXPECT_EQ(name_of(*fetched[1]), 3);
  EXPECT_EQ(name_of(*fetched[2]), 4);
  EXPECT_EQ(outlet->waiting(), 0U);

  // Nothing waits: requests are answered by the next offers, in their order, on the main thread
  // (one turn answers all it can).
  auto first = page.ask(token);
  auto second = page.ask(token);
  auto third = page.ask(token);
  page.turn();
  EXPECT_EQ(name_of(*first), -1);
  ASSERT_TRUE(outlet->offer(frame_of(5)));
  ASSERT_TRUE(outlet->offer(frame_of(6)));
  EXPECT_EQ(name_of(*first), -1);
  page.turn();
  EXPECT_EQ(name_of(*first), 5);
  EXPECT_EQ(name_of(*second), 6);
  EXPECT_EQ(name_of(*third), -1);
  EXPECT_EQ(outlet->waiting(), 0U);

  // A frame holds its bytes of the total until the engine has read it (its answer is dropped).
  EXPECT_EQ(page.total->used(), 5000U);
  fetched.clear();
  first.reset();
  second.reset();
  EXPECT_EQ(page.total->used(), 0U);
}

TEST(FrameOutlets, RequestsEndWhenTheOutletClosesIsUnknownOrTooManyWait) {
  Page page;
  auto outlet = page.outlets->open(page.link, page.link->generation());
  const std::string token = Page::token_of(outlet);

  // One request more than an outlet keeps: the oldest gets nothing (its page gave it up).
  std::vector<std::shared_ptr<Page::Asked>> asked;
  for (std::size_t i = 0; i <= shell::qt::kOutletRequests; ++i) asked.push_back(page.ask(token));
  EXPECT_EQ(name_of(*asked[0]), 0);
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(name_of(*asked[i]), -1);
  ASSERT_TRUE(outlet->offer(frame_of(9)));
  page.turn();
  EXPECT_EQ(name_of(*asked[1]), 9);

  // The outlet's end ends every request that waits, and every later one at once; the frames that
  // waited go with it.
  outlet.reset();
  EXPECT_EQ(page.outlets->open_count(), 0U);
  page.turn();
  for (std::size_t i = 2; i < asked.size(); ++i) EXPECT_EQ(name_of(*asked[i]), 0);
  EXPECT_EQ(name_of(*page.ask(token)), 0);
  EXPECT_EQ(name_of(*page.ask("0123456789abcdef0123456789abcdef")), 0);
  asked[1]->frame.reset();  // the engine has read it
  EXPECT_EQ(page.total->used(), 0U);

  auto other = page.outlets->open(page.link, page.link->generation());
  ASSERT_TRUE(other->offer(frame_of(1)));
  ASSERT_TRUE(other->offer(frame_of(2)));
  EXPECT_EQ(page.total->used(), 2000U);
  other.reset();
  EXPECT_EQ(page.total->used(), 0U);
}

TEST(FrameOutlets, APageThatWentTakesNoFramesAndNoneWithoutRoom) {
  Page page;
  const std::uint64_t first_document = page.link->generation();
  auto outlet = page.outlets->open(page.link, first_document);
  // Bigger than the room left is dropped, the outlet stays.
  EXPECT_TRUE(outlet->offer(frame_of(1, (std::size_t{1} << 20) + 1)));
  EXPECT_EQ(outlet->waiting(), 0U);
  EXPECT_EQ(page.total->used(), 0U);

  // The page loads another document: the old one's outlet refuses, and none opens for it.
  EXPECT_NE(page.link->document_gone(), 0U);
  EXPECT_FALSE(outlet->offer(frame_of(2)));
  EXPECT_EQ(page.outlets->open(page.link, first_document), nullptr);
  auto current = page.outlets->open(page.link, page.link->generation());
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->offer(frame_of(3)));
  // The window closed.
  page.link->close();
  EXPECT_FALSE(current->offer(frame_of(4)));
}

TEST(FrameOutlets, FramesOfAnotherThreadReachRequestsInOrderEachOnce) {
  Page page;
  auto outlet = page.outlets->open(page.link, page.link->generation());
  const std::string token = Page::token_of(outlet);
  constexpr int kFrames = 200;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // As a capture does: at its own pace, whatever the page fetches.
    for (int n = 1; n <= kFrames; ++n) {
      outlet->offer(frame_of(static_cast<std::uint8_t>(n), 64));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
  });
  std::vector<int> got;
  std::vector<std::shared_ptr<Page::Asked>> asked;
  for (int i = 0; i < 3; ++i) asked.push_back(page.ask(token));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    page.turn();
    // The page takes its answers in the order it asked, and asks again for each.
    while (!asked.empty() && asked.front()->answered) {
      ASSERT_TRUE(asked.front()->frame.has_value());
      got.push_back(asked.front()->frame->bytes.at(0));
      asked.erase(asked.begin());
      asked.push_back(page.ask(token));
    }
    if (done && outlet->waiting() == 0 && !got.empty() && got.back() == kFrames) break;
  }
  producer.join();
  // Some went before they were fetched; the rest came in order, none twice.
  ASSERT_FALSE(got.empty());
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
  EXPECT_EQ(got.back(), kFrames);
  EXPECT_LE(page.total->used(), 64U * shell::qt::kOutletFrames);
}

}  // namespace
