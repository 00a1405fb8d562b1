#pragma once

// The Phoenix channel protocol as the realtime client speaks it: messages of five fields, carried
// as JSON arrays (serializer 2.0.0), JSON objects (1.0.0), or, for broadcasts, binary frames.
// Pure functions; safe from any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace localbase::realtime {

enum class Serializer { kV1, kV2 };

// "1.0.0" or "2.0.0"; nullopt for anything else. An absent vsn means 1.0.0.
std::optional<Serializer> serializer_of(std::string_view vsn);

// One protocol message. Refs are strings or absent (null on the wire).
struct Message {
  std::optional<std::string> join_ref;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  nlohmann::json payload = nlohmann::json::object();
};

// A broadcast as it travels in binary frames: the user's event, its payload bytes (JSON text
// when `json` is true, raw bytes otherwise) and optional metadata (JSON text or empty).
struct BinaryBroadcast {
  std::optional<std::string> join_ref;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  std::string meta;
  bool json = true;
  std::string payload;
};

struct DecodeError {
  std::string reason;
};

// A frame from a client: a text frame is one Message; a binary frame is a broadcast push
// (kind 3). Anything else is a DecodeError with a short English reason.
struct Decoded {
  std::optional<Message> message;
  std::optional<BinaryBroadcast> broadcast;
  std::optional<DecodeError> error;
};

Decoded decode_text(std::string_view text, Serializer serializer);
Decoded decode_binary(std::string_view bytes);

// Text frame for a message in the connection's serializer.
std::string encode_text(const Message& message, Serializer serializer);

// Text frame of a server push (no refs) around a payload that is JSON text already, so one
// payload serialised once serves many receivers. Same bytes as encode_text of that message.
std::string encode_push(const std::string& topic, const std::string& event,
                        std::string_view payload_json, Serializer serializer);

// Binary frame of kind 4 (server to client broadcast); nullopt when a field is longer than the
// frame's one-byte lengths allow.
std::optional<std::string> encode_user_broadcast(const BinaryBroadcast& b);

// Binary frame of kind 3 (client to server), as the client builds it; used by tests and tools.
std::optional<std::string> encode_user_broadcast_push(const BinaryBroadcast& b);

// The text form of a broadcast: payload {type:"broadcast", event, payload[, meta]}. Returns
// nullopt when a JSON payload does not parse or the payload is raw bytes.
std::optional<Message> broadcast_as_message(const BinaryBroadcast& b);

}  // namespace localbase::realtime
