#pragma once

// The road from native code to one window's page: an outbox that any thread may fill without
// waiting for the main thread, flushed on the main thread as one batch per turn of the loop, and
// a document generation that tells whether the page a message is meant for is still there.
//
// What waits for a page is bounded: every message counts against the program's total until the
// page says it has taken the batch that carried it, and a channel's messages also against the
// channel's own bound. Channel messages of any size travel in the batches themselves: a body
// fetched by its own request would cost the web engine a request's worth of memory that no
// budget sees, and a page that falls behind would have thousands of them open. A raw reply's body
// counts until the engine has read all of it. A page that has gone frees all of its.

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/channel.hpp"
#include "shell/command.hpp"

namespace shell::qt {

class FrameOutlets;
class PageLink;

// Bytes that may wait for pages at the most. Any thread.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  // Takes n bytes when they fit, waiting for releases until the deadline (none: no wait).
  bool reserve(std::size_t n, std::optional<std::chrono::steady_clock::time_point> deadline);
  void release(std::size_t n);
  [[nodiscard]] std::size_t used() const;
  [[nodiscard]] std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t used_ = 0;
};

// Bytes one message holds of the budgets until the page has taken it. Moves only; releases on
// destruction.
class Charge {
 public:
  Charge() = default;
  Charge(std::shared_ptr<ByteBudget> total, std::shared_ptr<ByteBudget> channel, std::size_t bytes)
      : total_(std::move(total)), channel_(std::move(channel)), bytes_(bytes) {}
  Charge(Charge&& other) noexcept { *this = std::move(other); }
  Charge& operator=(Charge&& other) noexcept;
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() { release(); }
  void release();

 private:
  std::shared_ptr<ByteBudget> total_;
  std::shared_ptr<ByteBudget> channel_;
  std::size_t bytes_ = 0;
};

inline constexpr std::size_t kTotalWaitingBytes = std::size_t{256} << 20;
inline constexpr std::size_t kChannelWaitingBytes = std::size_t{32} << 20;
// A batch carries at most this much (or one larger message), and no more batches go out while
// this much is on its way to the page: each batch is copied several times on its way (UTF-16,
// JSON-escaped, the engine's message), and what the page has not taken waits here, compact.
// The engine carries a few messages of 64 KiB several times faster than one of 512 KiB: past
// that size its cost per byte grows, and the page waited idle between large batches.
inline constexpr std::size_t kBatchBytes = std::size_t{64} << 10;
inline constexpr std::size_t kInFlightBytes = std::size_t{4} << 20;
// How long a channel's sender waits for the page to take earlier messages before it fails.
inline constexpr std::chrono::milliseconds kSendWait{2000};

// Takes bytes of the total and, for a channel's message, of the channel's own bound as well.
// Off the main thread it waits up to kSendWait for room; on it, it never waits.
std::optional<Charge> charge(const std::shared_ptr<ByteBudget>& total,
                             const std::shared_ptr<ByteBudget>& channel, std::size_t bytes);

// Raw reply bodies waiting for the page to fetch them by id.
class DataStore {
 public:
  struct Taken {
    Bytes data;
    Charge charge;
  };
  // Any thread. Keeps the data, and the charge its bytes hold, until taken or dropped.
  std::uint64_t put(const std::shared_ptr<PageLink>& owner, std::uint64_t generation, Bytes data,
                    Charge charge);
  // Main thread (the scheme handler). Removes and gives the entry; its charge goes with it, to be
  // held for as long as a copy of the data waits for the page.
  std::optional<Taken> take(std::uint64_t id);
  // Any thread. Drops whatever an old document of that page left unfetched.
  void drop_stale(const PageLink* owner, std::uint64_t current_generation);

 private:
  struct Entry {
    const PageLink* owner;
    std::uint64_t generation;
    Bytes data;
    Charge charge;
  };
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

// The object the page reaches over the web channel as "quorvin". Main thread.
class BridgeObject : public QObject {
  Q_OBJECT
 public:
  using Receiver = std::function<void(const QString& text)>;
  explicit BridgeObject(Receiver receiver, QObject* parent = nullptr);

  Q_INVOKABLE void invoke(const QString& text);
  void flush(const QString& batch, double sequence) { emit deliver(batch, sequence); }

