#include "server/http_server.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/url.hpp"
#include "server/router.hpp"

namespace localbase::server {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

void set_timeouts(tcp::socket& s, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void write_response(tcp::socket& socket, const http::Response& res, bool keep_alive, bool head,
                    beast::error_code& ec) {
  bhttp::response<bhttp::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(res.status));
  for (const auto& [k, v] : res.headers) out.set(k, v);
  out.keep_alive(keep_alive);
  if (head) {
    out.content_length(res.body.size());
    bhttp::response_serializer<bhttp::string_body> sr(out);
    bhttp::write_header(socket, sr, ec);
    return;
  }
  out.body() = res.body;
  out.prepare_payload();
  bhttp::write(socket, out, ec);
}

http::Response simple_error(int status, const std::string& message) {
  return http::Response::json(status, nlohmann::json{{"message", message}}.dump());
}

bool is_http_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

}  // namespace

std::optional<http::Request> to_request(const BeastRequest& in) {
  http::Request req;
  req.method = std::string(in.method_string());
  std::string_view target(in.target().data(), in.target().size());
  auto q = target.find('?');
  auto path = url::decode(target.substr(0, q));
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  req.path = std::move(*path);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& field : in) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value(field.value());
    auto [it, inserted] = req.headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }
  req.body = in.body();
  return req;
}

HttpServer::HttpServer(App& app, const std::string& address, int port) : app_(app), acceptor_(io_) {
  tcp::endpoint ep(boost::asio::ip::make_address(address), static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol());
  acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen(boost::asio::socket_base::max_listen_connections);
}

void HttpServer::run() {
  while (!stopping_) {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) {
      if (stopping_) break;
      continue;
    }
    if (active_.load() >= app_.settings().max_connections) {
      socket.close(ec);
      continue;
    }
    ++active_;
    std::thread([this, s = std::move(socket)]() mutable {
      try {
        serve(std::move(s));
      } catch (const std::exception& e) {
        // One broken connection never takes the process down.
        std::cerr << "localbase: connection failed: " << e.what() << '\n';
      }
      --active_;
    }).detach();
  }
}

void HttpServer::stop() {
  stopping_ = true;
  // Wakes the blocking accept in run(); closing alone does not on Linux.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
}

void HttpServer::serve(tcp::socket socket) {
  set_timeouts(socket, 75);
  // Answers go out at once; waiting to coalesce them only adds latency on keep-alive.
  boost::system::error_code nodelay_ec;
  socket.set_option(tcp::no_delay(true), nodelay_ec);
  beast::flat_buffer buffer;
  beast::error_code ec;
  const Settings& settings = app_.settings();
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(settings.max_upload_bytes);
    bhttp::read_header(socket, buffer, parser, ec);
    if (ec == bhttp::error::end_of_stream || ec == boost::asio::error::eof) break;
    if (ec) {
      if (is_http_error(ec) || ec == bhttp::error::header_limit) {
        write_response(socket, simple_error(400, "malformed HTTP request"), false, false, ec);
      }
      break;
    }
    auto& head = parser.get();
    std::string_view target(head.target().data(), head.target().size());
    std::string path(target.substr(0, target.find('?')));

    if (beast::websocket::is_upgrade(head)) {
      if (path == "/realtime/v1/websocket" && app_.realtime().websocket) {
        bhttp::read(socket, buffer, parser, ec);
        if (ec) break;
        // Bytes already read past the request belong to the WebSocket; a client does not send
        // them before the handshake answer, so the buffer is empty here.
        set_timeouts(socket, 0);
        app_.realtime().websocket(std::move(socket), parser.release());
        return;
      }
      write_response(socket, simple_error(404, "no WebSocket endpoint here"), false, false, ec);
      break;
    }

    std::size_t limit = body_limit(std::string(head.method_string()), path, settings);
    if (head.has_content_length() && parser.content_length() && *parser.content_length() > limit) {
      write_response(socket, simple_error(413, "Payload too large"), false, false, ec);
      break;
    }
    parser.body_limit(limit);
    bhttp::read(socket, buffer, parser, ec);
    if (ec == bhttp::error::body_limit) {
      write_response(socket, simple_error(413, "Payload too large"), false, false, ec);
      break;
    }
    if (ec) {
      if (is_http_error(ec)) {
        write_response(socket, simple_error(400, "malformed HTTP request"), false, false, ec);
      }
      break;
    }
    const auto& in = parser.get();
    bool keep_alive = in.keep_alive();
    bool is_head = in.method() == bhttp::verb::head;
    auto req = to_request(in);
    http::Response res =
        req ? app_.handle(std::move(*req)) : simple_error(400, "the request path is not valid");
    write_response(socket, res, keep_alive, is_head, ec);
    if (ec || !keep_alive) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace localbase::server
