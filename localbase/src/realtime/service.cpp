/*
 * Hosts the realtime service: it admits WebSocket upgrades, moves each admitted socket onto its
 * own io_context as a Connection, and serves the REST broadcast endpoint. The constructor builds
 * the change feed, authorizer and session watch from the pool's connection string. start launches
 * the I/O threads before those three; stop halts them in reverse, then releases the work guard and
 * joins the threads. connection_opened and connection_closed keep a per-address count under a
 * mutex next to the atomic total. REST broadcasts go through the hub after private topics are
 * checked against channel policies.
 */
#include "realtime/service.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/write.hpp>
#include <iostream>
#include <map>
#include <stdexcept>

#include "core/jwt.hpp"
#include "core/url.hpp"
#include "realtime/connection.hpp"

namespace localbase::realtime {

namespace bhttp = boost::beast::http;
using nlohmann::json;

namespace {

// Cap on messages in one REST batch. The error text in broadcast_endpoint quotes the same number,
// so change both together.
constexpr std::size_t kMaxRestMessages = 100;

http::Response error(int status, const std::string& message) {
  return http::Response::json(status, json{{"message", message}}.dump());
}

// Writes a plain HTTP refusal synchronously on the socket, which is not yet upgraded, and shuts it
// down. Write and shutdown errors are ignored because the socket is dropped either way.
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

// The default slot name carries the port, so instances on different ports use different slots;
// port 54321 gives "localbase_realtime_54321". A bad name throws, which aborts Service
// construction because feed_ is built with it.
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

// Settings override these five fields. Frame, queue, rate and thread limits keep the values the
// caller passed in.
Limits from_settings(const Settings& settings, Limits limits) {
  limits.heartbeat_timeout = std::chrono::seconds(settings.realtime_heartbeat_timeout_seconds);
  limits.max_connections = static_cast<std::size_t>(settings.max_connections);
  limits.max_connections_per_address =
      static_cast<std::size_t>(settings.max_connections_per_address);
  limits.session_check = std::chrono::milliseconds(settings.realtime_session_check_ms);
  return limits;
}

// Returns an empty string when the claim is missing or not a string.
std::string claim_text(const json& claims, const char* key) {
  auto it = claims.find(key);
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Members are built in declaration order, so limits_, hub_ and feed_ already exist when sessions_
// is given them.
Service::Service(const Settings& settings, pg::Pool& pool, Limits limits)
    : settings_(settings),
      pool_(pool),
      limits_(from_settings(settings, limits)),
      feed_(pool.conninfo(), pool, slot_name(settings)),
      authorizer_(pool.conninfo(), Authorizer::Options{}),
      sessions_(pool.conninfo(), hub_, feed_, limits_.session_check) {}

Service::~Service() { stop(); }

// operator[] creates a zero count for a new address. When refusing, that fresh entry is erased so
// refused addresses do not pile up. Example: with a per-address limit of 256, an address already
// holding 256 is refused and keeps its entry.
bool Service::connection_opened(const std::string& address) {
  std::lock_guard lock(addresses_mu_);
  std::size_t& n = per_address_[address];
  if (n >= limits_.max_connections_per_address || connections_ >= limits_.max_connections) {
    if (n == 0) per_address_.erase(address);
    return false;
  }
  ++n;
  ++connections_;
  return true;
}

// Must pair with a successful connection_opened. The address entry goes away when its count
// reaches zero.
void Service::connection_closed(const std::string& address) {
  std::lock_guard lock(addresses_mu_);
  auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  --connections_;
}

// A second call does nothing while threads exist. The work guard keeps io_.run from returning
// while no handler is queued, and at least one thread runs even if io_threads is 0.
void Service::start() {
  if (!threads_.empty()) return;
  work_.emplace(io_.get_executor());
  for (unsigned i = 0; i < std::max(1U, limits_.io_threads); ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          // A normal return from run means the context was stopped, so the thread ends.
          return;
        } catch (const std::exception& e) {
          // A fault in one handler must not end the thread that serves every connection.
          std::cerr << "localbase realtime: " << e.what() << '\n';
        }
      }
    });
  }
  // The feed, authorizer and session watch start only once the I/O threads are running.
  feed_.start();
  authorizer_.start();
  sessions_.start();
}

