#include "src/qt/frame_outlets.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::Bytes;
using shell::qt::ByteBudget;
using shell::qt::FrameOutlets;
using shell::qt::kFramesPath;
using shell::qt::kOutletFrames;
using shell::qt::PageLink;

// One page with its outlets. The test reads the streams itself, as the engine would on its own
// thread, and parses them as the page does: each frame's length, then its bytes.
struct Page {
  int argc = 1;
  char name[20] = "frame_outlets_test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  shell::qt::BridgeObject bridge{[](const QString&) {}};
  std::shared_ptr<ByteBudget> total = std::make_shared<ByteBudget>(std::size_t{8} << 20);
  std::shared_ptr<PageLink> link = std::make_shared<PageLink>("main", total);
  std::shared_ptr<FrameOutlets> outlets = std::make_shared<FrameOutlets>(total);
  QObject jobs;  // the requests' jobs, which own their streams

  // A link counts as a live page once its bridge is there.
  Page() { link->attach(&bridge); }
  ~Page() { link->close(); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  static std::string token_of(const shell::FrameOutletPtr& outlet) {
    return outlet->path().substr(kFramesPath.size());
  }
};

// A stream as the page reads it: the frames whole so far (by their first byte), the wake-ups.
struct Reader {
  QIODevice* device = nullptr;
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  Bytes pending;
  std::vector<int> frames;
  std::vector<std::size_t> sizes;

  Reader(FrameOutlets& outlets, const std::string& token, QObject* parent)
      : device(outlets.stream(token, parent)) {
    if (device != nullptr) {
      QObject::connect(device, &QIODevice::readyRead, [wakes = wakes] { ++*wakes; });
    }
  }
  // Reads what there is, or at most `limit` bytes, in pieces as the engine does; gives whether
  // the stream ended.
  bool read(std::size_t limit = SIZE_MAX) {
    std::vector<char> buffer(std::size_t{16} << 10);
    for (std::size_t taken = 0; taken < limit;) {
      const auto piece = static_cast<qint64>(std::min(buffer.size(), limit - taken));
      const qint64 n = device->read(buffer.data(), piece);
      // The end, as the engine takes it from a sequential device: a failed read at its end.
      if (n < 0) {
        EXPECT_TRUE(device->atEnd()) << "a read failed before the stream's end";
      }
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
      pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
    }
    while (pending.size() >= 4) {
      const std::size_t length = pending[0] | (std::size_t{pending[1]} << 8) |
                                 (std::size_t{pending[2]} << 16) | (std::size_t{pending[3]} << 24);
      if (pending.size() < 4 + length) break;
      frames.push_back(length == 0 ? -1 : pending[4]);
      sizes.push_back(length);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(4 + length));
    }
    const bool at_end = device->atEnd();
    if (at_end) {
      EXPECT_EQ(device->read(buffer.data(), 1), -1) << "an ended stream reads as ended";
    }
    return at_end;
  }
};

Bytes frame_of(std::uint8_t n, std::size_t size = 1000) { return Bytes(size, n); }

