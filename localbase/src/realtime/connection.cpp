#include "realtime/connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <iostream>

#include "core/crypto.hpp"
#include "core/jwt.hpp"

namespace localbase::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

constexpr std::string_view kTopicPrefix = "realtime:";
constexpr auto kExpiryCheck = std::chrono::seconds(15);

std::string channel_name(const std::string& topic) {
  return topic.rfind(kTopicPrefix, 0) == 0 ? topic.substr(kTopicPrefix.size()) : topic;
}

json system_payload(const std::string& extension, const std::string& status,
                    const std::string& message, const std::string& topic) {
  return {{"extension", extension},
          {"status", status},
          {"message", message},
          {"channel", channel_name(topic)}};
}

}  // namespace

Connection::Connection(Service& service, Strand strand, Serializer serializer, Identity apikey)
    : service_(service),
      strand_(std::move(strand)),
      serializer_(serializer),
      apikey_(std::move(apikey)) {
  service_.connection_opened();
}

Connection::~Connection() { service_.connection_closed(); }

void Connection::start(asio::ip::tcp::socket socket, BeastRequest request) {
  asio::post(strand_,
             [self = shared_from_this(), s = std::move(socket), r = std::move(request)]() mutable {
               self->request_ = std::move(r);
               self->ws_.emplace(std::move(s));
               websocket::stream_base::timeout timeouts{};
               timeouts.handshake_timeout = std::chrono::seconds(30);
               // Clients beat every 25 s; one silent for longer than the heartbeat timeout is gone.
               timeouts.idle_timeout = self->service_.limits().heartbeat_timeout;
               timeouts.keep_alive_pings = false;
               self->ws_->set_option(timeouts);
               self->ws_->read_message_max(self->service_.limits().max_frame_bytes);
               self->ws_->async_accept(self->request_, [self](beast::error_code ec) {
                 self->request_ = {};
                 if (ec) {
                   self->shut_down();
                   return;
                 }
                 self->read_next();
                 self->schedule_expiry_check();
               });
             });
}

void Connection::shut_down() {
  if (done_) return;
  done_ = true;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  for (auto& [topic, ch] : channels_) {
    service_.feed().unsubscribe(ch.get());
    service_.hub().remove(ch);  // tells the others this presence left
  }
  channels_.clear();
  recent_presence_.clear();
  if (expiry_timer_) expiry_timer_->cancel();
  if (ws_) {
    boost::system::error_code ec;
    auto& socket = beast::get_lowest_layer(*ws_);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
}

// ---- writing (any thread queues; the strand writes) ----

void Connection::send_message(const Message& message) {
  enqueue(encode_text(message, serializer_), false);
}

void Connection::send_push(const std::string& topic, const std::string& event,
                           const std::string& payload_json) {
  enqueue(encode_push(topic, event, payload_json, serializer_), false);
}

void Connection::send_broadcast(const BinaryBroadcast& b) {
  if (serializer_ == Serializer::kV2) {
    if (auto frame = encode_user_broadcast(b)) {
      enqueue(std::move(*frame), true);
      return;
    }
  }
  if (auto m = broadcast_as_message(b)) enqueue(encode_text(*m, serializer_), false);
}

void Connection::enqueue(std::string data, bool binary) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (queue_.size() >= service_.limits().max_queued_messages) {
    // The client does not read what it is sent; cut it off rather than grow without bound.
    closed_ = true;
    queue_.clear();
    asio::post(strand_, [self = shared_from_this()] { self->shut_down(); });
    return;
  }
  queue_.push_back(Out{std::move(data), binary});
  if (!write_scheduled_) {
    write_scheduled_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
  }
}

void Connection::write_next() {
  {
    std::lock_guard lock(mu_);
    if (queue_.empty() || closed_ || done_ || !ws_) {
      write_scheduled_ = false;
      return;
    }
    writing_ = std::move(queue_.front());
    queue_.pop_front();
  }
  ws_->binary(writing_.binary);
  ws_->async_write(asio::buffer(writing_.data),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) {
                       self->shut_down();
                       return;
                     }
                     self->write_next();
                   });
}

// ---- reading ----

void Connection::read_next() {
  if (done_) return;
  ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      // Closed or reset by the client, silent too long, or a frame above the size limit.
      self->shut_down();
      return;
    }
    if (self->done_) return;
    self->on_frame();
    self->read_next();
  });
}

void Connection::on_frame() {
  std::string data = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  bool binary = ws_->got_binary();
  try {
    Decoded d = binary ? decode_binary(data) : decode_text(data, serializer_);
    if (d.error) {
      bad_frame(d.error->reason);
    } else if (d.broadcast) {
      handle_broadcast(*d.broadcast);
    } else if (d.message) {
      handle(*d.message);
    }
  } catch (const std::exception& e) {
    // A fault in handling one message must not take the connection (or the process) down.
    std::cerr << "localbase realtime: message failed: " << e.what() << '\n';
    bad_frame("the message could not be handled");
  }
}

