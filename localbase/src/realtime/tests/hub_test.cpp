/*
 * Tests the Hub's fan-out of broadcasts and its presence tracking, with FakeSink recording each
 * frame a channel would receive. Every channel joins with join ref "1" and an empty Identity, and
 * the last argument of channel() becomes its presence key.
 */
#include "realtime/hub.hpp"

#include <gtest/gtest.h>

namespace localbase::realtime {
namespace {

using nlohmann::json;

struct FakeSink : Sink {
  std::vector<Message> messages;
  std::vector<BinaryBroadcast> broadcasts;
  void send_message(const Message& m) override { messages.push_back(m); }
  void send_broadcast(const BinaryBroadcast& b) override { broadcasts.push_back(b); }
  void send_push(const std::string& topic, const std::string& event,
                 const std::string& payload) override {
    // Pushes arrive as ready JSON text; they are parsed back into a Message without refs so the
    // test can read their payloads next to the other messages.
    messages.push_back(Message{std::nullopt, std::nullopt, topic, event, json::parse(payload)});
  }
};

ChannelPtr channel(const std::shared_ptr<FakeSink>& sink, const std::string& topic, bool self,
                   const std::string& key) {
  JoinConfig c;
  c.broadcast_self = self;
  return std::make_shared<Channel>(sink, topic, "1", c, Identity{}, key);
}

TEST(Hub, BroadcastSkipsTheSenderUnlessSelf) {
  Hub hub;
  auto a = std::make_shared<FakeSink>();
  auto b = std::make_shared<FakeSink>();
  auto other = std::make_shared<FakeSink>();
  auto ca = channel(a, "realtime:t", false, "a");
  auto cb = channel(b, "realtime:t", true, "b");
  hub.add(ca);
  hub.add(cb);
  hub.add(channel(other, "realtime:elsewhere", false, "o"));
  BinaryBroadcast msg{"1", "5", "realtime:t", "typing", "", true, "{}"};
  // The sender is passed as a raw pointer, and the hub skips it unless that channel joined with
  // broadcast_self.
  hub.broadcast(msg, ca.get());
  EXPECT_TRUE(a->broadcasts.empty());
  ASSERT_EQ(b->broadcasts.size(), 1U);
  EXPECT_FALSE(b->broadcasts[0].ref);  // fan-out carries no refs
  EXPECT_TRUE(other->broadcasts.empty());
  hub.broadcast(msg, cb.get());
  EXPECT_EQ(a->broadcasts.size(), 1U);
  EXPECT_EQ(b->broadcasts.size(), 2U);
}

TEST(Hub, PresenceStateDiffsAndLeavingOnRemoval) {
  Hub hub;
  auto a = std::make_shared<FakeSink>();
  auto b = std::make_shared<FakeSink>();
  auto ca = channel(a, "realtime:p", false, "alice");
  auto cb = channel(b, "realtime:p", false, "observer");
  hub.add(ca);
  hub.add(cb);
  // Only a channel that enables presence gets the empty presence_state snapshot here and, later,
  // the diffs.
  hub.enable_presence(cb);
  ASSERT_EQ(b->messages.size(), 1U);
  EXPECT_EQ(b->messages[0].event, "presence_state");
  EXPECT_EQ(b->messages[0].payload, json::object());

  EXPECT_TRUE(hub.track(ca, {{"userId", "u1"}}));
  ASSERT_EQ(b->messages.size(), 2U);
  const json& joins = b->messages[1].payload["joins"];
  std::string ref = joins["alice"]["metas"][0]["phx_ref"];
  EXPECT_EQ(joins["alice"]["metas"][0]["userId"], "u1");
  EXPECT_TRUE(a->messages.empty());  // alice did not ask for presence

  // track() returns false and sends nothing when the metas are unchanged.
  EXPECT_FALSE(hub.track(ca, {{"userId", "u1"}}));  // unchanged: nothing sent
  EXPECT_EQ(b->messages.size(), 2U);

  // A change is sent as a leave of the old meta plus a join whose phx_ref_prev names the old
  // phx_ref, and the join gets a new phx_ref.
  EXPECT_TRUE(hub.track(ca, {{"userId", "u1"}, {"muted", true}}));
  const json& update = b->messages[2].payload;
  EXPECT_EQ(update["leaves"]["alice"]["metas"][0]["phx_ref"], ref);
  EXPECT_EQ(update["joins"]["alice"]["metas"][0]["phx_ref_prev"], ref);
  EXPECT_NE(update["joins"]["alice"]["metas"][0]["phx_ref"], ref);

  json state = hub.presence_state("realtime:p");
  EXPECT_EQ(state["alice"]["metas"].size(), 1U);
  EXPECT_EQ(state["alice"]["metas"][0]["muted"], true);

  // Removing a tracked channel sends its leave and empties the topic's state; once every channel
  // is gone the hub holds no topics.
  hub.remove(ca);
  EXPECT_EQ(b->messages.back().payload["leaves"]["alice"]["metas"].size(), 1U);
  EXPECT_EQ(hub.presence_state("realtime:p"), json::object());
  hub.remove(cb);
  EXPECT_EQ(hub.topic_count(), 0U);
}

}  // namespace
}  // namespace localbase::realtime
