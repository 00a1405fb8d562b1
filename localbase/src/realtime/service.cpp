#include "realtime/service.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/write.hpp>
#include <iostream>
#include <stdexcept>

#include "core/jwt.hpp"
#include "core/url.hpp"
#include "realtime/connection.hpp"

namespace localbase::realtime {

namespace bhttp = boost::beast::http;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxRestMessages = 100;

http::Response error(int status, const std::string& message) {
  return http::Response::json(status, json{{"message", message}}.dump());
}

void refuse_upgrade(boost::asio::ip::tcp::socket& socket, const BeastRequest& req, int status,
                    const std::string& message) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), req.version()};
  res.set(bhttp::field::content_type, "application/json");
  res.body() = json{{"message", message}}.dump();
  res.keep_alive(false);
  res.prepare_payload();
  boost::system::error_code ec;
  bhttp::write(socket, res, ec);
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}

std::string slot_name(const Settings& settings) {
  std::string slot = settings.realtime_slot.empty()
                         ? "localbase_realtime_" + std::to_string(settings.port)
                         : settings.realtime_slot;
  bool ok = !slot.empty() && slot.size() <= 63 && std::all_of(slot.begin(), slot.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok) {
    throw std::invalid_argument(
        "the realtime slot name may hold only lower-case letters, digits and '_' (63 at most)");
  }
  return slot;
}

Limits from_settings(const Settings& settings, Limits limits) {
  limits.heartbeat_timeout = std::chrono::seconds(settings.realtime_heartbeat_timeout_seconds);
  limits.max_connections = static_cast<std::size_t>(settings.max_connections);
  return limits;
}

}  // namespace

Service::Service(const Settings& settings, pg::Pool& pool, Limits limits)
    : settings_(settings),
      limits_(from_settings(settings, limits)),
      feed_(pool.conninfo(), pool, slot_name(settings)) {}

Service::~Service() { stop(); }

void Service::start() {
  if (!threads_.empty()) return;
  work_.emplace(io_.get_executor());
  for (unsigned i = 0; i < std::max(1U, limits_.io_threads); ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A fault in one handler must not end the thread that serves every connection.
          std::cerr << "localbase realtime: " << e.what() << '\n';
        }
      }
    });
  }
  feed_.start();
}