TEST(FrameOutlets, AStreamCarriesTheFramesAsTheyComeAndAFewWaitAtMost) {
  Page page;
  const auto outlet = page.outlets->open(page.link, page.link->generation());
  ASSERT_NE(outlet, nullptr);
  const std::string token = Page::token_of(outlet);
  EXPECT_EQ(token.size(), 32U);
  EXPECT_NE(Page::token_of(page.outlets->open(page.link, page.link->generation())), token);

  // Before the page asks: the outlet keeps the newest few, with their bytes.
  for (std::uint8_t n = 1; n <= 4; ++n) ASSERT_TRUE(outlet->offer(frame_of(n, 1000 + n)));
  EXPECT_EQ(outlet->waiting(), kOutletFrames);
  EXPECT_EQ(page.total->used(), 1002U + 1003 + 1004);
  Reader stream(*page.outlets, token, &page.jobs);
  ASSERT_NE(stream.device, nullptr);
  EXPECT_EQ(stream.device->size(), 0) << "a stream has no length known ahead";
  EXPECT_FALSE(stream.read());
  EXPECT_EQ(stream.frames, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(stream.sizes, (std::vector<std::size_t>{1002, 1003, 1004}));
  EXPECT_EQ(outlet->waiting(), 0U);
  EXPECT_EQ(page.total->used(), 0U) << "what the engine read holds nothing";

  // Each new frame goes into the stream and wakes its reader.
  ASSERT_TRUE(outlet->offer(frame_of(5)));
  EXPECT_EQ(*stream.wakes, 1);
  EXPECT_FALSE(stream.read());
  EXPECT_EQ(stream.frames.back(), 5);

  // A reader that falls behind: of the frames it has not begun, the newest few wait; one it has
  // begun is read to its end.
  ASSERT_TRUE(outlet->offer(frame_of(6)));
  EXPECT_FALSE(stream.read(10));
  for (std::uint8_t n = 7; n <= 11; ++n) ASSERT_TRUE(outlet->offer(frame_of(n)));
  EXPECT_EQ(outlet->waiting(), kOutletFrames);
  EXPECT_EQ(page.total->used(), 4000U);
  EXPECT_FALSE(stream.read());
  EXPECT_EQ(stream.frames, (std::vector<int>{2, 3, 4, 5, 6, 9, 10, 11}));
}

// The engine hands a request's new bytes to its page at most every 50 ms: frames go to the
// streams in turn, so that each stream's come further apart, and streams opened together end
// apart, so that they never all wait for their next request at once.
TEST(FrameOutlets, FramesGoToTheStreamsInTurnAndStreamsOpenedTogetherEndApart) {
  Page page;
  auto outlet = page.outlets->open(page.link, page.link->generation());
  const std::string token = Page::token_of(outlet);
  // The page keeps three open, and opens another as one ends.
  std::vector<std::unique_ptr<Reader>> streams;
  std::vector<int> ended;
  std::vector<std::size_t> open;
  const auto open_one = [&] {
    streams.push_back(std::make_unique<Reader>(*page.outlets, token, &page.jobs));
    ended.push_back(0);
    open.push_back(streams.size() - 1);
  };
  for (int i = 0; i < 3; ++i) open_one();
  const std::size_t size = shell::qt::kStreamBytes / 12;
  for (int n = 1; n <= 60; ++n) {
    ASSERT_TRUE(outlet->offer(frame_of(static_cast<std::uint8_t>(n), size)));
    for (std::size_t at = 0; at < open.size(); ++at) {
      Reader& reader = *streams[open[at]];
      if (!reader.read()) continue;
      ended[open[at]] = n;
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
      open_one();
      break;
    }
  }
  // Each frame woke only the stream it went to.
  for (const auto& reader : streams) {
    EXPECT_EQ(static_cast<std::size_t>(*reader->wakes), reader->frames.size());
  }
  EXPECT_EQ(streams[0]->frames, (std::vector<int>{1, 4, 7, 10}));
  EXPECT_EQ(streams[1]->frames, (std::vector<int>{2, 5, 8, 11, 14, 17, 20, 23}));
  EXPECT_EQ(streams[2]->frames.front(), 3);
  EXPECT_EQ(streams[3]->frames.front(), 13);
  // A third, two thirds, then all of a stream's bytes; afterwards every stream takes them all.
  EXPECT_EQ((std::vector<int>(ended.begin(), ended.begin() + 5)),
            (std::vector<int>{10, 23, 36, 46, 59}));
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(streams[i]->frames.size(), 12U);
  EXPECT_EQ(page.total->used(), 0U);
}

TEST(FrameOutlets, OneStreamTooManyEndsTheLongestWithoutAFrameAndTheOutletClosesTheRest) {
  Page page;
  auto outlet = page.outlets->open(page.link, page.link->generation());
  const std::string token = Page::token_of(outlet);
  Reader first(*page.outlets, token, &page.jobs);
  Reader second(*page.outlets, token, &page.jobs);
  Reader third(*page.outlets, token, &page.jobs);
  for (std::uint8_t n = 1; n <= 4; ++n) ASSERT_TRUE(outlet->offer(frame_of(n)));
  // One stream too many: the one that had a frame the longest time ago ends, once read.
  Reader fourth(*page.outlets, token, &page.jobs);
  EXPECT_TRUE(second.read());
  EXPECT_EQ(second.frames, (std::vector<int>{2}));
  EXPECT_GE(*second.wakes, 2);
  EXPECT_FALSE(first.read());
  EXPECT_EQ(first.frames, (std::vector<int>{1, 4}));

  // The engine drops the stream whose turn it is: the others take the frames, in turn.
  delete third.device;
  for (std::uint8_t n = 5; n <= 7; ++n) ASSERT_TRUE(outlet->offer(frame_of(n)));
  EXPECT_FALSE(first.read());
  EXPECT_FALSE(fourth.read());
  EXPECT_EQ(first.frames, (std::vector<int>{1, 4, 5, 7}));
  EXPECT_EQ(fourth.frames, (std::vector<int>{6}));

  // The outlet closes: its streams end once read, and no other is opened.
  ASSERT_TRUE(outlet->offer(frame_of(8)));
  outlet.reset();
  EXPECT_EQ(page.outlets->open_count(), 0U);
  EXPECT_TRUE(first.read());
  EXPECT_TRUE(fourth.read());
  EXPECT_EQ(fourth.frames, (std::vector<int>{6, 8}));
  EXPECT_EQ(page.outlets->stream(token, &page.jobs), nullptr);
  EXPECT_EQ(page.outlets->stream("0123456789abcdef0123456789abcdef", &page.jobs), nullptr);
  EXPECT_EQ(page.total->used(), 0U);
}

TEST(FrameOutlets, APageThatWentTakesNoFramesAndNoneWithoutRoom) {
  Page page;
  const std::uint64_t first_document = page.link->generation();
  auto outlet = page.outlets->open(page.link, first_document);
  // Bigger than the room left is dropped, the outlet stays.
  EXPECT_TRUE(outlet->offer(frame_of(1, (std::size_t{8} << 20) + 1)));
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

TEST(FrameOutlets, FramesOfAnotherThreadReachTheStreamsInOrderEachOnce) {
  Page page;
  auto outlet = page.outlets->open(page.link, page.link->generation());
  const std::string token = Page::token_of(outlet);
  constexpr int kFrames = 200;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // As a capture does: at its own pace, whatever the page reads; big enough that streams end.
    for (int n = 1; n <= kFrames; ++n) {
      outlet->offer(frame_of(static_cast<std::uint8_t>(n), std::size_t{40} * 1024));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    done = true;
  });
  // The page keeps three streams open, reads them in pieces, and opens another as one ends.
  std::vector<int> got;
  std::vector<std::unique_ptr<Reader>> open;
  const auto take = [&got](Reader& reader) {
    // Each stream's frames come in order.
    for (std::size_t i = 1; i < reader.frames.size(); ++i) {
      EXPECT_LT(reader.frames[i - 1], reader.frames[i]);
    }
    got.insert(got.end(), reader.frames.begin(), reader.frames.end());
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    while (open.size() < 3)
      open.push_back(std::make_unique<Reader>(*page.outlets, token, &page.jobs));
    for (auto it = open.begin(); it != open.end();) {
      if (!(*it)->read(std::size_t{16} * 1024)) {
        ++it;
        continue;
      }
      take(**it);
      delete (*it)->device;
      it = open.erase(it);
    }
    if (done && outlet->waiting() == 0) break;
  }
  producer.join();
  outlet.reset();
  for (auto& reader : open) {
    reader->read();
    take(*reader);
  }
  // Some went before they were read; none came twice, and the last came.
  ASSERT_GT(got.size(), 10U);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  EXPECT_EQ(got.back(), kFrames);
}

}  // namespace
