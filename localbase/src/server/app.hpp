#pragma once

// The whole of localbase behind one function: a parsed request in, a response out. The network
// layer (http_server) only moves bytes.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <variant>

#include "auth/auth_service.hpp"
#include "core/request_transaction.hpp"
#include "core/service_context.hpp"
#include "functions/functions_service.hpp"
#include "http/message.hpp"
#include "rest/service.hpp"
#include "storage/storage_service.hpp"

namespace localbase::server {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Hooks the realtime service fills in once it is linked in.
struct RealtimeHooks {
  // Takes over a connection that asked for a WebSocket upgrade on /realtime/v1/websocket (the
  // request's head read, nothing after it). The server calls it on its network thread, so it
  // must return at once: check the request, write at most a short refusal, and move the
  // descriptor (release()) into an io_context of its own. It owns the socket.
  std::function<void(boost::asio::ip::tcp::socket&&, BeastRequest&&)> websocket;
  // Plain HTTP under /realtime/v1 (the broadcast endpoint); req.role/claims are verified.
  std::function<http::Response(const http::Request&)> http;
};

class App {
 public:
  App(const Settings& settings, pg::Pool& pool);

  // Where a request's body goes and how large it may be.
  struct BodyPlan {
    std::size_t limit = 0;
    bool to_file = false;      // streamed into a file of temp_dir (storage uploads)
    bool admit_first = false;  // admit() runs before the body is read
    std::string temp_dir;
  };

  // The checks that need only the head: apikey, bearer token, the declared size of the body.
  // Fills req.role and req.claims_json. Answers the refusal, or nullopt. Any thread; never
  // blocks.
  std::optional<http::Response> check_head(http::Request& req);
  [[nodiscard]] BodyPlan body_plan(const http::Request& req) const;
  // For bodies with admit_first: the checks that read the database (a live session, the
  // bucket and its size limit) before the body is read. Worker threads. Never throws.
  std::optional<http::Response> admit(const http::Request& req);
  // Answers a request that passed check_head (and admit), its body read; edge function calls
  // go through prepare_function instead. Worker threads, concurrently. Never throws.
  http::Response handle(http::Request req);
  // True for a call of an edge function (relayed, see functions/relay.hpp).
  [[nodiscard]] static bool is_function_call(const http::Request& req);
  // A function call's answer when it goes no further (a dead session, no such function),
  // else the plan of its relay. Worker threads, concurrently. Never throws.
  std::variant<http::Response, functions::RelayPlan> prepare_function(const http::Request& req);
  // The relayed answer as the caller gets it.
  void finish_function(const http::Request& req, http::Response& res) const;
  // Who sends a request, for the shares of the worker pool and the relays: a signed-in user
  // wherever it calls from, else a key's holder at its address.
  [[nodiscard]] static std::string caller_of(const http::Request& req);
  // The answer when no worker or relay can take a request now.
  [[nodiscard]] static http::Response busy(const http::Request& req);
  // A REST read served on a network loop without holding it: each of its statements is sent,
  // the loop watches the connection's socket meanwhile, and the read goes on when the answer is
  // in. One loop thread so keeps many reads in flight, and one wake-up serves every answer that
  // came in together.
  class LoopRead;
  // The loop read of `req`, or nullptr when it is no REST read. `req` must outlive it;
  // `connection` gives it its database connection (see LoopRead::Connection).
  std::unique_ptr<LoopRead> loop_read(const http::Request& req,
                                      std::function<const pg::Lease*()> connection);

  [[nodiscard]] const Settings& settings() const { return ctx_.settings; }
  pg::Pool& pool() { return ctx_.pool; }
  RealtimeHooks& realtime() { return realtime_; }
  rest::Service& rest() { return rest_; }
  functions::FunctionsService& functions() { return functions_; }

 private:
  http::Response dispatch(http::Request& req);
  http::Response handle_rest(const http::Request& req, const pg::Lease& lease);
  http::Response answer_rest(const http::Request& req, RequestTransaction& txn, rest::Executor& db);
  // Ends the request's transaction as the REST result says.
  static http::Response finish_rest(RequestTransaction& txn, rest::Result r);
  http::Response guarded(const http::Request& req, const std::function<http::Response()>& body);

  ServiceContext ctx_;
  auth::AuthService auth_;
  storage::StorageService storage_;
  functions::FunctionsService functions_;
  rest::Service rest_;
  RealtimeHooks realtime_;
};

}  // namespace localbase::server