void Service::stop() {
  feed_.stop();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

std::variant<Identity, std::string> Service::verify(const std::string& token) const {
  auto v = jwt::verify(token, settings_.jwt_secret, jwt::now_seconds());
  if (!v.claims) {
    if (v.failure == jwt::Failure::kExpired) return std::string("Token has expired");
    return "Invalid token: " + v.reason;
  }
  const json& c = *v.claims;
  if (!c.is_object() || !c.contains("role") || !c["role"].is_string() || !c.contains("exp") ||
      !c["exp"].is_number()) {
    return std::string("Fields `role` and `exp` are required in JWT");
  }
  Identity id;
  id.token = token;
  id.role = c["role"].get<std::string>();
  if (id.role != "anon" && id.role != "authenticated" && id.role != "service_role") {
    return "Invalid token: role " + id.role + " is not allowed";
  }
  id.claims_json = c.dump();
  id.exp = c["exp"].get<long long>();
  return id;
}

void Service::accept(boost::asio::ip::tcp::socket&& socket, BeastRequest&& request) {
  std::string target(request.target());
  auto q = url::parse_query(target.find('?') == std::string::npos
                                ? std::string_view()
                                : std::string_view(target).substr(target.find('?') + 1));
  if (!q) {
    refuse_upgrade(socket, request, 400, "the query string is not valid");
    return;
  }
  auto vsn = serializer_of(url::query_value(*q, "vsn").value_or(""));
  if (!vsn) {
    refuse_upgrade(socket, request, 400, "unsupported protocol version (vsn)");
    return;
  }
  std::string apikey = url::query_value(*q, "apikey").value_or("");
  if (apikey.empty()) {
    auto h = request.find("apikey");
    if (h != request.end()) apikey = std::string(h->value());
  }
  if (apikey.empty()) {
    refuse_upgrade(socket, request, 401, "No API key found in request");
    return;
  }
  auto id = verify(apikey);
  if (auto* why = std::get_if<std::string>(&id)) {
    refuse_upgrade(socket, request, 401, *why);
    return;
  }
  if (connections_ >= limits_.max_connections) {
    refuse_upgrade(socket, request, 503, "Too many connections");
    return;
  }
  // The socket moves to the service's own io_context, whichever one accepted it.
  boost::system::error_code ec;
  auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return;
  auto strand = boost::asio::make_strand(io_);
  boost::asio::ip::tcp::socket own(strand);  // its handlers run on the strand
  own.assign(protocol, socket.release(ec), ec);
  if (ec) return;
  // Frames go out as soon as they are queued.
  own.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  auto conn = std::make_shared<Connection>(*this, strand, *vsn, std::get<Identity>(id));
  conn->start(std::move(own), std::move(request));
}

http::Response Service::broadcast_endpoint(const http::Request& req, const std::string& topic,
                                           const std::string& event) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return error(400, "the body is not JSON");
  std::vector<json> messages;
  if (!topic.empty()) {
    messages.push_back({{"topic", topic}, {"event", event}, {"payload", body}});
  } else {
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
      return error(400, "the body needs a list of messages");
    }
    if (body["messages"].size() > kMaxRestMessages) {
      return error(400, "at most 100 messages per request");
    }
    for (const auto& m : body["messages"]) messages.push_back(m);
  }
  for (const auto& m : messages) {
    if (!m.is_object() || !m.contains("topic") || !m["topic"].is_string() || !m.contains("event") ||
        !m["event"].is_string()) {
      return error(400, "every message needs a topic and an event");
    }
  }
  for (const auto& m : messages) {
    // Private channels need a grant no client role has here.
    if (m.contains("private") && flexible_bool(m["private"]) && req.role != "service_role")
      continue;
    BinaryBroadcast b;
    b.topic = "realtime:" + m["topic"].get<std::string>();
    b.event = m["event"].get<std::string>();
    b.payload = m.value("payload", json::object()).dump();
    if (m.contains("id") && (m["id"].is_string() || m["id"].is_number())) {
      b.meta = json{{"id", m["id"]}}.dump();
    }
    hub_.broadcast(b, nullptr);
  }
  http::Response res;
  res.status = 202;
  return res;
}

http::Response Service::handle_http(const http::Request& req) {
  constexpr std::string_view kBroadcast = "/realtime/v1/api/broadcast";
  const std::string& p = req.path;
  if (p.rfind(kBroadcast, 0) != 0) return error(404, "Not found");
  if (req.method != "POST") return error(405, "Method not allowed");
  std::string rest = p.substr(kBroadcast.size());
  if (rest.empty() || rest == "/") return broadcast_endpoint(req, "", "");
  // /<topic>/events/<event>
  auto marker = rest.rfind("/events/");
  if (rest[0] != '/' || marker == std::string::npos || marker == 0) return error(404, "Not found");
  std::string topic = rest.substr(1, marker - 1);
  std::string event = rest.substr(marker + 8);
  if (topic.empty() || event.empty() || event.find('/') != std::string::npos) {
    return error(404, "Not found");
  }
  return broadcast_endpoint(req, topic, event);
}

std::function<void(boost::asio::ip::tcp::socket&&, BeastRequest&&)> Service::websocket_handler() {
  return [this](boost::asio::ip::tcp::socket&& s, BeastRequest&& r) {
    accept(std::move(s), std::move(r));
  };
}

std::function<http::Response(const http::Request&)> Service::http_handler() {
  return [this](const http::Request& r) { return handle_http(r); };
}

}  // namespace localbase::realtime
