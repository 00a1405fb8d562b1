#pragma once

// A streaming channel the page created and passed as a command argument. Native workers send it
// JSON values; the page receives them one message each, in send order.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>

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
};

using StreamChannelPtr = std::shared_ptr<StreamChannel>;

}  // namespace shell
