#pragma once

// A streaming channel the page created and passed as a command argument. Native workers send it
// JSON values; the page receives them one message each, in send order.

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
};

using StreamChannelPtr = std::shared_ptr<StreamChannel>;

}  // namespace shell
