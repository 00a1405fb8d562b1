#pragma once

// The frame outlets of every page (see shell/frame_outlet.hpp), each found by the secret token
// of its path. Native threads offer frames; the pages' requests come and are answered on the main
// thread, where the engine's request jobs live. The frame's bytes are never copied there: the
// answer hands them over as they are, and the engine reads them on its own thread.
//
// Bounds: an outlet keeps at most one frame, and each frame holds its size of the program's
// total of bytes waiting for pages until the engine has read it. An outlet answers one request
// at a time; a newer request takes the place of one that waits, which gets nothing (the page
// gave it up, or asks twice).

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/frame_outlet.hpp"
#include "src/qt/page_link.hpp"

namespace shell::qt {

inline constexpr std::string_view kFramesPath = "/__quorvin_frames/";

// A frame on its way to the page, with the budget it holds.
struct OutletFrame {
  Bytes bytes;
  Charge charge;
};

class FrameOutlets : public std::enable_shared_from_this<FrameOutlets> {
 public:
  // A request's answer: the next frame, or nothing when the outlet is closed or unknown, or the
  // request was replaced. Called once, on the main thread.
  using Answer = std::function<void(std::optional<OutletFrame>)>;

  // `anchor` lives on the main thread and outlives every outlet's last offer.
  FrameOutlets(QObject* anchor, std::shared_ptr<ByteBudget> total)
      : anchor_(anchor), total_(std::move(total)) {}

  // Any thread. A new outlet to the document `generation` of the link's page.
  FrameOutletPtr open(std::shared_ptr<PageLink> link, std::uint64_t generation);
  // Main thread. The page asks for the next frame of the outlet with that token: answered at
  // once when a frame waits or there is no such outlet, else when a frame comes or it closes.
  void request(const std::string& token, Answer answer);
  // Any thread. Open outlets.
  [[nodiscard]] std::size_t open_count() const;

 private:
  class Outlet;
  struct Entry {
    std::optional<OutletFrame> frame;
    Answer request;
    bool delivery_queued = false;
  };

  bool offer(const std::string& token, Bytes bytes);
  [[nodiscard]] bool frame_waits(const std::string& token) const;
  void close(const std::string& token);
  // Under mutex_: has the waiting request answered on the main thread.
  void queue_delivery(const std::string& token, Entry& entry);
  // Main thread.
  void deliver(const std::string& token);

  QObject* const anchor_;
  const std::shared_ptr<ByteBudget> total_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace shell::qt