 signals:
  // A batch of messages; the page answers with "__ack__" and the sequence once it has taken it.
  void deliver(const QString& batch, double sequence);

 private:
  Receiver receiver_;
};

class PageLink : public std::enable_shared_from_this<PageLink> {
 public:
  PageLink(std::string window_label, std::shared_ptr<ByteBudget> total)
      : window_label_(std::move(window_label)), total_(std::move(total)) {}

  [[nodiscard]] const std::string& window_label() const { return window_label_; }
  [[nodiscard]] const std::shared_ptr<ByteBudget>& total_budget() const { return total_; }

  // Any thread. Queues one message (a JSON object's text) for the document of that generation,
  // holding the charge until the page has taken it. False when the page has gone or has been
  // replaced since.
  bool post(std::string message, std::uint64_t generation, Charge charge);
  // Any thread. post with a charge of the message's own size against the total; false also when
  // the total has no room.
  bool post(std::string message, std::uint64_t generation);
  // Any thread.
  [[nodiscard]] std::uint64_t generation() const { return generation_.load(); }
  [[nodiscard]] bool alive(std::uint64_t generation) const;

  // Main thread. The window's bridge object; null detaches for good (the window closed).
  void attach(BridgeObject* bridge);
  void close();
  // Main thread. A message arrived from document `doc`; a new one replaces the old document, and
  // `ended` then names the generation that went (else 0). Gives the current generation.
  std::uint64_t observe_document(const std::string& doc, std::uint64_t& ended);
  // Main thread. The page began loading another document. Gives the generation that ended (0
  // when the link is closed).
  std::uint64_t document_gone();
  // Main thread. The page has taken every batch up to this sequence number.
  void acknowledge(std::uint64_t sequence);

 private:
  struct Queued {
    std::string text;
    Charge charge;
  };
  struct Delivered {
    std::uint64_t sequence;
    std::size_t bytes;
    std::vector<Charge> charges;
  };
  void flush();
  // Under mutex_: makes sure a flush runs on the main thread soon, unless the page has too much
  // on its way already (its acknowledgement schedules the next one then).
  void schedule_flush();
  // Under mutex_: frees what waits for the document that has gone.
  void forget_waiting();

  const std::string window_label_;
  const std::shared_ptr<ByteBudget> total_;
  std::atomic<std::uint64_t> generation_{1};
  std::mutex mutex_;
  BridgeObject* bridge_ = nullptr;
  bool closed_ = false;
  bool flush_scheduled_ = false;
  std::deque<Queued> outbox_;
  std::deque<Delivered> delivered_;  // flushed, not yet taken by the page
  std::size_t in_flight_ = 0;        // bytes of delivered_
  std::uint64_t next_sequence_ = 1;
  std::string document_;  // main thread only
};

// A channel the page created, bound to one document of one page.
class PageChannel final : public StreamChannel {
 public:
  // Frame outlets it opens come from `outlets` (none without).
  PageChannel(std::shared_ptr<PageLink> link, std::uint64_t generation, std::uint32_t id,
              std::shared_ptr<FrameOutlets> outlets = nullptr);
  ~PageChannel() override;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Waits (up to kSendWait, never on the main thread) while this channel or the program has too
  // much waiting for the page; fails for good when the page has gone or the wait ran out.
  bool send(const nlohmann::json& message) override;
  [[nodiscard]] std::size_t waiting_bytes() const override { return budget_->used(); }
  [[nodiscard]] FrameOutletPtr open_frame_outlet() override;

 private:
  bool fail(const char* why);

  std::shared_ptr<PageLink> link_;
  std::shared_ptr<FrameOutlets> outlets_;
  std::uint64_t generation_;
  std::uint32_t id_;
  std::shared_ptr<ByteBudget> budget_ = std::make_shared<ByteBudget>(kChannelWaitingBytes);
  std::mutex send_mutex_;  // one send at a time keeps the indexes in order
  std::uint64_t next_index_ = 0;
  std::atomic<bool> failed_{false};
};

// Serialises a JSON value for the page; invalid UTF-8 is replaced rather than thrown on.
std::string to_page_json(const Json& value);

}  // namespace shell::qt
