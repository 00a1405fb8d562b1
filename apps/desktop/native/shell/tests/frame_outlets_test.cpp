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

TEST(FrameOutlets, OnlyTheNewestFrameWaitsAndARequestWaitsForTheNext) {
  Page page;
  const auto outlet = page.outlets->open(page.link, page.link->generation());
  ASSERT_NE(outlet, nullptr);
  const std::string token = Page::token_of(outlet);
  EXPECT_EQ(token.size(), 32U);
  EXPECT_NE(Page::token_of(page.outlets->open(page.link, page.link->generation())), token);

  // Frames the page has not fetched: the newer takes the older's place and its bytes.
  EXPECT_FALSE(outlet->waiting());
  ASSERT_TRUE(outlet->offer(frame_of(1)));
  ASSERT_TRUE(outlet->offer(frame_of(2)));
  EXPECT_TRUE(outlet->waiting());
  EXPECT_EQ(page.total->used(), 1000U);
  auto first = page.ask(token);
  EXPECT_EQ(name_of(*first), 2);
  EXPECT_FALSE(outlet->waiting());

  // Nothing waits: the request is answered by the next offer, on the main thread.
  auto second = page.ask(token);
  page.turn();
  EXPECT_EQ(name_of(*second), -1);
  ASSERT_TRUE(outlet->offer(frame_of(3)));
  EXPECT_EQ(name_of(*second), -1);
  page.turn();
  EXPECT_EQ(name_of(*second), 3);
  EXPECT_FALSE(outlet->waiting());

  // A frame holds its bytes of the total until the engine has read it (its answer is dropped).
  EXPECT_EQ(page.total->used(), 2000U);
  first->frame.reset();
  second->frame.reset();
  EXPECT_EQ(page.total->used(), 0U);
}

TEST(FrameOutlets, RequestsEndWhenTheOutletClosesIsUnknownOrIsAskedAgain) {
  Page page;
  auto outlet = page.outlets->open(page.link, page.link->generation());
  const std::string token = Page::token_of(outlet);

  // A newer request takes the place of one that waits; the older gets nothing.
  auto given_up = page.ask(token);
  auto newer = page.ask(token);
  EXPECT_EQ(name_of(*given_up), 0);
  EXPECT_EQ(name_of(*newer), -1);

  ASSERT_TRUE(outlet->offer(frame_of(9)));
  page.turn();
  EXPECT_EQ(name_of(*newer), 9);

  // The outlet's end ends the request that waits, and every later one at once; a frame that
  // waited goes with it.
  auto waiting = page.ask(token);
  ASSERT_TRUE(outlet->offer(frame_of(10)));
  ASSERT_TRUE(outlet->offer(frame_of(11)));
  outlet.reset();
  EXPECT_EQ(page.outlets->open_count(), 0U);
  page.turn();
  EXPECT_EQ(name_of(*waiting), 0);
  EXPECT_EQ(name_of(*page.ask(token)), 0);
  newer->frame.reset();  // the engine has read it
  EXPECT_EQ(page.total->used(), 0U);
  EXPECT_EQ(name_of(*page.ask("0123456789abcdef0123456789abcdef")), 0);
}

TEST(FrameOutlets, APageThatWentTakesNoFramesAndNoneWithoutRoom) {
  Page page;
  const std::uint64_t first_document = page.link->generation();
  auto outlet = page.outlets->open(page.link, first_document);
  // Bigger than the room left is dropped, the outlet stays.
  EXPECT_TRUE(outlet->offer(frame_of(1, (std::size_t{1} << 20) + 1)));
  EXPECT_FALSE(outlet->waiting());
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
    for (int n = 1; n <= kFrames; ++n) {
      // As a capture does: a new frame once the last one was fetched, or its time is up.
      for (int i = 0; i < 50 && outlet->waiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      outlet->offer(frame_of(static_cast<std::uint8_t>(n), 64));
    }
    done = true;
  });
  std::vector<int> got;
  std::shared_ptr<Page::Asked> asked = page.ask(token);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    page.turn();
    if (asked->answered) {
      ASSERT_TRUE(asked->frame.has_value());
      got.push_back(asked->frame->bytes.at(0));
      asked = page.ask(token);
    } else if (done && !outlet->waiting()) {
      break;
    }
  }
  producer.join();
  // Some were replaced before they were fetched; the rest came in order, none twice.
  ASSERT_FALSE(got.empty());
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
  EXPECT_EQ(got.back(), kFrames);
  EXPECT_LE(page.total->used(), 64U);
}

}  // namespace
