#pragma once

// The realtime service: WebSocket connections speaking the channel protocol (broadcast,
// presence, postgres_changes) and the REST broadcast endpoint. The HTTP server hands it the
// sockets of upgrades on /realtime/v1/websocket and the plain requests under /realtime/v1.
// Connections are served by a few I/O threads of the service's own, however many there are.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/pg.hpp"
#include "core/settings.hpp"
#include "http/message.hpp"
#include "realtime/authorizer.hpp"
#include "realtime/change_feed.hpp"
#include "realtime/channel.hpp"
#include "realtime/hub.hpp"
#include "realtime/session_watch.hpp"

namespace localbase::realtime {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Per-connection bounds; a client past them gets an error reply (or, for an unread backlog,
// loses the connection), never the process.
struct Limits {
  std::size_t max_frame_bytes = 1U << 20;
  std::size_t max_channels = 100;
  int joins_per_second = 20;
  // What may wait for a client that reads slowly: past any of these it is disconnected.
  std::size_t max_queued_messages = 4096;
  std::size_t max_queued_bytes = 16U << 20;
  std::chrono::seconds max_queue_age{30};
  int presence_per_30s = 30;
  int bad_frames_before_close = 20;
  // A connection that sends nothing (not even its heartbeat) for this long is dropped.
  std::chrono::seconds heartbeat_timeout{60};
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 256;
  // How often every open channel's session is asked about (notices close them at once).
  std::chrono::milliseconds session_check{10000};
  unsigned io_threads = 2;
};

class Service {
 public:
  Service(const Settings& settings, pg::Pool& pool, Limits limits = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the I/O threads and the change feed. Main thread, once.
  void start();
  // Stops the change feed and the I/O threads. Main thread.
  void stop();

  // Takes over the socket of a WebSocket upgrade (a socket of any io_context) and returns at
  // once; the connection lives on the service's I/O threads. Any thread.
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
  Authorizer& authorizer() { return authorizer_; }
  [[nodiscard]] const Limits& limits() const { return limits_; }

  // Open client connections. Any thread.
  [[nodiscard]] std::size_t connections() const { return connections_; }
  // Counts a connection of `address`; false (nothing counted) when that address or the service
  // has as many as it may. Any thread.
  bool connection_opened(const std::string& address);
  void connection_closed(const std::string& address);

 private:
  http::Response broadcast_endpoint(const http::Request& req, const std::string& topic,
                                    const std::string& event);

  const Settings& settings_;
  pg::Pool& pool_;
  Limits limits_;
  Hub hub_;
  ChangeFeed feed_;
  Authorizer authorizer_;
  SessionWatch sessions_;
  std::atomic<std::size_t> connections_{0};
  std::mutex addresses_mu_;
  std::unordered_map<std::string, std::size_t> per_address_;
  // Last, so pending handlers (and the connections they hold) go before the rest.
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace localbase::realtime