void Connection::bad_frame(const std::string& reason) {
  Message m;
  m.topic = "phoenix";
  m.event = "phx_error";
  m.payload = {{"reason", reason}};
  send_message(m);
  if (++bad_frames_ >= service_.limits().bad_frames_before_close) shut_down();
}

void Connection::reply(const Message& to, const std::string& status, json response) {
  Message r;
  r.join_ref = to.join_ref;
  r.ref = to.ref;
  r.topic = to.topic;
  r.event = "phx_reply";
  r.payload = {{"status", status}, {"response", std::move(response)}};
  send_message(r);
}

ChannelPtr Connection::channel_for(const std::string& topic,
                                   const std::optional<std::string>& join_ref) {
  auto it = channels_.find(topic);
  if (it == channels_.end()) return nullptr;
  if (join_ref && *join_ref != it->second->join_ref()) return nullptr;
  return it->second;
}

void Connection::handle(Message& m) {
  if (m.topic == "phoenix") {
    if (m.event == "heartbeat") {
      reply(m, "ok", json::object());
    } else {
      reply(m, "error", {{"reason", "unknown event on phoenix"}});
    }
    return;
  }
  if (m.event == "phx_join") {
    join(m);
    return;
  }
  ChannelPtr ch = channel_for(m.topic, m.join_ref);
  if (!ch) {
    if (m.ref) reply(m, "error", {{"reason", "unmatched topic"}});
    return;
  }
  if (m.event == "phx_leave") {
    leave(ch, m);
  } else if (m.event == "access_token") {
    access_token(ch, m);
  } else if (m.event == "presence") {
    presence(ch, m);
  } else if (m.event == "broadcast") {
    const json& p = m.payload;
    if (!p.is_object() || !p.contains("event") || !p["event"].is_string()) {
      if (m.ref) reply(m, "error", {{"reason", "broadcast needs an event"}});
      return;
    }
    BinaryBroadcast b;
    b.join_ref = m.join_ref;
    b.ref = m.ref;
    b.topic = m.topic;
    b.event = p["event"].get<std::string>();
    b.payload = p.value("payload", json::object()).dump();
    handle_broadcast(b);
  }
  // Other events are not part of the protocol; ignore them like the hosted service.
}

void Connection::handle_broadcast(const BinaryBroadcast& b) {
  ChannelPtr ch = channel_for(b.topic, b.join_ref);
  if (!ch) {
    if (b.ref) {
      Message m;
      m.join_ref = b.join_ref;
      m.ref = b.ref;
      m.topic = b.topic;
      reply(m, "error", {{"reason", "unmatched topic"}});
    }
    return;
  }
  service_.hub().broadcast(b, ch.get());
  if (ch->config().broadcast_ack && b.ref) {
    Message m;
    m.join_ref = b.join_ref;
    m.ref = b.ref;
    m.topic = b.topic;
    reply(m, "ok", json::object());
  }
}

void Connection::join(Message& m) {
  auto now = Clock::now();
  while (!recent_joins_.empty() && now - recent_joins_.front() > std::chrono::seconds(1)) {
    recent_joins_.pop_front();
  }
  if (static_cast<int>(recent_joins_.size()) >= service_.limits().joins_per_second) {
    reply(m, "error", {{"reason", "Too many joins per second"}});
    return;
  }
  recent_joins_.push_back(now);
  if (m.topic.rfind(kTopicPrefix, 0) != 0) {
    reply(m, "error", {{"reason", "unmatched topic"}});
    return;
  }
  if (auto old = channels_.find(m.topic); old != channels_.end()) {
    // A second join of a topic replaces the first, as the client expects after a rejoin.
    drop_and_close(old->second);
  }
  if (channels_.size() >= service_.limits().max_channels) {
    reply(m, "error", {{"reason", "Too many channels"}});
    return;
  }
  auto parsed = parse_join(m.payload);
  if (auto* why = std::get_if<std::string>(&parsed)) {
    reply(m, "error", {{"reason", *why}});
    return;
  }
  JoinConfig config = std::move(std::get<JoinConfig>(parsed));
  Identity id = apikey_;
  if (config.access_token && !config.access_token->empty() &&
      config.access_token->rfind("sb_", 0) != 0) {
    auto v = service_.verify(*config.access_token);
    if (auto* why = std::get_if<std::string>(&v)) {
      reply(m, "error", {{"reason", *why}});
      return;
    }
    id = std::get<Identity>(v);
  }
  std::string name = channel_name(m.topic);
  if (config.is_private && id.role != "service_role") {
    // No policy here grants private channels to clients (the project uses only public ones).
    reply(m, "error",
          {{"reason", "You do not have permissions to read from this Channel topic: " + name}});
    return;
  }
  std::string key = config.presence_key.empty() ? crypto::uuid_v4() : config.presence_key;
  std::vector<ChangeBinding> accepted;
  std::string failure;
  json echo = json::array();
  for (const auto& b : config.changes) {
    echo.push_back(b.echo);
    if (auto why = service_.feed().check(b)) {
      if (failure.empty()) failure = *why;
    } else {
      accepted.push_back(b);
    }
  }
  bool presence_on = config.presence_enabled;
  bool any_changes = !config.changes.empty();
  auto ch = std::make_shared<Channel>(weak_from_this(), m.topic, m.join_ref.value_or(""),
                                      std::move(config), std::move(id), key);
  channels_[m.topic] = ch;
  service_.hub().add(ch);
  reply(m, "ok", {{"postgres_changes", echo}});
  if (presence_on) service_.hub().enable_presence(ch);
  if (any_changes) {
    service_.feed().subscribe(ch, std::move(accepted));
    Message sys;
    sys.join_ref = ch->join_ref();
    sys.topic = m.topic;
    sys.event = "system";
    sys.payload = failure.empty() ? system_payload("postgres_changes", "ok",
                                                   "Subscribed to PostgreSQL", m.topic)
                                  : system_payload("postgres_changes", "error", failure, m.topic);
    send_message(sys);
  }
}

