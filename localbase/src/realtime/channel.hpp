#pragma once

// A channel: one topic joined by one connection, with what the join asked for, the identity
// (role and claims) its row-change events are checked under, and what the channel's policies
// grant that identity.

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "realtime/join_config.hpp"
#include "realtime/protocol.hpp"

namespace localbase::realtime {

class Channel;

// Where messages for a client go. Implementations are safe to call from any thread and never
// block on the network.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void send_message(const Message& message) = 0;
  virtual void send_broadcast(const BinaryBroadcast& broadcast) = 0;
  // A server push whose payload is JSON text already (see encode_push).
  virtual void send_push(const std::string& topic, const std::string& event,
                         const std::string& payload_json) = 0;
  // The channel's session has ended or its user is banned: the client's channel closes.
  virtual void revoke(const std::shared_ptr<Channel>& /*channel*/, const std::string& /*why*/) {}
};

// The verified identity of a token.
struct Identity {
  std::string token;
  std::string role = "anon";
  std::string claims_json = "{}";
  long long exp = 0;       // seconds since the epoch
  std::string sub;         // the user, when the token names one
  std::string session_id;  // the session the token names; empty for the project keys
};

// What a channel's identity may do on it. A public channel grants everything; a private one
// what the policies on realtime.messages grant (see Authorizer).
struct Grants {
  bool broadcast_read = true;
  bool broadcast_write = true;
  bool presence_read = true;
  bool presence_write = true;
};

class Channel {
 public:
  Channel(std::weak_ptr<Sink> sink, std::string topic, std::string join_ref, JoinConfig config,
          Identity identity, std::string presence_key, Grants grants = {})
      : sink_(std::move(sink)),
        topic_(std::move(topic)),
        join_ref_(std::move(join_ref)),
        config_(std::move(config)),
        presence_key_(std::move(presence_key)),
        identity_(std::move(identity)),
        grants_(grants) {}

  [[nodiscard]] const std::string& topic() const { return topic_; }
  [[nodiscard]] const std::string& join_ref() const { return join_ref_; }
  [[nodiscard]] const JoinConfig& config() const { return config_; }
  [[nodiscard]] const std::string& presence_key() const { return presence_key_; }
  [[nodiscard]] std::shared_ptr<Sink> sink() const { return sink_.lock(); }
  [[nodiscard]] bool is_private() const { return config_.is_private; }

  // Any thread.
  [[nodiscard]] Identity identity() const {
    std::lock_guard lock(mu_);
    return identity_;
  }
  [[nodiscard]] Grants grants() const {
    std::lock_guard lock(mu_);
    return grants_;
  }
  void set_identity(Identity id, Grants grants) {
    std::lock_guard lock(mu_);
    identity_ = std::move(id);
    grants_ = grants;
  }

 private:
  std::weak_ptr<Sink> sink_;
  std::string topic_;
  std::string join_ref_;
  JoinConfig config_;
  std::string presence_key_;
  mutable std::mutex mu_;
  Identity identity_;
  Grants grants_;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace localbase::realtime
