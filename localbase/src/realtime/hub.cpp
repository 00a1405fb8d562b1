/*
 * Keeps, per topic key, the joined channels together with each one's presence flag and tracked
 * entry, all guarded by one mutex. add and remove manage membership, and broadcast fans a binary
 * broadcast out to the members' sinks. track, untrack and remove build Phoenix-style presence
 * diffs, which send_diff delivers to members that enabled presence. A channel must be added before
 * track, untrack or enable_presence have any effect; each of them returns early when the channel's
 * topic or member entry is missing.
 */
#include "realtime/hub.hpp"

#include <algorithm>
#include <random>

namespace localbase::realtime {

using nlohmann::json;

namespace {

// Builds one meta entry from the tracked payload, or from an empty object when the payload is not
// an object. phx_ref overwrites any phx_ref the payload carried, and on an update phx_ref_prev
// names the ref being replaced.
json meta_of(const std::string& ref, const json& payload, const std::string* prev = nullptr) {
  json m = payload.is_object() ? payload : json::object();
  m["phx_ref"] = ref;
  if (prev != nullptr) m["phx_ref_prev"] = *prev;
  return m;
}

// Groups metas by presence key and creates {"metas": []} on first use, so two channels sharing a
// key end up as two metas under one key.
void add_meta(json& side, const std::string& key, json meta) {
  if (!side.contains(key)) side[key] = {{"metas", json::array()}};
  side[key]["metas"].push_back(std::move(meta));
}

}  // namespace

std::string Hub::key_of(const std::string& topic, bool is_private) {
  // Public topics all begin "realtime:", so no private key can equal one.
  return is_private ? "private " + topic : topic;
}

Hub::Member* Hub::find(Topic& t, const Channel* c) {
  for (auto& m : t.members) {
    if (m.channel.get() == c) return &m;
  }
  return nullptr;
}

// Called only with mu_ held (from track), which keeps the ref_counter_ increments ordered.
// Example: with the prefix "F42-" the refs run "F42-1", "F42-2", and so on.
std::string Hub::next_ref() {
  // Unique per track within the process; the random prefix keeps refs of restarts apart.
  static const std::string prefix = [] {
    std::random_device rd;
    return "F" + std::to_string(rd() % 1000000U) + "-";
  }();
  return prefix + std::to_string(++ref_counter_);
}

void Hub::add(const ChannelPtr& channel) {
  std::lock_guard lock(mu_);
  Topic& t = topics_[key_of(*channel)];
  // A channel added twice stays one member.
  if (find(t, channel.get()) != nullptr) return;
  t.members.push_back(Member{channel, false, std::nullopt});
}

void Hub::remove(const ChannelPtr& channel) {
  std::lock_guard lock(mu_);
  auto it = topics_.find(key_of(*channel));
  if (it == topics_.end()) return;
  Topic& t = it->second;
  auto pos = std::find_if(t.members.begin(), t.members.end(),
                          [&](const Member& m) { return m.channel == channel; });
  if (pos == t.members.end()) return;
  std::optional<Presence> gone = pos->tracked;
  t.members.erase(pos);
  // The diff goes out after the member is erased, so the leaving channel does not receive its own
  // leave.
  if (gone) {
    json leaves = json::object();
    add_meta(leaves, channel->presence_key(), meta_of(gone->ref, gone->meta));
    send_diff(t, channel->topic(), json::object(), leaves);
  }
  // Empty topics are dropped, so topic_count counts only topics that have members.
  if (t.members.empty()) topics_.erase(it);
}

void Hub::broadcast(const BinaryBroadcast& b, const Channel* sender, bool to_private) {
  std::lock_guard lock(mu_);
  // With a sender, the sender's own privacy picks the topic; with a null sender, to_private does.
  auto it = topics_.find(key_of(b.topic, sender != nullptr ? sender->is_private() : to_private));
  if (it == topics_.end()) return;
  BinaryBroadcast out = b;
  // The refs belong to the sender's push, so receivers get the broadcast without them.
  out.join_ref.reset();
  out.ref.reset();
  for (const auto& m : it->second.members) {
    if (m.channel.get() == sender && !m.channel->config().broadcast_self) continue;
    if (!m.channel->grants().broadcast_read) continue;
    // A channel that has no sink at the moment is skipped.
    if (auto sink = m.channel->sink()) sink->send_broadcast(out);
  }
}

json Hub::presence_state(const std::string& topic) {
  std::lock_guard lock(mu_);
  json state = json::object();
  auto it = topics_.find(key_of(topic, false));
  if (it == topics_.end()) return state;
  for (const auto& m : it->second.members) {
    if (m.tracked)
      add_meta(state, m.channel->presence_key(), meta_of(m.tracked->ref, m.tracked->meta));
  }
  return state;
}

// Runs with mu_ held by its caller. Only members that enabled presence and hold presence_read get
// the diff.
void Hub::send_diff(Topic& t, const std::string& topic, const json& joins, const json& leaves) {
  Message msg;
  msg.topic = topic;
  msg.event = "presence_diff";
  msg.payload = {{"joins", joins}, {"leaves", leaves}};
  for (const auto& m : t.members) {
    if (!m.presence || !m.channel->grants().presence_read) continue;
    if (auto sink = m.channel->sink()) sink->send_message(msg);
  }
}

bool Hub::track(const ChannelPtr& channel, const json& payload) {
  std::lock_guard lock(mu_);
  auto it = topics_.find(key_of(*channel));
  if (it == topics_.end()) return false;
  Member* m = find(it->second, channel.get());
  if (m == nullptr) return false;
  // Re-tracking an identical payload sends no diff and keeps the old ref.
  if (m->tracked && m->tracked->meta == payload) return false;
  json joins = json::object();
  json leaves = json::object();
  Presence next{next_ref(), payload};
  const std::string& key = channel->presence_key();
  // Example: a key tracked as ref F42-1 and then re-tracked gets ref F42-2. The joins meta carries
  // phx_ref F42-2 with phx_ref_prev F42-1, and the leaves meta carries the old payload under
  // F42-1.
  if (m->tracked) {
    add_meta(joins, key, meta_of(next.ref, payload, &m->tracked->ref));
    add_meta(leaves, key, meta_of(m->tracked->ref, m->tracked->meta));
  } else {
    add_meta(joins, key, meta_of(next.ref, payload));
  }
  m->tracked = std::move(next);
  send_diff(it->second, channel->topic(), joins, leaves);
  return true;
}

void Hub::untrack(const ChannelPtr& channel) {
  std::lock_guard lock(mu_);
  auto it = topics_.find(key_of(*channel));
  if (it == topics_.end()) return;
  Member* m = find(it->second, channel.get());
  if (m == nullptr || !m->tracked) return;
  json leaves = json::object();
  add_meta(leaves, channel->presence_key(), meta_of(m->tracked->ref, m->tracked->meta));
  m->tracked.reset();
  send_diff(it->second, channel->topic(), json::object(), leaves);
}

void Hub::enable_presence(const ChannelPtr& channel) {
  json state;
  {
    std::lock_guard lock(mu_);
    auto it = topics_.find(key_of(*channel));
    if (it == topics_.end()) return;
    Member* m = find(it->second, channel.get());
    // Returns without sending when presence is already on, so each member is sent the state at
    // most once. A channel lacking presence_read never turns presence on.
    if (m == nullptr || m->presence || !channel->grants().presence_read) return;
    m->presence = true;
    state = json::object();
    // The state includes the channel's own tracked entry when it has one.
    for (const auto& other : it->second.members) {
      if (other.tracked) {
        add_meta(state, other.channel->presence_key(),
                 meta_of(other.tracked->ref, other.tracked->meta));
      }
    }
    Message msg;
    msg.join_ref = channel->join_ref();
    msg.topic = channel->topic();
    msg.event = "presence_state";
    msg.payload = std::move(state);
    // Sent under the lock so no diff can overtake the state.
    if (auto sink = channel->sink()) sink->send_message(msg);
  }
}

std::size_t Hub::topic_count() {
  std::lock_guard lock(mu_);
  return topics_.size();
}

// Copies the shared pointers so the caller can keep using them after the lock is released.
std::vector<ChannelPtr> Hub::channels() {
  std::lock_guard lock(mu_);
  std::vector<ChannelPtr> out;
  for (const auto& [key, t] : topics_) {
    for (const auto& m : t.members) out.push_back(m.channel);
  }
  return out;
}

}  // namespace localbase::realtime
