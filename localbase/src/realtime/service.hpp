#pragma once

// The realtime service: WebSocket connections speaking the channel protocol (broadcast,
// presence, postgres_changes) and the REST broadcast endpoint. The HTTP server hands it the
// sockets of upgrades on /realtime/v1/websocket and the plain requests under /realtime/v1.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <string>
#include <variant>

#include "core/pg.hpp"
#include "core/settings.hpp"
#include "http/message.hpp"
#include "realtime/change_feed.hpp"
#include "realtime/channel.hpp"
#include "realtime/hub.hpp"

namespace localbase::realtime {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Per-connection bounds; a client past them gets an error reply (or, for an unread backlog,
// loses the connection), never the process.
struct Limits {
  std::size_t max_frame_bytes = 1U << 20;
  std::size_t max_channels = 100;
  int joins_per_second = 20;
  std::size_t max_queued_messages = 4096;
  int presence_per_30s = 30;
  int bad_frames_before_close = 20;
};

class Service {
 public:
  Service(const Settings& settings, pg::Pool& pool, Limits limits = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts reading row changes. Main thread, once.
  void start();
  // Stops reading row changes. Main thread.
  void stop();

  // Serves one WebSocket upgrade on the calling thread until the socket closes.
  void accept(boost::asio::ip::tcp::socket&& socket, BeastRequest&& request);
  // Plain HTTP under /realtime/v1 (req.role and req.claims_json already verified). Any thread.
  http::Response handle_http(const http::Request& req);

  // The two hooks the HTTP server calls; they refer to this service, which must outlive them.
  std::function<void(boost::asio::ip::tcp::socket&&, BeastRequest&&)> websocket_handler();
  std::function<http::Response(const http::Request&)> http_handler();

  // Verifies a client token (HS256, role and exp required). Any thread.
  [[nodiscard]] std::variant<Identity, std::string> verify(const std::string& token) const;

  Hub& hub() { return hub_; }
  ChangeFeed& feed() { return feed_; }
  [[nodiscard]] const Limits& limits() const { return limits_; }

 private:
  http::Response broadcast_endpoint(const http::Request& req, const std::string& topic,
                                    const std::string& event);

  const Settings& settings_;
  Limits limits_;
  Hub hub_;
  ChangeFeed feed_;
};

}  // namespace localbase::realtime
