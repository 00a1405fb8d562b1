#pragma once

// The frame outlets of every page (see shell/frame_outlet.hpp), each found by the secret token
// of its path. Native threads offer frames; the page's requests come on the main thread, and
// each is answered at once with a stream: a device that the engine reads on its own thread,
// into which the outlet puts the frames as they come.
//
// Why streams: the main thread is the window's too, and a window painting a call takes its turns
// slowly. A request per frame cost several of those turns, and frames came at their pace. A
// stream costs one request per couple of megabytes (the page keeps the next one waiting), and
// each frame only wakes the engine's reader, directly where the engine allows it (see
// DirectWake); the frame's bytes never pass the main thread.
//
// Frames go to the streams open in turn, each to the one that had a frame the longest time ago:
// the engine hands a request's new bytes to the page at most every 50 ms (the request's progress
// events are throttled so, and its readystatechange with them), so frames at 30 a second in one
// stream came in pairs, and the track and its encoder let many of them go. A stream takes no
// more frames once its share of bytes went into it: kStreamBytes, less for an outlet's first
// streams, so that streams opened together end one after another and never all at once.
//
// Bounds: a stream holds kOutletFrames frames at most that the engine has not begun to read, and
// so does an outlet without a stream (the oldest goes first); each frame holds its size of the
// program's total of bytes waiting for pages until the engine has read it. An outlet keeps
// kOutletStreams streams at most: when more come, the one that had a frame the longest time ago
// ends.

#include <QIODevice>
#include <QObject>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/frame_outlet.hpp"
#include "src/qt/page_link.hpp"

class QWebEngineUrlRequestJob;

namespace shell::qt {

inline constexpr std::string_view kFramesPath = "/__quorvin_frames/";
inline constexpr std::size_t kOutletFrames = 3;
inline constexpr std::size_t kOutletStreams = 3;
inline constexpr std::size_t kStreamBytes = std::size_t{2} << 20;
// Each frame's length before it in a stream.
inline constexpr std::size_t kFrameLengthBytes = 4;

// A frame on its way to the page, with the budget it holds.
struct OutletFrame {
  Bytes bytes;
  Charge charge;
};

class FrameOutlets : public std::enable_shared_from_this<FrameOutlets> {
 public:
  explicit FrameOutlets(std::shared_ptr<ByteBudget> total) : total_(std::move(total)) {}

  // Any thread. A new outlet to the document `generation` of the link's page.
  FrameOutletPtr open(std::shared_ptr<PageLink> link, std::uint64_t generation);
  // Main thread. A page's request for the frames of the outlet with that token: the stream to
  // answer it with (a child of `parent`), or null when there is no such outlet.
  QIODevice* stream(const std::string& token, QObject* parent);
  // Main thread. Answers the request job with a stream of the outlet, whose frames then wake the
  // engine's reader without the main thread; false when there is no such outlet.
  bool answer(QWebEngineUrlRequestJob* job, const std::string& token);
  // Any thread. Open outlets.
  [[nodiscard]] std::size_t open_count() const;

  struct StreamState;

 private:
  class Outlet;
  struct Entry {
    std::deque<OutletFrame> frames;                    // while no stream takes them; oldest first
    std::deque<std::shared_ptr<StreamState>> streams;  // the next to take a frame first
    std::size_t opened = 0;                            // streams so far
  };

  bool offer(const std::string& token, Bytes bytes);
  [[nodiscard]] std::size_t frames_waiting(const std::string& token) const;
  void close(const std::string& token);

  const std::shared_ptr<ByteBudget> total_;
  mutable std::mutex mutex_;  // before any stream's own
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace shell::qt
