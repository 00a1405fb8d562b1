/*
 * Converts between client frames and the Message and BinaryBroadcast structs. decode_text reads
 * the five fields from a V2 array or a V1 object, checks their types and turns refs into strings.
 * decode_binary parses the kind-3 push layout: one kind byte, five one-byte lengths and an
 * encoding byte. The encoders go the other way, with text frames built by encode_text and
 * encode_push and binary frames by the two encode_user_broadcast functions. broadcast_as_message
 * rewrites a JSON broadcast as a text message. Decoding failures come back as a DecodeError rather
 * than an exception.
 */
#include "realtime/protocol.hpp"

namespace localbase::realtime {

using nlohmann::json;

namespace {

constexpr unsigned char kUserBroadcastPush = 3;
constexpr unsigned char kUserBroadcast = 4;
// The binary layouts store each field length in one byte, so 255 is the longest field they can
// carry.
constexpr std::size_t kMaxField = 255;

// Integer refs become their decimal text, so refs are always strings afterwards. Any other
// non-null type clears ok, which is never set back to true, so one flag covers both refs of a
// message.
std::optional<std::string> ref_of(const json& v, bool& ok) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  ok = false;
  return std::nullopt;
}

json ref_json(const std::optional<std::string>& r) { return r ? json(*r) : json(nullptr); }

Decoded fail(std::string reason) {
  Decoded d;
  d.error = DecodeError{std::move(reason)};
  return d;
}

}  // namespace

std::optional<Serializer> serializer_of(std::string_view vsn) {
  if (vsn.empty() || vsn == "1.0.0") return Serializer::kV1;
  if (vsn == "2.0.0") return Serializer::kV2;
  return std::nullopt;
}

Decoded decode_text(std::string_view text, Serializer serializer) {
  // Parsed without exceptions; invalid JSON comes back as a discarded value.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("message is not JSON");
  json join_ref, ref, topic, event, payload;
  if (serializer == Serializer::kV2) {
    if (!j.is_array() || j.size() != 5) return fail("message must be an array of five fields");
    join_ref = j[0];
    ref = j[1];
    topic = j[2];
    event = j[3];
    payload = j[4];
  } else {
    if (!j.is_object()) return fail("message must be a JSON object");
    // In V1 a missing key is treated like null, and a missing payload like an empty object.
    join_ref = j.value("join_ref", json(nullptr));
    ref = j.value("ref", json(nullptr));
    topic = j.value("topic", json(nullptr));
    event = j.value("event", json(nullptr));
    payload = j.value("payload", json::object());
  }
  if (!topic.is_string() || !event.is_string()) return fail("topic and event must be strings");
  bool ok = true;
  Message m;
  m.join_ref = ref_of(join_ref, ok);
  m.ref = ref_of(ref, ok);
  if (!ok) return fail("refs must be strings or null");
  m.topic = topic.get<std::string>();
  m.event = event.get<std::string>();
  // A null payload is replaced by an empty object; any other value the client sent is kept as it
  // is.
  m.payload = payload.is_null() ? json::object() : std::move(payload);
  Decoded d;
  d.message = std::move(m);
  return d;
}

Decoded decode_binary(std::string_view bytes) {
  if (bytes.empty()) return fail("empty binary frame");
  auto kind = static_cast<unsigned char>(bytes[0]);
  if (kind != kUserBroadcastPush) return fail("unsupported binary frame kind");
  constexpr std::size_t kHeader = 7;
  // Seven bytes: the kind, five field lengths and the encoding flag at offset 6.
  if (bytes.size() < kHeader) return fail("binary frame too short");
  std::size_t lens[5];
  std::size_t total = kHeader;
  for (std::size_t i = 0; i < 5; ++i) {
    lens[i] = static_cast<unsigned char>(bytes[1 + i]);
    total += lens[i];
  }
  auto enc = static_cast<unsigned char>(bytes[6]);
  if (enc > 1) return fail("unknown payload encoding");
  // Checked before any take, so substr never starts past the end. Example: lengths 0, 1, 13, 5 and
  // 0 need 7 + 19 = 26 bytes, and whatever follows them is the payload.
  if (bytes.size() < total) return fail("binary frame shorter than its header says");
  std::size_t off = kHeader;
  auto take = [&](std::size_t n) {
    std::string s(bytes.substr(off, n));
    off += n;
    return s;
  };
  BinaryBroadcast b;
  std::string join_ref = take(lens[0]);
  std::string ref = take(lens[1]);
  // Empty refs become absent rather than empty strings.
  if (!join_ref.empty()) b.join_ref = std::move(join_ref);
  if (!ref.empty()) b.ref = std::move(ref);
  b.topic = take(lens[2]);
  b.event = take(lens[3]);
  b.meta = take(lens[4]);
  // Encoding 1 marks a JSON payload, 0 raw bytes.
  b.json = enc == 1;
  b.payload = std::string(bytes.substr(off));
  if (b.json && !json::accept(b.payload)) return fail("broadcast payload is not JSON");
  if (!b.meta.empty() && !json::accept(b.meta)) return fail("broadcast metadata is not JSON");
  Decoded d;
  d.broadcast = std::move(b);
  return d;
}

