#pragma once

// The road from native code to one window's page: an outbox that any thread may fill without
// waiting for the main thread, flushed on the main thread as one batch per turn of the loop, and
// a document generation that tells whether the page a message is meant for is still there.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/channel.hpp"
#include "shell/command.hpp"

namespace shell::qt {

class PageLink;

// Large reply bodies and channel messages waiting for the page to fetch them by id.
class DataStore {
 public:
  // Any thread.
  std::uint64_t put(const std::shared_ptr<PageLink>& owner, std::uint64_t generation, Bytes data);
  // Main thread (the scheme handler). Removes and gives the entry.
  std::optional<Bytes> take(std::uint64_t id);
  // Any thread. Drops whatever an old document of that page left unfetched.
  void drop_stale(const PageLink* owner, std::uint64_t current_generation);

 private:
  struct Entry {
    const PageLink* owner;
    std::uint64_t generation;
    Bytes data;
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
  void flush(const QString& batch) { emit deliver(batch); }

 signals:
  void deliver(const QString& batch);

 private:
  Receiver receiver_;
};

class PageLink : public std::enable_shared_from_this<PageLink> {
 public:
  explicit PageLink(std::string window_label) : window_label_(std::move(window_label)) {}

  [[nodiscard]] const std::string& window_label() const { return window_label_; }

  // Any thread. Queues one message (a JSON object's text) for the document of that generation;
  // false when the page has gone or has been replaced since.
  bool post(std::string message, std::uint64_t generation);
  // Any thread.
  [[nodiscard]] std::uint64_t generation() const { return generation_.load(); }
  [[nodiscard]] bool alive(std::uint64_t generation) const;

  // Main thread. The window's bridge object; null detaches for good (the window closed).
  void attach(BridgeObject* bridge);
  void close();
  // Main thread. A message arrived from document `doc`; a new one replaces the old document.
  // Gives the current generation.
  std::uint64_t observe_document(const std::string& doc);
  // Main thread. The page began loading another document.
  void document_gone();

 private:
  void flush();

  const std::string window_label_;
  std::atomic<std::uint64_t> generation_{1};
  std::mutex mutex_;
  BridgeObject* bridge_ = nullptr;
  bool closed_ = false;
  bool flush_scheduled_ = false;
  std::vector<std::string> outbox_;
  std::string document_;  // main thread only
};

// A channel the page created, bound to one document of one page.
class PageChannel final : public StreamChannel {
 public:
  PageChannel(std::shared_ptr<PageLink> link, std::uint64_t generation, std::uint32_t id,
              std::shared_ptr<DataStore> store);
  ~PageChannel() override;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  bool send(const nlohmann::json& message) override;

 private:
  std::shared_ptr<PageLink> link_;
  std::uint64_t generation_;
  std::uint32_t id_;
  std::shared_ptr<DataStore> store_;
  std::atomic<std::uint64_t> next_index_{0};
  std::atomic<bool> failed_{false};
};

// Serialises a JSON value for the page; invalid UTF-8 is replaced rather than thrown on.
std::string to_page_json(const Json& value);

// Threshold below which a channel message travels inline.
inline constexpr std::size_t kInlineChannelBytes = 8192;

}  // namespace shell::qt