void Connection::drop(const ChannelPtr& ch) {
  service_.feed().unsubscribe(ch.get());
  service_.hub().remove(ch);
  recent_presence_.erase(ch.get());
  channels_.erase(ch->topic());
}

void Connection::drop_and_close(const ChannelPtr& ch) {
  drop(ch);
  Message closed;
  closed.join_ref = ch->join_ref();
  closed.topic = ch->topic();
  closed.event = "phx_close";
  send_message(closed);
}

void Connection::leave(const ChannelPtr& ch, const Message& m) {
  reply(m, "ok", json::object());
  drop_and_close(ch);
}

void Connection::close_channel(const ChannelPtr& ch, const std::string& extension,
                               const std::string& why) {
  Message sys;
  sys.join_ref = ch->join_ref();
  sys.topic = ch->topic();
  sys.event = "system";
  sys.payload = system_payload(extension, "error", why, ch->topic());
  send_message(sys);
  drop_and_close(ch);
}

void Connection::access_token(const ChannelPtr& ch, const Message& m) {
  const json& p = m.payload;
  if (!p.is_object() || !p.contains("access_token") || !p["access_token"].is_string()) return;
  std::string token = p["access_token"].get<std::string>();
  if (token.empty() || token.rfind("sb_", 0) == 0 || token == ch->identity().token) return;
  auto v = service_.verify(token);
  if (auto* why = std::get_if<std::string>(&v)) {
    close_channel(ch, "system", *why);
    return;
  }
  Identity id = std::get<Identity>(v);
  if (ch->config().is_private && id.role != "service_role") {
    close_channel(ch, "system",
                  "You no longer have permission to read from this Channel topic: " +
                      channel_name(ch->topic()));
    return;
  }
  // From now on the channel's row changes are checked under the new role and claims.
  ch->set_identity(std::move(id));
}

void Connection::presence(const ChannelPtr& ch, const Message& m) {
  const json& p = m.payload;
  std::string event = p.is_object() ? p.value("event", "") : "";
  auto& recent = recent_presence_[ch.get()];
  auto now = Clock::now();
  while (!recent.empty() && now - recent.front() > std::chrono::seconds(30)) recent.pop_front();
  if (static_cast<int>(recent.size()) >= service_.limits().presence_per_30s) {
    reply(m, "error", {{"reason", "Too many presence messages per second"}});
    return;
  }
  recent.push_back(now);
  if (event == "track") {
    json payload = p.value("payload", json());
    if (!payload.is_object()) {
      reply(m, "error", {{"reason", "Presence track payload must be a map"}});
      return;
    }
    service_.hub().enable_presence(ch);
    service_.hub().track(ch, payload);
    reply(m, "ok", json::object());
  } else if (event == "untrack") {
    service_.hub().untrack(ch);
    reply(m, "ok", json::object());
  } else {
    reply(m, "error", {{"reason", "unknown presence event"}});
  }
}

void Connection::schedule_expiry_check() {
  if (done_) return;
  if (!expiry_timer_) expiry_timer_.emplace(strand_);
  expiry_timer_->expires_after(kExpiryCheck);
  expiry_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->done_) return;
    long long now = jwt::now_seconds();
    std::vector<ChannelPtr> expired;
    for (auto& [topic, ch] : self->channels_) {
      long long exp = ch->identity().exp;
      if (exp != 0 && exp < now) expired.push_back(ch);
    }
    for (auto& ch : expired) {
      self->close_channel(
          ch, "system",
          "Token has expired " + std::to_string(now - ch->identity().exp) + " seconds ago");
    }
    self->schedule_expiry_check();
  });
}

}  // namespace localbase::realtime