std::string encode_text(const Message& m, Serializer serializer) {
  if (serializer == Serializer::kV2) {
    // error_handler_t::replace substitutes invalid UTF-8 instead of throwing.
    return json::array({ref_json(m.join_ref), ref_json(m.ref), m.topic, m.event, m.payload})
        .dump(-1, ' ', false, json::error_handler_t::replace);
  }
  json o = {{"topic", m.topic},
            {"event", m.event},
            {"payload", m.payload},
            {"ref", ref_json(m.ref)},
            {"join_ref", ref_json(m.join_ref)}};
  return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode_push(const std::string& topic, const std::string& event,
                        std::string_view payload_json, Serializer serializer) {
  // Writes a string as a quoted, escaped JSON string.
  auto text = [](const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  std::string out;
  out.reserve(payload_json.size() + topic.size() + event.size() + 64);
  if (serializer == Serializer::kV2) {
    out += "[null,null,";
    out += text(topic);
    out += ',';
    out += text(event);
    out += ',';
    // Inserted verbatim, so it must already be JSON text; nothing checks it here.
    out += payload_json;
    out += ']';
    return out;
  }
  // The object form keeps the key order encode_text gives it (nlohmann sorts keys).
  out += "{\"event\":";
  out += text(event);
  out += ",\"join_ref\":null,\"payload\":";
  out += payload_json;
  out += ",\"ref\":null,\"topic\":";
  out += text(topic);
  out += '}';
  return out;
}

std::optional<std::string> encode_user_broadcast(const BinaryBroadcast& b) {
  // Only these three fields get a length byte; the payload has none and runs to the end of the
  // frame.
  if (b.topic.size() > kMaxField || b.event.size() > kMaxField || b.meta.size() > kMaxField) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(5 + b.topic.size() + b.event.size() + b.meta.size() + b.payload.size());
  // Example: topic "room" and event "msg", with no meta and a JSON payload, give the header bytes
  // 4, 4, 3, 0, 1, followed by "roommsg" and the payload.
  out.push_back(static_cast<char>(kUserBroadcast));
  out.push_back(static_cast<char>(b.topic.size()));
  out.push_back(static_cast<char>(b.event.size()));
  out.push_back(static_cast<char>(b.meta.size()));
  out.push_back(static_cast<char>(b.json ? 1 : 0));
  out += b.topic;
  out += b.event;
  out += b.meta;
  out += b.payload;
  return out;
}

std::optional<std::string> encode_user_broadcast_push(const BinaryBroadcast& b) {
  // Absent refs are written with length zero, which decode_binary reads back as absent.
  std::string join_ref = b.join_ref.value_or("");
  std::string ref = b.ref.value_or("");
  const std::string* fields[] = {&join_ref, &ref, &b.topic, &b.event, &b.meta};
  for (const std::string* f : fields) {
    if (f->size() > kMaxField) return std::nullopt;
  }
  std::string out;
  out.push_back(static_cast<char>(kUserBroadcastPush));
  for (const std::string* f : fields) out.push_back(static_cast<char>(f->size()));
  out.push_back(static_cast<char>(b.json ? 1 : 0));
  for (const std::string* f : fields) out += *f;
  out += b.payload;
  return out;
}

std::optional<Message> broadcast_as_message(const BinaryBroadcast& b) {
  // Raw-byte payloads have no JSON text form.
  if (!b.json) return std::nullopt;
  json payload = json::parse(b.payload, nullptr, false);
  if (payload.is_discarded()) return std::nullopt;
  Message m;
  m.topic = b.topic;
  m.event = "broadcast";
  m.payload = {{"type", "broadcast"}, {"event", b.event}, {"payload", std::move(payload)}};
  if (!b.meta.empty()) {
    json meta = json::parse(b.meta, nullptr, false);
    // Metadata that does not parse is left out rather than failing the message.
    if (!meta.is_discarded()) m.payload["meta"] = std::move(meta);
  }
  return m;
}

}  // namespace localbase::realtime
