#pragma once

// The frame outlets of every page (see shell/frame_outlet.hpp), each found by the secret token
// of its path. Native threads offer frames; the pages' requests come and are answered on the main
// thread, where the engine's request jobs live. The frame's bytes are never copied there: the
// answer hands them over as they are, and the engine reads them on its own thread.
//
// The main thread is the window's too, and a busy window (painting a call) takes its turns
// slowly: a page keeps a few requests waiting and the outlet a few frames, so that each turn
// answers all that can be answered and frames keep their pace however the turns fall.
//
// Bounds: an outlet keeps kOutletFrames frames at most (the oldest goes first), and each frame
// holds its size of the program's total of bytes waiting for pages until the engine has read it.
// It keeps kOutletRequests requests waiting at most: a newer one takes the place of the oldest,
// which gets nothing (the page gave it up).

#include <QObject>
#include <cstdint>
#include <deque>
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
inline constexpr std::size_t kOutletFrames = 3;
inline constexpr std::size_t kOutletRequests = 4;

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
  // once when a frame waits or there is no such outlet, else when a frame comes or it closes
  // (requests in the order they came).
  void request(const std::string& token, Answer answer);
  // Any thread. Open outlets.
  [[nodiscard]] std::size_t open_count() const;

 private:
  class Outlet;
  struct Entry {
    std::deque<OutletFrame> frames;  // oldest first
    std::deque<Answer> requests;     // oldest first
    bool delivery_queued = false;
  };

  bool offer(const std::string& token, Bytes bytes);
  [[nodiscard]] std::size_t frames_waiting(const std::string& token) const;
  void close(const std::string& token);
  // Under mutex_: has the waiting requests answered on the main thread.
  void queue_delivery(const std::string& token, Entry& entry);
  // Main thread.
  void deliver(const std::string& token);

  QObject* const anchor_;
  const std::shared_ptr<ByteBudget> total_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace shell::qt