// Also run by the destructor. Resetting the guard and stopping io_ makes every run return, so the
// joins finish. Clearing threads_ means a later call joins nothing.
void Service::stop() {
  sessions_.stop();
  authorizer_.stop();
  feed_.stop();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

// Each failure becomes the text of the 401 reply, and an expired token gets its own message.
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
  // Only these three roles are accepted, whatever the signature allows.
  if (id.role != "anon" && id.role != "authenticated" && id.role != "service_role") {
    return "Invalid token: role " + id.role + " is not allowed";
  }
  id.claims_json = c.dump();
  id.exp = c["exp"].get<long long>();
  id.sub = claim_text(c, "sub");
  if (c.contains("session_id")) {
    id.session_id = claim_text(c, "session_id");
    // A session named in another form is checked as one that has ended.
    if (id.session_id.empty()) id.session_id = "-";
  }
  return id;
}

// Checks run in this order: bad query gives 400, unknown vsn gives 400, no key gives 401, bad
// token gives 401, over a limit gives 503. The apikey query parameter wins over the header of the
// same name.
void Service::accept(boost::asio::ip::tcp::socket&& socket, BeastRequest&& request) {
  std::string target(request.target());
  // The query is everything after the first '?'. Without one, an empty view is parsed.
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
  boost::system::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  // When the peer address cannot be read, the socket is dropped with no reply and nothing counted.
  if (ec) return;
  std::string address = remote.address().to_string();
  if (!connection_opened(address)) {
    refuse_upgrade(socket, request, 503, "Too many connections");
    return;
  }
  // From here on the connection owns the count.
  auto strand = boost::asio::make_strand(io_);
  // Each connection gets its own strand, so its handlers never run at the same time even with
  // several I/O threads.
  auto conn = std::make_shared<Connection>(*this, strand, *vsn, std::get<Identity>(id), address);
  // The socket moves to the service's own io_context, whichever one accepted it.
  auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return;
  boost::asio::ip::tcp::socket own(strand);  // its handlers run on the strand
  // release detaches the native handle from the accepting socket, and assign wraps it in a socket
  // bound to the strand.
  own.assign(protocol, socket.release(ec), ec);
  if (ec) return;
  // Frames go out as soon as they are queued.
  own.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  conn->start(std::move(own), std::move(request));
}

// An empty topic means a batch body {"messages":[...]}; otherwise the whole body is the payload of
// one message. Every message is validated before any is sent, so one bad entry rejects the batch
// with nothing delivered. The reply is a bodiless 202.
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
  // A private channel takes only what its policies let the caller send (the session was
  // checked before the request got here); asked once per topic.
  Identity sender;
  sender.role = req.role;
  sender.claims_json = req.claims_json;
  sender.sub = claim_text(json::parse(req.claims_json, nullptr, false), "sub");
  // Permissions are cached per topic. One pool lease is taken on the first private topic and held
  // for the rest of the request. Private messages the policies refuse are skipped silently, and
  // the reply is still 202.
  std::map<std::string, bool> may_send;
  std::optional<pg::Lease> lease;
  for (const auto& m : messages) {
    bool is_private = m.contains("private") && flexible_bool(m["private"]);
    const std::string& name = m["topic"].get_ref<const std::string&>();
    if (is_private && !may_send.contains(name)) {
      if (!lease) lease.emplace(pool_.acquire());
      auto grants = channel_grants(lease->get(), name, true, sender);
      may_send[name] = grants && grants->broadcast_write;
    }
    if (is_private && !may_send[name]) continue;
    BinaryBroadcast b;
    // The hub sees the topic with a "realtime:" prefix, so "room1" becomes "realtime:room1".
    b.topic = "realtime:" + m["topic"].get<std::string>();
    b.event = m["event"].get<std::string>();
    b.payload = m.value("payload", json::object()).dump();
    // An id is passed on in meta only when it is a string or a number.
    if (m.contains("id") && (m["id"].is_string() || m["id"].is_number())) {
      b.meta = json{{"id", m["id"]}}.dump();
    }
    hub_.broadcast(b, nullptr, is_private);
  }
  http::Response res;
  res.status = 202;
  return res;
}

// The base path alone, or with a trailing "/", takes a batch. "/<topic>/events/<event>" takes one
// message. rfind picks the last "/events/", so the event holds no '/'. Example:
// "/room/events/ping" gives marker 5, topic "room" and event "ping". Any other suffix, such as "x"
// right after the base, gives 404.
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

// The returned function captures this, so the service must outlive the HTTP server's use of it.
std::function<void(boost::asio::ip::tcp::socket&&, BeastRequest&&)> Service::websocket_handler() {
  return [this](boost::asio::ip::tcp::socket&& s, BeastRequest&& r) {
    accept(std::move(s), std::move(r));
  };
}

std::function<http::Response(const http::Request&)> Service::http_handler() {
  return [this](const http::Request& r) { return handle_http(r); };
}

}  // namespace localbase::realtime
