/*
 * Runs one client's WebSocket session on its strand. start accepts the upgrade, then read_next and
 * on_frame decode each frame and pass it through handle to join, leave, broadcast, presence and
 * token handling. Outgoing frames from any thread go through enqueue into a mutex-guarded queue,
 * and write_next drains that queue one async_write at a time on the strand. Joins that need a
 * database check are parked in pending_ and posted to the service's authorizer; the answer comes
 * back to the strand in joined, and still_pending discards answers for joins that were left or
 * replaced. A periodic timer checks for a stalled backlog and closes channels whose token expired,
 * and shut_down releases everything, with its body running only once.
 */
#include "realtime/connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <iostream>

#include "core/crypto.hpp"
#include "core/jwt.hpp"
#include "realtime/authorizer.hpp"

namespace localbase::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// Every joinable topic must start with this prefix; channel_name strips it for replies and
// database lookups.
constexpr std::string_view kTopicPrefix = "realtime:";
// Period of the timer in schedule_expiry_check, which both ages the backlog and expires tokens.
constexpr auto kExpiryCheck = std::chrono::seconds(15);
constexpr const char* kBusy = "the server is busy, try again";
constexpr const char* kSessionEnded = "the session of this token has ended";

// Strips the prefix only when the topic begins with it: "realtime:room1" gives "room1", while
// "room1" comes back unchanged.
std::string channel_name(const std::string& topic) {
  return topic.rfind(kTopicPrefix, 0) == 0 ? topic.substr(kTopicPrefix.size()) : topic;
}

// Builds the payload of a "system" event, naming the channel without its prefix.
json system_payload(const std::string& extension, const std::string& status,
                    const std::string& message, const std::string& topic) {
  return {{"extension", extension},
          {"status", status},
          {"message", message},
          {"channel", channel_name(topic)}};
}

}  // namespace

Connection::Connection(Service& service, Strand strand, Serializer serializer, Identity apikey,
                       std::string address)
    : service_(service),
      strand_(std::move(strand)),
      serializer_(serializer),
      apikey_(std::move(apikey)),
      address_(std::move(address)) {}

// Runs once the last shared_ptr held by a handler is gone, and gives back the per-address count
// taken before construction.
Connection::~Connection() { service_.connection_closed(address_); }

void Connection::start(asio::ip::tcp::socket socket, BeastRequest request) {
  // The work is posted so that ws_ and request_ are touched only on the strand; the captured
  // shared_ptr keeps the object alive after start returns.
  asio::post(strand_,
             [self = shared_from_this(), s = std::move(socket), r = std::move(request)]() mutable {
               self->request_ = std::move(r);
               self->ws_.emplace(std::move(s));
               websocket::stream_base::timeout timeouts{};
               timeouts.handshake_timeout = std::chrono::seconds(30);
               // Clients beat every 25 s; one silent for longer than the heartbeat timeout is gone.
               timeouts.idle_timeout = self->service_.limits().heartbeat_timeout;
               // With server pings off, only traffic from the client keeps the idle timer from
               // firing.
               timeouts.keep_alive_pings = false;
               self->ws_->set_option(timeouts);
               // A frame above this size makes async_read fail, and read_next turns that failure
               // into shut_down.
               self->ws_->read_message_max(self->service_.limits().max_frame_bytes);
               self->ws_->async_accept(self->request_, [self](beast::error_code ec) {
                 // The upgrade request is no longer needed once the handshake is accepted or
                 // refused, so its memory is released here.
                 self->request_ = {};
                 if (ec) {
                   self->shut_down();
                   return;
                 }
                 // Reading and the expiry timer begin only after a successful handshake; a failed
                 // handshake ends the connection without starting either.
                 self->read_next();
                 self->schedule_expiry_check();
               });
             });
}

