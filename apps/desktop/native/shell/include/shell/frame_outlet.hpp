#pragma once

// Frames of bytes from native code to a page that fetches each one itself, from an address only
// that page was given, on whichever of its threads it likes (a worker): pictures too large and
// too frequent for the page's bridge, which carries messages on the window's thread and the
// page's. A few frames wait for the page at most, the oldest going first, so a page that fetches
// slowly gets fewer, fresh frames and nothing piles up on the way.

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
  // Closes the outlet: a fetch that waits, and every later one, fails.
  virtual ~FrameOutlet() = default;

  // The path on the page's own origin whose every GET answers the next frame, as the body of the
  // response; a fetch waits until there is one, and a page may have a few fetches waiting. Any
  // thread.
  [[nodiscard]] virtual const std::string& path() const = 0;
  // Any thread; never waits. Queues the frame for the page's next fetch; when as many frames wait
  // as the outlet keeps, the oldest goes. A frame finding no room among the bytes that wait for
  // pages is dropped. False once the page has gone: nothing of this outlet reaches a page any
  // more.
  virtual bool offer(Bytes frame) = 0;
  // Any thread. How many offered frames wait for the page to fetch them.
  [[nodiscard]] virtual std::size_t waiting() const = 0;
};

using FrameOutletPtr = std::shared_ptr<FrameOutlet>;

}  // namespace shell
