/*
 * Tests the wire protocol: text frames in both serializers (v2 as a five-element array, v1 as an
 * object), binary broadcast frames in both directions, and the choice of serializer from a version
 * string. Decoded carries either a message or broadcast or an error, and the cases check both
 * ways.
 */
#include "realtime/protocol.hpp"

#include <gtest/gtest.h>

namespace localbase::realtime {
namespace {

using nlohmann::json;

// A row of the text-decoding table; join_ref and ref stay unset when the frame carries null or
// leaves them out.
struct TextCase {
  const char* name = nullptr;
  Serializer serializer = Serializer::kV2;
  bool ok = false;
  const char* frame = nullptr;
  std::optional<std::string> join_ref, ref;
  const char* topic = nullptr;
  const char* event = nullptr;
};

TEST(Protocol, DecodesTextFramesOfBothSerializers) {
  const TextCase cases[] = {
      {"v2 join", Serializer::kV2, true, R"(["8","8","realtime:a","phx_join",{"config":{}}])", "8",
       "8", "realtime:a", "phx_join"},
      {"v2 heartbeat", Serializer::kV2, true, R"([null,"3","phoenix","heartbeat",{}])",
       std::nullopt, "3", "phoenix", "heartbeat"},
      {"v2 numeric refs", Serializer::kV2, true, R"([1,2,"t","e",{}])", "1", "2", "t", "e"},
      {"v1 object", Serializer::kV1, true,
       R"({"topic":"realtime:a","event":"phx_leave","payload":{},"ref":"4","join_ref":"1"})", "1",
       "4", "realtime:a", "phx_leave"},
      {"v1 without refs", Serializer::kV1, true, R"({"topic":"t","event":"e"})", std::nullopt,
       std::nullopt, "t", "e"},
      {"not json", Serializer::kV2, false, "hello", {}, {}, "", ""},
      {"four fields", Serializer::kV2, false, R"([null,null,"t","e"])", {}, {}, "", ""},
      {"object to v2", Serializer::kV2, false, R"({"topic":"t","event":"e"})", {}, {}, "", ""},
      {"array to v1", Serializer::kV1, false, R"([null,null,"t","e",{}])", {}, {}, "", ""},
      {"topic not string", Serializer::kV2, false, R"([null,null,5,"e",{}])", {}, {}, "", ""},
      {"ref is object", Serializer::kV2, false, R"([{},null,"t","e",{}])", {}, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode_text(c.frame, c.serializer);
    ASSERT_EQ(d.message.has_value(), c.ok);
    ASSERT_EQ(d.error.has_value(), !c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d.message->join_ref, c.join_ref);
    EXPECT_EQ(d.message->ref, c.ref);
    EXPECT_EQ(d.message->topic, c.topic);
    EXPECT_EQ(d.message->event, c.event);
  }
}

TEST(Protocol, EncodesReplyInTheShapeTheClientReads) {
  Message m{"8", "9", "realtime:a", "phx_reply", {{"status", "ok"}, {"response", json::object()}}};
  // The payload keys come out in sorted order ("response" before "status"), as nlohmann::json's
  // default object keeps them.
  EXPECT_EQ(encode_text(m, Serializer::kV2),
            R"(["8","9","realtime:a","phx_reply",{"response":{},"status":"ok"}])");
  json v1 = json::parse(encode_text(m, Serializer::kV1));
  EXPECT_EQ(v1["join_ref"], "8");
  EXPECT_EQ(v1["ref"], "9");
  EXPECT_EQ(v1["topic"], "realtime:a");
  // Server-originated fan-out carries null refs.
  Message fanout{std::nullopt, std::nullopt, "t", "presence_diff", json::object()};
  EXPECT_EQ(encode_text(fanout, Serializer::kV2), R"([null,null,"t","presence_diff",{}])");
}

TEST(Protocol, BinaryBroadcastPushRoundTripsAsTheClientBuildsIt) {
  // The bytes the client sent in a capture: kind 3, lengths, JSON encoding, then the fields.
  const std::string topic = "realtime:typing:c1";
  // The length bytes match the fields that follow: 2 for "11", 2 for "12", the topic's size, and 6
  // for "typing".
  std::string frame = {'\x03', '\x02', '\x02', static_cast<char>(topic.size()),
                       '\x06', '\x00', '\x01'};
  frame += "11";
  frame += "12";
  frame += topic;
  frame += "typing";
  frame += R"({"userId":"u1"})";
  Decoded d = decode_binary(frame);
  ASSERT_TRUE(d.broadcast) << (d.error ? d.error->reason : "");
  EXPECT_EQ(d.broadcast->join_ref, "11");
  EXPECT_EQ(d.broadcast->ref, "12");
  EXPECT_EQ(d.broadcast->topic, "realtime:typing:c1");
  EXPECT_EQ(d.broadcast->event, "typing");
  EXPECT_TRUE(d.broadcast->json);
  EXPECT_EQ(d.broadcast->payload, R"({"userId":"u1"})");
  // Encoding the decoded push gives back the exact bytes.
  EXPECT_EQ(encode_user_broadcast_push(*d.broadcast), frame);
}

TEST(Protocol, RejectsBrokenBinaryFrames) {
  BinaryBroadcast b{"1", "2", "realtime:t", "e", "", true, "{}"};
  // Every broken frame below is derived from a valid encoding.
  std::string good = *encode_user_broadcast_push(b);
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"empty", ""},
      {"server kind", std::string("\x04\x01\x01\x00\x01", 5)},
      {"header cut", good.substr(0, 5)},
      {"fields cut", good.substr(0, 9)},
      {"unknown encoding",
       [&] {
         std::string f = good;
         f[6] = 7;
         return f;
       }()},
      {"payload not json", good.substr(0, good.size() - 2) + "{x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode_binary(c.frame);
    EXPECT_FALSE(d.broadcast);
    EXPECT_TRUE(d.error);
  }
}

TEST(Protocol, UserBroadcastFrameAndItsTextForm) {
  BinaryBroadcast b{std::nullopt, std::nullopt, "realtime:t", "typing", "", true, R"({"a":1})"};
  std::string frame = *encode_user_broadcast(b);
  // The frame sent out to users holds no refs, only the topic, the event and the payload after the
  // header.
  std::string expected =
      std::string("\x04\x0a\x06\x00\x01", 5) + "realtime:t" + "typing" + R"({"a":1})";
  EXPECT_EQ(frame, expected);
  // A 256-character topic can't be encoded, so the encoder returns nothing.
  b.topic = std::string(256, 'x');
  EXPECT_FALSE(encode_user_broadcast(b));

  BinaryBroadcast with_meta{std::nullopt, std::nullopt, "t", "e", R"({"id":"m1"})", true, "[1]"};
  // The text form wraps the event, the payload and the meta under a "broadcast" event.
  auto m = broadcast_as_message(with_meta);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->event, "broadcast");
  EXPECT_EQ(m->payload,
            json::parse(R"({"type":"broadcast","event":"e","payload":[1],"meta":{"id":"m1"}})"));
  with_meta.json = false;
  // A payload that is not JSON has no text form.
  EXPECT_FALSE(broadcast_as_message(with_meta));
}

TEST(Protocol, PushAroundReadyPayloadIsTheSameFrame) {
  // Quotes and non-ASCII in the topic must come out escaped exactly as encode_text does it.
  json payload = json::parse(R"({"ids":[1,2],"data":{"record":{"t":"ü\"x"}}})");
  Message m;
  m.topic = "realtime:conv:\"ä\"";
  m.event = "postgres_changes";
  m.payload = payload;
  for (Serializer s : {Serializer::kV1, Serializer::kV2}) {
    // encode_push splices the payload already serialized into the frame, and its output must equal
    // a full encode_text of the same message in both serializers.
    EXPECT_EQ(encode_push(m.topic, m.event, payload.dump(), s), encode_text(m, s));
  }
}

TEST(Protocol, SerializerVersions) {
  EXPECT_EQ(serializer_of("2.0.0"), Serializer::kV2);
  EXPECT_EQ(serializer_of("1.0.0"), Serializer::kV1);
  // An empty version means v1, and a version it does not know yields nothing.
  EXPECT_EQ(serializer_of(""), Serializer::kV1);
  EXPECT_FALSE(serializer_of("3.0.0"));
}

}  // namespace
}  // namespace localbase::realtime