// done_ is strand-only. closed_, set under mu_, stops enqueue and write_next on other threads from
// queuing or writing anything more.
void Connection::shut_down() {
  if (done_) return;
  done_ = true;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }
  // Clearing pending_ makes still_pending false for any join check still in flight, so its later
  // answer does nothing.
  pending_.clear();
  // Each channel is taken off the change feed and the hub before the map is cleared.
  for (auto& [topic, ch] : channels_) {
    service_.feed().unsubscribe(ch.get());
    service_.hub().remove(ch);  // tells the others this presence left
  }
  channels_.clear();
  recent_presence_.clear();
  // Cancelling makes the timer's handler run with an error, so it does not reschedule.
  if (expiry_timer_) expiry_timer_->cancel();
  if (ws_) {
    boost::system::error_code ec;
    // The TCP socket is closed directly, without a WebSocket close handshake. Outstanding reads
    // and writes then complete with errors, and their handlers release their references.
    auto& socket = beast::get_lowest_layer(*ws_);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
}

// ---- writing (any thread queues; the strand writes) ----

void Connection::send_message(const Message& message) {
  // Callable from any thread; the text frame is encoded with this connection's serializer.
  enqueue(encode_text(message, serializer_), false);
}

void Connection::send_push(const std::string& topic, const std::string& event,
                           const std::string& payload_json) {
  enqueue(encode_push(topic, event, payload_json, serializer_), false);
}

void Connection::send_broadcast(const BinaryBroadcast& b) {
  // Only the kV2 serializer carries a user broadcast as a binary frame. Otherwise, or when
  // encode_user_broadcast yields nothing, it falls back to a text message, and a broadcast that
  // cannot become a message is not sent.
  if (serializer_ == Serializer::kV2) {
    if (auto frame = encode_user_broadcast(b)) {
      enqueue(std::move(*frame), true);
      return;
    }
  }
  if (auto m = broadcast_as_message(b)) enqueue(encode_text(*m, serializer_), false);
}

// Count and byte bounds are checked first, then age. The oldest item is the one being written if
// any, else the queue front; with neither, oldest is now and the age is zero. For example, with a
// max_queue_age of 30 s, a write that started 40 s ago trips the bound even when the queue is
// empty.
bool Connection::backlog_too_large(Clock::time_point now) const {
  const Limits& l = service_.limits();
  if (queue_.size() > l.max_queued_messages || queued_bytes_ > l.max_queued_bytes) return true;
  // The message being written was queued before any that wait.
  Clock::time_point oldest = now;
  if (writing_since_) {
    oldest = *writing_since_;
  } else if (!queue_.empty()) {
    oldest = queue_.front().queued;
  }
  return now - oldest > l.max_queue_age;
}

void Connection::enqueue(std::string data, bool binary) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  auto now = Clock::now();
  // Bytes are counted before the bound check, so the message that crosses a limit is itself
  // counted.
  queued_bytes_ += data.size();
  queue_.push_back(Out{std::move(data), binary, now});
  if (backlog_too_large(now)) {
    // The client does not read what it is sent; cut it off rather than grow without bound.
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    // shut_down must run on the strand, so it is posted; closed_ already keeps further sends out
    // in the meantime.
    asio::post(strand_, [self = shared_from_this()] { self->shut_down(); });
    return;
  }
  // write_scheduled_ keeps a single write chain alive: only the first enqueue after the chain
  // stops posts write_next.
  if (!write_scheduled_) {
    write_scheduled_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
  }
}

void Connection::write_next() {
  {
    std::lock_guard lock(mu_);
    // write_scheduled_ is cleared under the same lock as the empty check, so a concurrent enqueue
    // either sees the chain running or starts a new one.
    if (queue_.empty() || closed_ || done_ || !ws_) {
      write_scheduled_ = false;
      return;
    }
    // The item moves into writing_ so its buffer lives for the whole async_write; writing_since_
    // keeps its queue time for the age bound.
    writing_ = std::move(queue_.front());
    queue_.pop_front();
    writing_since_ = writing_.queued;
  }
  // The frame type is set for each message because text and binary frames may alternate.
  ws_->binary(writing_.binary);
  ws_->async_write(
      asio::buffer(writing_.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        {
          std::lock_guard lock(self->mu_);
          self->writing_since_.reset();
          // queued_bytes_ still included this message while it was being written; it is subtracted
          // now, and std::min stops the count from going below zero.
          self->queued_bytes_ -= std::min(self->queued_bytes_, self->writing_.data.size());
        }
        self->writing_.data = {};
        if (ec) {
          self->shut_down();
          return;
        }
        // Chains the next write; write_scheduled_ stays true until write_next finds the queue
        // empty.
        self->write_next();
      });
}

