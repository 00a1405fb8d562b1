#pragma once

// Topics and who has joined them: broadcast fan-out and presence. A private channel and a public
// one of the same name are two topics: nothing sent on one reaches the other. On a private topic
// broadcasts reach only channels granted to receive them, presence only those granted to see it.
// Every method is safe from any thread; messages go out through the channels' sinks, never
// while the hub's lock is held by a network write (sinks only queue).

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "realtime/channel.hpp"

namespace localbase::realtime {

class Hub {
 public:
  void add(const ChannelPtr& channel);
  // Also drops the channel's presence, telling the others.
  void remove(const ChannelPtr& channel);

  // Sends to every channel of the topic; to `sender` itself only when its config says self.
  // `sender` may be null (the REST endpoint), which then names the private or the public topic.
  void broadcast(const BinaryBroadcast& b, const Channel* sender, bool to_private = false);

  // Presence of a topic: {key: {metas: [{phx_ref, ...payload}]}}.
  nlohmann::json presence_state(const std::string& topic);
  // Tracks (or updates) the channel's entry; returns false when nothing changed.
  bool track(const ChannelPtr& channel, const nlohmann::json& payload);
  void untrack(const ChannelPtr& channel);
  // Makes the channel receive presence diffs from now on (sending it the state first).
  void enable_presence(const ChannelPtr& channel);

  [[nodiscard]] std::size_t topic_count();
  // Every channel joined now.
  [[nodiscard]] std::vector<ChannelPtr> channels();

 private:
  struct Presence {
    std::string ref;
    nlohmann::json meta;  // the tracked payload
  };
  struct Member {
    ChannelPtr channel;
    bool presence = false;
    std::optional<Presence> tracked;
  };
  struct Topic {
    std::vector<Member> members;
  };

  static std::string key_of(const std::string& topic, bool is_private);
  static std::string key_of(const Channel& c) { return key_of(c.topic(), c.is_private()); }
  Member* find(Topic& t, const Channel* c);
  void send_diff(Topic& t, const std::string& topic, const nlohmann::json& joins,
                 const nlohmann::json& leaves);
  std::string next_ref();

  std::mutex mu_;
  std::map<std::string, Topic> topics_;
  unsigned long long ref_counter_ = 0;
};

}  // namespace localbase::realtime
