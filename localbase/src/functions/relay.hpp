#pragma once

// Relaying a call to its function's worker without holding a thread: the connection, the
// request and the answer move on the caller's network loop, all within the relay's time limit.
// While relays wait for their functions no worker thread is taken, so a function that calls
// back into the platform (auth, REST) always finds one. How many relays run at once, for one
// caller and altogether, and the bytes they hold are bounded by a CallGate.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/message.hpp"

namespace localbase::functions {

// A call ready to be relayed: the worker's loopback port and the request as it goes out.
struct RelayPlan {
  int port = 0;
  std::string request;
};

class CallGate {
 public:
  // A relay's place: given back when the last copy goes. Any thread.
  class Slot {
   public:
    Slot(CallGate& gate, std::string caller, std::size_t bytes)
        : gate_(gate), caller_(std::move(caller)), bytes_(bytes) {}
    ~Slot() { gate_.release(caller_, bytes_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // Counts `more` bytes of the answer against the gate; false when that passes its bound.
    bool charge(std::size_t more);

   private:
    CallGate& gate_;
    std::string caller_;
    std::size_t bytes_;
  };

  // `max_calls` relays at once, a quarter of them for one caller, holding `max_bytes` together.
  CallGate(std::size_t max_calls, std::size_t max_bytes);
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // A place for a relay of `caller` that holds `bytes`, or nullptr when there is none now.
  // Any thread.
  std::shared_ptr<Slot> admit(const std::string& caller, std::size_t bytes);

 private:
  friend class Slot;
  void release(const std::string& caller, std::size_t bytes);

  const std::size_t max_calls_;
  const std::size_t share_;
  const std::size_t max_bytes_;
  std::mutex mu_;
  std::size_t calls_ = 0;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, std::size_t> per_caller_;
};

// Relays `plan` on `executor`: `done` gets the function's answer (its headers as the caller
// should see them), or the relay's own error (x-relay-error): 502 when the worker cannot be
// reached or breaks off, 504 past `timeout`. `done` runs once, on the executor. An answer is at
// most `max_answer_bytes`, and its bytes are charged to `slot` as they come.
void relay(const boost::asio::any_io_executor& executor, RelayPlan plan,
           std::chrono::milliseconds timeout, std::size_t max_answer_bytes,
           std::shared_ptr<CallGate::Slot> slot, std::function<void(http::Response)> done);

// The answer of the platform itself (not of the function), as the hosted gateway marks it.
http::Response relay_error(int status, const std::string& code, const std::string& message);

}  // namespace localbase::functions
