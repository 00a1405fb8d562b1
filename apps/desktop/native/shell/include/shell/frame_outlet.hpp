#pragma once

// Frames of bytes from native code to a page that reads them itself, from an address only that
// page was given, on whichever of its threads it likes (a worker): pictures too large and too
// frequent for the page's bridge, which carries messages on the window's thread and the page's.
//
// A GET of the outlet's path answers a stream: the frames as they come, each as its length (u32,
// little-endian) and then its bytes. A stream ends after a couple of megabytes, at a frame's end,
// so that what a page holds of a response stays small. A page keeps a few streams open, and the
// frames go to them in turn, so that each stream's come far apart (the engine hands a response's
// new bytes on at most every 50 ms). A few frames wait for the page at most and the oldest goes
// first, so a page that reads slowly gets fewer, fresh frames and nothing piles up on the way. A
// stream, or a request for an outlet that has closed, ends with no more frames.

#include <cstddef>
#include <memory>
#include <string>

#include "shell/command.hpp"

namespace shell {

class FrameOutlet {
 public:
  FrameOutlet() = default;
  FrameOutlet(const FrameOutlet&) = delete;
  FrameOutlet& operator=(const FrameOutlet&) = delete;
  // Closes the outlet: its streams end once the frames in them are read.
  virtual ~FrameOutlet() = default;

  // The path on the page's own origin that answers streams of this outlet's frames. Any thread.
  [[nodiscard]] virtual const std::string& path() const = 0;
  // Any thread; never waits. Queues the frame for the page; when as many frames wait as the
  // outlet keeps, the oldest goes. A frame finding no room among the bytes that wait for pages is
  // dropped. False once the page has gone: nothing of this outlet reaches a page any more.
  virtual bool offer(Bytes frame) = 0;
  // Any thread. How many offered frames the page has not begun to read.
  [[nodiscard]] virtual std::size_t waiting() const = 0;
};

using FrameOutletPtr = std::shared_ptr<FrameOutlet>;

}  // namespace shell
