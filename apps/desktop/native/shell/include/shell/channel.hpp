#pragma once

// A streaming channel the page created and passed as a command argument. Native workers send it
// JSON values; the page receives them one message each, in send order.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>

#include "shell/frame_outlet.hpp"

namespace shell {

class StreamChannel {
 public:
  StreamChannel() = default;
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;
  virtual ~StreamChannel() = default;

  // Any thread. Never waits for the main thread. Returns false once the page has gone
  // (reloaded, navigated away or the window closed); every later send fails too.
  virtual bool send(const nlohmann::json& message) = 0;

  // Any thread. How many bytes sent on this channel the page has not taken yet, so that a sender
  // of frames can send the newest one instead of queueing behind the page; 0 where unknown.
  [[nodiscard]] virtual std::size_t waiting_bytes() const { return 0; }

  // Any thread. An outlet of frames to this channel's page, open for as long as it is kept (see
  // frame_outlet.hpp); null where the shell has none, or once the page has gone.
  [[nodiscard]] virtual FrameOutletPtr open_frame_outlet() { return nullptr; }
};

using StreamChannelPtr = std::shared_ptr<StreamChannel>;

}  // namespace shell
