/*
 * Reads named arguments from a call's JSON object body and turns each failure into the text sent
 * back to the page. read_value is the shared first step that finds the key. The typed readers then
 * check the JSON type, and the integer readers check range through read_unsigned. read_channel
 * also parses the channel string and opens the channel through the call. describe_json renders the
 * value that was found, for the messages.
 */
#include "commands/command_args.hpp"

#include <limits>

namespace quorvin::commands {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Formats the double with the JSON library's own number text, so the message shows the value the
// way the page's JSON showed it.
std::string format_float(double value) {
  std::string text = shell::Json(value).dump();
  return text;
}

}  // namespace

std::string describe_json(const shell::Json& value) {
  switch (value.type()) {
    case shell::Json::value_t::null:
      return "null";
    case shell::Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case shell::Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case shell::Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case shell::Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case shell::Json::value_t::string:
      // The string is quoted as JSON, so "1" reads as string "1". The replace handler stands in
      // for invalid UTF-8 instead of making the dump fail.
      return "string " + value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    case shell::Json::value_t::array:
      return "sequence";
    case shell::Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string ArgReader::invalid_args(std::string_view key, std::string_view message) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(call_.name()).append("`: ").append(message);
  return text;
}

// The first step of every required read. On success `out` points into the call's body, so it is
// only valid while the call is.
ReadError ArgReader::read_value(std::string_view key, const shell::Json*& out) const {
  const std::string& command = call_.name();
  if (key.empty()) {
    return invalid_args(
        key, "command " + command + " has an argument with no name with a non-optional value");
  }
  // A call that carries raw bytes has no keys at all.
  const auto* body = std::get_if<shell::Json>(&call_.body());
  if (body == nullptr) {
    return invalid_args(key, "command " + command + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload");
  }
  // A body that is not an object is reported the same way as a body where the key is missing.
  if (!body->is_object()) {
    return invalid_args(key, "command " + command + " missing required key " + std::string(key));
  }
  const auto it = body->find(key);
  if (it == body->end()) {
    return invalid_args(key, "command " + command + " missing required key " + std::string(key));
  }
  out = &*it;
  return std::nullopt;
}

ReadError ArgReader::read_string(std::string_view key, std::string& out) const {
  const shell::Json* value = nullptr;
  if (auto error = read_value(key, value)) return error;
  if (!value->is_string()) {
    return invalid_args(key, "invalid type: " + describe_json(*value) + ", expected a string");
  }
  out = value->get<std::string>();
  return std::nullopt;
}

namespace {

// Reads an unsigned integer no larger than `max`; `expected` names the type in messages.
std::optional<std::string> read_unsigned(const shell::Json& value, std::uint64_t max,
                                         const char* expected, std::uint64_t& out) {
  // The JSON reader stores non-negative integers as unsigned, but a value may also arrive as a
  // signed integer, so both forms are checked. With the u32 max, 4294967296 gives "invalid value:
  // integer `4294967296`, expected u32".
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) {
      return "invalid value: " + describe_json(value) + ", expected " + expected;
    }
    out = n;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // A negative value is the wrong value, not the wrong type: -1 gives "invalid value: integer
    // `-1`, expected u32".
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
      return "invalid value: " + describe_json(value) + ", expected " + expected;
    }
    out = static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  // Floats, strings and anything else fail on type, even 1.0.
  return "invalid type: " + describe_json(value) + ", expected " + expected;
}

}  // namespace

ReadError ArgReader::read_u32(std::string_view key, std::uint32_t& out) const {
  const shell::Json* value = nullptr;
  if (auto error = read_value(key, value)) return error;
  std::uint64_t n = 0;
  if (auto message = read_unsigned(*value, std::numeric_limits<std::uint32_t>::max(), "u32", n)) {
    return invalid_args(key, *message);
  }
  out = static_cast<std::uint32_t>(n);
  return std::nullopt;
}

ReadError ArgReader::read_usize(std::string_view key, std::uint64_t& out) const {
  const shell::Json* value = nullptr;
  if (auto error = read_value(key, value)) return error;
  // The bound is the full u64 range, so only negative numbers and non-integers fail here.
  if (auto message =
          read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "usize", out)) {
    return invalid_args(key, *message);
  }
  return std::nullopt;
}

ReadError ArgReader::read_optional_bool(std::string_view key, bool& out) const {
  const auto* body = std::get_if<shell::Json>(&call_.body());
  // With no body object and no key, the argument counts as left out, and `out` keeps the default
  // the caller set.
  if (body == nullptr || !body->is_object()) return std::nullopt;  // no keys, nothing to leave out
  const auto it = body->find(key);
  // A null value counts the same as a missing key.
  if (it == body->end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    return invalid_args(key, "invalid type: " + describe_json(*it) + ", expected a boolean");
  }
  out = it->get<bool>();
  return std::nullopt;
}

std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
  // Example: "__CHANNEL__:+42" gives 42, and "__CHANNEL__:007" gives 7 because leading zeros are
  // accepted. "__CHANNEL__:" or "__CHANNEL__:+" gives nothing.
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  auto digits = text.substr(kChannelPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs after each digit, so n stays below 10 times the u32 max plus 10 and the u64
    // never overflows. "__CHANNEL__:4294967296" fails on its last digit.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

ReadError ArgReader::read_channel(std::string_view key, shell::StreamChannelPtr& out) const {
  std::string text;
  if (auto error = read_string(key, text)) return error;
  const auto id = parse_channel_id(text);
  // This message is returned as it is, not wrapped in invalid_args.
  if (!id) {
    return "invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format";
  }
  // The channel can only be opened on the call's thread, while the call lives. That is why it is
  // read here, before the body goes to a lane.
  out = call_.open_channel(*id);
  if (!out) {
    // The page went away while the call was on its way; nobody will read the answer.
    return "the page that created channel " + std::to_string(*id) + " has gone";
  }
  return std::nullopt;
}

}  // namespace quorvin::commands