// ---- reading ----

void Connection::read_next() {
  if (done_) return;
  // Only one read is outstanding at a time; each completion handles its frame and then reads
  // again.
  ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      // Closed or reset by the client, silent too long, or a frame above the size limit.
      self->shut_down();
      return;
    }
    // A frame that completes after shut_down began is ignored, and no further read is issued.
    if (self->done_) return;
    self->on_frame();
    self->read_next();
  });
}

void Connection::on_frame() {
  // The frame is copied out and the buffer emptied, so the next read starts from an empty buffer.
  std::string data = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  bool binary = ws_->got_binary();
  try {
    // Binary frames are decoded without the serializer. A Decoded result is checked for an error,
    // then a broadcast, then a message, in that order.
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

// Each bad frame gets a phx_error on the phoenix topic. The count is never reset, so the
// connection closes at the bad_frames_before_close-th bad frame over its whole life.
void Connection::bad_frame(const std::string& reason) {
  Message m;
  m.topic = "phoenix";
  m.event = "phx_error";
  m.payload = {{"reason", reason}};
  send_message(m);
  if (++bad_frames_ >= service_.limits().bad_frames_before_close) shut_down();
}

// Echoes join_ref, ref and topic so the client can match the reply to its request.
void Connection::reply(const Message& to, const std::string& status, json response) {
  Message r;
  r.join_ref = to.join_ref;
  r.ref = to.ref;
  r.topic = to.topic;
  r.event = "phx_reply";
  r.payload = {{"status", status}, {"response", std::move(response)}};
  send_message(r);
}

// Returns the channel only if the given join_ref, when present, matches the one it was joined
// with, so a message from a stale join gets nullptr. Without a join_ref, any channel on the topic
// matches.
ChannelPtr Connection::channel_for(const std::string& topic,
                                   const std::optional<std::string>& join_ref) {
  auto it = channels_.find(topic);
  if (it == channels_.end()) return nullptr;
  if (join_ref && *join_ref != it->second->join_ref()) return nullptr;
  return it->second;
}

void Connection::handle(Message& m) {
  // The phoenix topic carries only heartbeats, which are answered with an empty ok; any other
  // event there gets an error.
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
  // A leave for a topic whose join is still being checked cancels the check by erasing it from
  // pending_. It is then answered just as a completed leave would be.
  if (!ch && m.event == "phx_leave" && still_pending(m)) {
    // Left while its join is checked: the check's answer finds nothing to finish.
    pending_.erase(m.topic);
    reply(m, "ok", json::object());
    Message closed;
    closed.join_ref = m.join_ref;
    closed.topic = m.topic;
    closed.event = "phx_close";
    send_message(closed);
    return;
  }
  if (!ch) {
    // Only messages with a ref are answered.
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
    // A JSON broadcast is converted to the BinaryBroadcast form, so text and binary broadcasts
    // share the checks in handle_broadcast; a missing payload becomes an empty object.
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

// Checks run in this order: a known channel with a matching join_ref, then the broadcast_write
// grant, then fan-out through the hub. An ok follows only when the join config asked for
// broadcast_ack. Errors are sent only when the broadcast has a ref.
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
  if (!ch->grants().broadcast_write) {
    if (b.ref) {
      Message m;
      m.join_ref = b.join_ref;
      m.ref = b.ref;
      m.topic = b.topic;
      reply(m, "error",
            {{"reason", "You do not have permissions to write to this Channel topic: " +
                            channel_name(b.topic)}});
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
  // Uses a sliding one-second window: timestamps older than a second are dropped, and the rest
  // count against joins_per_second. With a limit of 3 and joins at 0.1, 0.5 and 0.9 s, a fourth at
  // 1.0 s is refused; one at 1.2 s passes, because the 0.1 s entry is dropped first.
  while (!recent_joins_.empty() && now - recent_joins_.front() > std::chrono::seconds(1)) {
    recent_joins_.pop_front();
  }
  if (static_cast<int>(recent_joins_.size()) >= service_.limits().joins_per_second) {
    reply(m, "error", {{"reason", "Too many joins per second"}});
    return;
  }
  // The join counts against the rate even if it fails the checks below.
  recent_joins_.push_back(now);
  if (m.topic.rfind(kTopicPrefix, 0) != 0) {
    reply(m, "error", {{"reason", "unmatched topic"}});
    return;
  }
  if (auto old = channels_.find(m.topic); old != channels_.end()) {
    // A second join of a topic replaces the first, as the client expects after a rejoin.
    drop_and_close(old->second);
  }
  // So does one that comes while the first is still being checked.
  pending_.erase(m.topic);
  // Joins still being checked count against max_channels alongside joined channels. A replaced
  // channel and its pending entry were removed first, so a rejoin is not counted twice.
  if (channels_.size() + pending_.size() >= service_.limits().max_channels) {
    reply(m, "error", {{"reason", "Too many channels"}});
    return;
  }
  auto parsed = parse_join(m.payload);
  if (auto* why = std::get_if<std::string>(&parsed)) {
    reply(m, "error", {{"reason", *why}});
    return;
  }
  JoinConfig config = std::move(std::get<JoinConfig>(parsed));
  // The API key's identity applies unless the join carries a non-empty token that does not start
  // with "sb_"; only such tokens are verified here.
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
  std::string key = config.presence_key.empty() ? crypto::uuid_v4() : config.presence_key;
  // A public join with no session and no bindings needs no database check, so it finishes at once
  // with default grants.
  if (!config.is_private && id.session_id.empty() && config.changes.empty()) {
    finish_join(m, std::move(config), std::move(id), key, Grants{}, {}, "");
    return;
  }
  // The session, the channel's grants and the bindings are asked of the database off the strand.
  pending_[m.topic] = m.join_ref.value_or("");
  struct Ask {
    Message m;
    JoinConfig config;
    Identity id;
    std::string key;
    JoinCheck check;
  };
  // The shared Ask keeps the message, config, identity and result alive across the hop to the
  // authorizer thread and back.
  auto ask = std::make_shared<Ask>(Ask{m, std::move(config), std::move(id), key, {}});
  // This size estimate is passed to the authorizer's post; it is built from the topic, the claims
  // and the token, with the token counted twice.
  std::size_t bytes = m.topic.size() + ask->id.claims_json.size() + 2 * ask->id.token.size();
  auto self = shared_from_this();
  bool queued = service_.authorizer().post(
      bytes,
      [self, ask](PGconn* conn) {
        // Runs on an authorizer thread with its database connection. Bindings are checked only
        // when grants came back; each accepted binding is kept, and only the first refusal's
        // reason is recorded.
        ask->check.grants =
            channel_grants(conn, channel_name(ask->m.topic), ask->config.is_private, ask->id);
        if (ask->check.grants) {
          for (const auto& b : ask->config.changes) {
            if (auto why = self->service_.feed().check(conn, b)) {
              if (ask->check.failure.empty()) ask->check.failure = *why;
            } else {
              ask->check.accepted.push_back(b);
            }
          }
        }
        // The result goes back to the strand, where joined checks that it is still wanted.
        asio::post(self->strand_, [self, ask] {
          self->joined(ask->m, std::move(ask->config), std::move(ask->id), ask->key, ask->check);
        });
      },
      [self, ask] {
        // The second callback answers kBusy on the strand, but only if this join is still pending.
        asio::post(self->strand_, [self, ask] {
          if (!self->still_pending(ask->m)) return;
          self->pending_.erase(ask->m.topic);
          self->reply(ask->m, "error", {{"reason", kBusy}});
        });
      });
  // A false result from post means the work was not queued, so the join fails at once.
  if (!queued) {
    pending_.erase(m.topic);
    reply(m, "error", {{"reason", kBusy}});
  }
}

// True only while the connection lives and pending_ holds this topic with the same join_ref; a
// missing join_ref compares as the empty string.
bool Connection::still_pending(const Message& m) {
  if (done_) return false;
  auto it = pending_.find(m.topic);
  return it != pending_.end() && it->second == m.join_ref.value_or("");
}

void Connection::joined(const Message& m, JoinConfig config, Identity id, const std::string& key,
                        const JoinCheck& check) {
  // Left, joined again or closed meanwhile: this answer is for nobody.
  if (!still_pending(m)) return;
  pending_.erase(m.topic);
  if (!check.grants) {
    reply(m, "error", {{"reason", kSessionEnded}});
    return;
  }
  // A private channel needs read access to broadcast or presence; write-only grants do not allow
  // the join.
  if (config.is_private && !check.grants->broadcast_read && !check.grants->presence_read) {
    reply(m, "error",
          {{"reason", "You do not have permissions to read from this Channel topic: " +
                          channel_name(m.topic)}});
    return;
  }
  finish_join(m, std::move(config), std::move(id), key, *check.grants, check.accepted,
              check.failure);
}

void Connection::finish_join(const Message& m, JoinConfig config, Identity id,
                             const std::string& key, Grants grants,
                             std::vector<ChangeBinding> accepted, const std::string& failure) {
  // The reply echoes every requested binding, including those the check refused; refusals are
  // reported separately in the system event.
  json echo = json::array();
  for (const auto& b : config.changes) echo.push_back(b.echo);
  // These values are read before config is moved into the Channel.
  bool presence_on = config.presence_enabled;
  bool any_changes = !config.changes.empty();
  auto ch = std::make_shared<Channel>(weak_from_this(), m.topic, m.join_ref.value_or(""),
                                      std::move(config), std::move(id), key, grants);
  // The channel is stored and added to the hub before the ok reply is queued. Presence is enabled
  // after the reply, and the system event for bindings follows it.
  channels_[m.topic] = ch;
  service_.hub().add(ch);
  reply(m, "ok", {{"postgres_changes", echo}});
  if (presence_on) service_.hub().enable_presence(ch);
  if (any_changes) {
    // Only accepted bindings are subscribed; the system message reports ok, or the first refusal.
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

// Removes the channel from the feed, the hub, the presence rate map and channels_ without telling
// the client.
void Connection::drop(const ChannelPtr& ch) {
  service_.feed().unsubscribe(ch.get());
  service_.hub().remove(ch);
  recent_presence_.erase(ch.get());
  channels_.erase(ch->topic());
}

// Sends phx_close with the channel's own join_ref, so the client closes exactly that join.
void Connection::drop_and_close(const ChannelPtr& ch) {
  drop(ch);
  Message closed;
  closed.join_ref = ch->join_ref();
  closed.topic = ch->topic();
  closed.event = "phx_close";
  send_message(closed);
}

// The ok reply is queued before phx_close.
void Connection::leave(const ChannelPtr& ch, const Message& m) {
  reply(m, "ok", json::object());
  drop_and_close(ch);
}

// Tells the client why in a system event with error status, then closes the channel.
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
  // Malformed payloads are ignored without a reply, as are empty tokens, "sb_" keys and the token
  // already in use.
  if (!p.is_object() || !p.contains("access_token") || !p["access_token"].is_string()) return;
  std::string token = p["access_token"].get<std::string>();
  Identity old = ch->identity();
  if (token.empty() || token.rfind("sb_", 0) == 0 || token == old.token) return;
  auto v = service_.verify(token);
  if (auto* why = std::get_if<std::string>(&v)) {
    close_channel(ch, "system", *why);
    return;
  }
  Identity id = std::get<Identity>(v);
  bool same_holder = id.role == old.role && id.sub == old.sub && id.session_id == old.session_id;
  // A public channel moving to a token without a session gets default grants; the same holder
  // keeps its current grants.
  if (same_holder || (!ch->is_private() && id.session_id.empty())) {
    // A refreshed token of the same session (checked at the join and watched since), or a
    // public channel's change to a key: the channel's row changes follow the new claims.
    ch->set_identity(std::move(id), same_holder ? ch->grants() : Grants{});
    return;
  }
  // Another session or user: its session and the channel's grants are asked first; until then
  // the channel goes on under the identity it was checked with.
  auto self = shared_from_this();
  auto holder = std::make_shared<Identity>(std::move(id));
  std::size_t bytes = holder->claims_json.size() + holder->token.size();
  // The returned flag is not checked and the second callback does nothing, so when the check does
  // not run the channel keeps its current identity.
  service_.authorizer().post(
      bytes,
      [self, ch, holder](PGconn* conn) {
        auto grants = channel_grants(conn, channel_name(ch->topic()), ch->is_private(), *holder);
        asio::post(self->strand_, [self, ch, holder, grants] {
          self->token_checked(ch, std::move(*holder), grants);
        });
      },
      [] {});
}

void Connection::token_checked(const ChannelPtr& ch, Identity id, std::optional<Grants> grants) {
  // The answer is dropped if the connection ended or the topic now holds a different channel, for
  // example after a leave and rejoin.
  if (done_ || channel_for(ch->topic(), ch->join_ref()) != ch) return;
  if (!grants) {
    close_channel(ch, "system", kSessionEnded);
    return;
  }
  if (ch->is_private() && !grants->broadcast_read && !grants->presence_read) {
    close_channel(ch, "system",
                  "You no longer have permission to read from this Channel topic: " +
                      channel_name(ch->topic()));
    return;
  }
  ch->set_identity(std::move(id), *grants);
}

// Callable from any thread; the check on the strand skips a channel that was already replaced or
// closed.
void Connection::revoke(const ChannelPtr& channel, const std::string& why) {
  asio::post(strand_, [self = shared_from_this(), channel, why] {
    if (self->done_ || self->channel_for(channel->topic(), channel->join_ref()) != channel) return;
    self->close_channel(channel, "system", why);
  });
}

void Connection::presence(const ChannelPtr& ch, const Message& m) {
  const json& p = m.payload;
  std::string event = p.is_object() ? p.value("event", "") : "";
  // Presence rates are kept per channel, using a 30-second window that works like the join window
  // and is limited by presence_per_30s.
  auto& recent = recent_presence_[ch.get()];
  auto now = Clock::now();
  while (!recent.empty() && now - recent.front() > std::chrono::seconds(30)) recent.pop_front();
  if (static_cast<int>(recent.size()) >= service_.limits().presence_per_30s) {
    reply(m, "error", {{"reason", "Too many presence messages per second"}});
    return;
  }
  recent.push_back(now);
  // track needs presence_write and an object payload; untrack needs no grant.
  if (event == "track") {
    if (!ch->grants().presence_write) {
      reply(m, "error",
            {{"reason", "You do not have permissions to track presence on this Channel topic: " +
                            channel_name(ch->topic())}});
      return;
    }
    json payload = p.value("payload", json());
    if (!payload.is_object()) {
      reply(m, "error", {{"reason", "Presence track payload must be a map"}});
      return;
    }
    // Tracking turns presence on for the channel even if the join did not enable it.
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
  // The timer is created lazily on the strand, so its handler also runs there.
  if (!expiry_timer_) expiry_timer_.emplace(strand_);
  expiry_timer_->expires_after(kExpiryCheck);
  expiry_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->done_) return;
    {
      // A client that stopped reading is gone once its oldest message waits too long, even
      // when nothing new is queued for it.
      std::lock_guard lock(self->mu_);
      // queue_ is left as it is; closed_ keeps enqueue and write_next from doing more until
      // shut_down clears the queue.
      if (self->backlog_too_large(Clock::now())) {
        self->closed_ = true;
        asio::post(self->strand_, [self] { self->shut_down(); });
        return;
      }
    }
    // Token expiry uses wall-clock seconds from jwt::now_seconds, while the backlog uses the
    // steady clock.
    long long now = jwt::now_seconds();
    // Expired channels are collected first because close_channel erases entries from channels_.
    std::vector<ChannelPtr> expired;
    for (auto& [topic, ch] : self->channels_) {
      long long exp = ch->identity().exp;
      // An exp of 0 means no expiry. With exp 1000 and now 1012, the channel closes with "Token
      // has expired 12 seconds ago".
      if (exp != 0 && exp < now) expired.push_back(ch);
    }
    for (auto& ch : expired) {
      self->close_channel(
          ch, "system",
          "Token has expired " + std::to_string(now - ch->identity().exp) + " seconds ago");
    }
    // The timer is rescheduled only after a successful wait while the connection lives; the cancel
    // in shut_down ends the chain.
    self->schedule_expiry_check();
  });
}

}  // namespace localbase::realtime
