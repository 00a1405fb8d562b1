#pragma once

// The network side: one listening socket on loopback, a few threads that move bytes for every
// connection asynchronously, and a worker pool that runs the handlers. A client that sends or
// reads slowly holds only its socket and buffer, never a thread; the whole head of a request
// must arrive within a bound, and a request is checked (apikey, token, size) before its body is
// read. WebSocket upgrades on /realtime/v1/websocket are handed to realtime on the network thread
// (see RealtimeHooks in app.hpp). A stop ends idle connections at once and lets requests in
// progress finish for a moment.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/app.hpp"
#include "server/worker_pool.hpp"

namespace localbase::server {

class HttpServer {
 public:
  // Binds at once; throws boost::system::system_error when the port is taken.
  HttpServer(App& app, const std::string& address, int port);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves until stop(). Main thread, once.
  void run();
  // Stops accepting, ends idle connections, and makes run() return once the requests in
  // progress are answered (or after a short grace). Any thread.
  void stop();

  // Connections open right now (upgraded WebSockets not counted). Any thread.
  [[nodiscard]] int connections() const { return active_.load(); }

 private:
  friend class Session;
  struct Loop;
  void accept_next();
  void sweep(Loop& loop);
  // Counts a connection of `address`; false when it has as many as it may. Any thread.
  bool address_opened(const std::string& address);
  void address_closed(const std::string& address);
  void finish_stop(std::chrono::steady_clock::time_point deadline);

  App& app_;
  // One event loop per network thread: a connection stays on the loop it was given, so its
  // work never waits for a lock shared with the others.
  std::vector<std::unique_ptr<Loop>> loops_;
  std::size_t next_loop_ = 0;
  boost::asio::ip::tcp::acceptor acceptor_;
  WorkerPool workers_;
  std::vector<std::thread> io_threads_;
  std::atomic<int> active_{0};
  std::atomic<bool> stopping_{false};
  std::mutex addresses_mu_;
  std::unordered_map<std::string, int> per_address_;
};

// The service's view of a request head; nullopt when the target cannot be decoded.
std::optional<http::Request> to_request(const boost::beast::http::request_header<>& head);

// True when every header of an answer may be written as it is: names are tokens, values hold
// no control characters (so nothing a client stored can split an answer or add a header).
bool headers_writable(const http::Headers& headers);

}  // namespace localbase::server
