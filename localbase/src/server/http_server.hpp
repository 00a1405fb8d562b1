#pragma once

// The network side: one listening socket on loopback, one thread per client connection
// (bounded), HTTP/1.1 keep-alive, body limits, WebSocket upgrades handed to realtime.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/app.hpp"

namespace localbase::server {

class HttpServer {
 public:
  // Binds at once; throws boost::system::system_error when the port is taken.
  HttpServer(App& app, const std::string& address, int port);

  // Accepts until stop(); call from one thread (main).
  void run();
  // Any thread.
  void stop();

 private:
  void serve(boost::asio::ip::tcp::socket socket);

  App& app_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
};

// Converts a parsed Beast request; returns nullopt when the target cannot be decoded.
std::optional<http::Request> to_request(const BeastRequest& in);

}  // namespace localbase::server
