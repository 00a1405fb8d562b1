#pragma once

// The whole of localbase behind one function: a parsed request in, a response out. The network
// layer (http_server) only moves bytes.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>

#include "auth/auth_service.hpp"
#include "core/service_context.hpp"
#include "functions/functions_service.hpp"
#include "http/message.hpp"
#include "rest/service.hpp"
#include "storage/storage_service.hpp"

namespace localbase::server {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Hooks the realtime service fills in once it is linked in.
struct RealtimeHooks {
  // Takes over a connection that asked for a WebSocket upgrade on /realtime/v1/websocket;
  // runs on that connection's own thread and returns when the socket is done.
  std::function<void(boost::asio::ip::tcp::socket&&, BeastRequest&&)> websocket;
  // Plain HTTP under /realtime/v1 (the broadcast endpoint); req.role/claims are verified.
  std::function<http::Response(const http::Request&)> http;
};

class App {
 public:
  App(const Settings& settings, pg::Pool& pool);

  // Any thread, concurrently. Never throws.
  http::Response handle(http::Request req);

  [[nodiscard]] const Settings& settings() const { return ctx_.settings; }
  RealtimeHooks& realtime() { return realtime_; }
  rest::Service& rest() { return rest_; }
  functions::FunctionsService& functions() { return functions_; }

 private:
  http::Response dispatch(http::Request& req);
  http::Response handle_rest(const http::Request& req);

  ServiceContext ctx_;
  auth::AuthService auth_;
  storage::StorageService storage_;
  functions::FunctionsService functions_;
  rest::Service rest_;
  RealtimeHooks realtime_;
};

}  // namespace localbase::server
