/*
 * Moves one function call between the caller's network loop and a worker's loopback port, under
 * the bounds a CallGate keeps over all such calls. A caller first takes a Slot from
 * CallGate::admit. relay() then builds a Relay that connects, writes the prepared request, reads
 * the answer in pieces while charging its growing body to the slot, and hands exactly one Response
 * to `done`. The Relay lives only through its pending handlers. The slot's place and bytes go back
 * to the gate when its last copy is dropped.
 */
#include "functions/relay.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace localbase::functions {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// The x-relay-error header marks the answer as the platform's own rather than one the function
// wrote.
http::Response relay_error(int status, const std::string& code, const std::string& message) {
  auto r =
      http::Response::json(status, nlohmann::json{{"code", code}, {"message", message}}.dump());
  r.headers["x-relay-error"] = "true";
  return r;
}

// The call bounds never fall to zero. A max_calls of 0 still admits one call. The per-caller share
// is a quarter rounded down but at least one, so 10 calls give each caller 2 and 3 calls give 1.
// max_bytes has no floor.
CallGate::CallGate(std::size_t max_calls, std::size_t max_bytes)
    : max_calls_(std::max<std::size_t>(1, max_calls)),
      share_(std::max<std::size_t>(1, max_calls / 4)),
      max_bytes_(max_bytes) {}

std::shared_ptr<CallGate::Slot> CallGate::admit(const std::string& caller, std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    // Indexing creates a zero entry for a new caller, and the refusal path erases it again, so
    // refused callers leave nothing in the map.
    std::size_t& mine = per_caller_[caller];
    // A call is refused when the gate is full, when the caller already holds its share, or when
    // its bytes would push the total past the bound. A single request larger than max_bytes is
    // therefore never admitted.
    if (calls_ >= max_calls_ || mine >= share_ || bytes_ + bytes > max_bytes_) {
      if (mine == 0) per_caller_.erase(caller);
      return nullptr;
    }
    ++mine;
    ++calls_;
    bytes_ += bytes;
  }
  return std::make_shared<Slot>(*this, caller, bytes);
}

// Growth is all or nothing, so a refusal moves neither total. Adding to the slot's own count makes
// release return the answer's bytes along with the request's.
bool CallGate::Slot::charge(std::size_t more) {
  std::lock_guard lock(gate_.mu_);
  if (gate_.bytes_ + more > gate_.max_bytes_) return false;
  gate_.bytes_ += more;
  bytes_ += more;
  return true;
}

void CallGate::release(const std::string& caller, std::size_t bytes) {
  std::lock_guard lock(mu_);
  --calls_;
  bytes_ -= std::min(bytes_, bytes);
  auto it = per_caller_.find(caller);
  if (it != per_caller_.end() && --it->second == 0) per_caller_.erase(it);
}

namespace {

// One relay in flight; its handlers keep it alive.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(const net::any_io_executor& executor, RelayPlan plan, std::size_t max_answer_bytes,
        std::shared_ptr<CallGate::Slot> slot, std::function<void(http::Response)> done)
      : socket_(executor),
        timer_(executor),
        plan_(std::move(plan)),
        slot_(std::move(slot)),
        done_(std::move(done)) {
    // An answer body past max_answer_bytes ends the read with body_limit, which on_read turns into
    // a 502.
    parser_.body_limit(max_answer_bytes);
    parser_.header_limit(64U * 1024U);
  }

  void start(std::chrono::milliseconds timeout) {
    timer_.expires_after(timeout);
    // The timer handler also keeps the relay alive. On expiry it closes the socket, which fails
    // whatever operation is pending, and finish then reports a 504 in place of that failure.
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;  // cancelled: the relay ended first
      self->timed_out_ = true;
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
    tcp::endpoint worker(net::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(plan_.port));
    socket_.async_connect(worker, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) {
        return self->finish(
            relay_error(502, "WORKER_UNAVAILABLE", "Function worker is not reachable"));
      }
      net::async_write(
          self->socket_, net::buffer(self->plan_.request),
          [self](boost::system::error_code wec, std::size_t) {
            if (wec) {
              return self->finish(relay_error(502, "WORKER_UNAVAILABLE",
                                              "Could not send the request to the function"));
            }
            self->plan_.request = {};
            self->read_more();
          });
    });
  }

 private:
  void read_more() {
    bhttp::async_read_some(socket_, buffer_, parser_,
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                             self->on_read(ec);
                           });
  }

  void on_read(boost::system::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      return finish(relay_error(502, "WORKER_ERROR", "The function's answer is too large"));
    }
    if (ec) return finish(relay_error(502, "WORKER_ERROR", "The function did not answer"));
    // What the answer holds in memory now counts against every relay's bound.
    std::size_t held = parser_.get().body().size();
    // Only growth since the last read is charged. With 1000 bytes charged and 3000 now held, 2000
    // more are charged and 3000 is recorded.
    if (held > charged_) {
      if (!slot_->charge(held - charged_)) {
        return finish(relay_error(503, "WORKER_LIMIT", "Too much is being relayed, try again"));
      }
      charged_ = held;
    }
    if (!parser_.is_done()) return read_more();
    auto& in = parser_.get();
    http::Response res;
    res.status = static_cast<int>(in.result_int());
    for (const auto& f : in) {
      std::string key(f.name_string());
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // These headers describe the worker's own connection and body framing. access-control-
      // headers are dropped as well, so none of them reach the caller from the function.
      if (key == "connection" || key == "content-length" || key == "transfer-encoding" ||
          key.rfind("access-control-", 0) == 0) {
        continue;
      }
      res.headers[key] = std::string(f.value());
    }
    res.body = std::move(in.body());
    finish(std::move(res));
  }

  void finish(http::Response res) {
    // Only the first outcome counts; errors that follow from the closed socket or the cancelled
    // timer stop here.
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (timed_out_) {
      res = relay_error(504, "WORKER_TIMEOUT", "The function did not answer in time");
    }
    done_(std::move(res));
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  RelayPlan plan_;
  std::shared_ptr<CallGate::Slot> slot_;
  std::function<void(http::Response)> done_;
  boost::beast::flat_buffer buffer_;
  bhttp::response_parser<bhttp::string_body> parser_;
  std::size_t charged_ = 0;
  bool timed_out_ = false;
  bool finished_ = false;
};

}  // namespace

// The handlers registered by start() hold the Relay, so dropping the local pointer here does not
// end the relay.
void relay(const net::any_io_executor& executor, RelayPlan plan, std::chrono::milliseconds timeout,
           std::size_t max_answer_bytes, std::shared_ptr<CallGate::Slot> slot,
           std::function<void(http::Response)> done) {
  auto r = std::make_shared<Relay>(executor, std::move(plan), max_answer_bytes, std::move(slot),
                                   std::move(done));
  r->start(timeout);
}

}  // namespace localbase::functions
