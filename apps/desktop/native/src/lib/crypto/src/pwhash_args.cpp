// Reading the `args` record of crypto_pwhash from JSON. The messages follow the wording of the
// strict JSON readers the page's other peers use ("invalid type: ..., expected ..."), so one
// caller sees one vocabulary whichever side reads its arguments.

#include <array>
#include <charconv>
#include <string_view>

#include "crypto/crypto_commands.hpp"

namespace crypto {
namespace {

constexpr std::string_view kRecord = "struct PwhashArgs";
constexpr std::string_view kRecordSeq = "struct PwhashArgs with 4 elements";

// A string as a debug literal: quoted, with quotes, backslashes and control bytes escaped.
std::string debug_literal(std::string_view s) {
  std::string q = "\"";
  for (const char c : s) {
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      case '\0':
        q += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          std::array<char, 4> hex{};
          const auto end = std::to_chars(hex.begin(), hex.end(), static_cast<unsigned>(c), 16).ptr;
          q += "\\u{" + std::string(hex.begin(), end) + "}";
        } else {
          q += c;
        }
    }
  }
  return q + "\"";
}

std::string float_text(double v) {
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string s(buf.data(), ec == std::errc() ? end : buf.data());
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 2 reads as 2.0; not inf/nan
  return s;
}

// What a JSON value is, as the reader names it in a type error.
std::string unexpected(const shell::Json& v) {
  using T = shell::Json::value_t;
  switch (v.type()) {
    case T::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case T::string:
      return "string " + debug_literal(v.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::null:
    case T::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(const shell::Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::optional<std::string> read_string(const shell::Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_out_len(const shell::Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  if (v.is_number_integer()) {  // only negative numbers are stored signed
    return "invalid value: " + unexpected(v) + ", expected usize";
  }
  return invalid_type(v, "usize");
}

std::optional<std::string> read_preset(const shell::Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string s;
  if (auto err = read_string(v, s)) return err;
  out = std::move(s);
  return std::nullopt;
}

std::optional<std::string> read_field(std::size_t index, const shell::Json& v, PwhashArgs& args) {
  switch (index) {
    case 0:
      return read_string(v, args.password);
    case 1:
      return read_string(v, args.salt_b64);
    case 2:
      return read_out_len(v, args.out_len);
    default:
      return read_preset(v, args.preset);
  }
}

constexpr std::array<std::string_view, 4> kFields = {"password", "saltB64", "outLen", "preset"};

}  // namespace

std::variant<PwhashArgs, std::string> pwhash_args_from_json(const shell::Json& value) {
  PwhashArgs args;
  if (value.is_array()) {
    // Values in field order; `preset` may be left off.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (i >= value.size()) {
        if (i == 3) break;
        return "invalid length " + std::to_string(i) + ", expected " + std::string(kRecordSeq);
      }
      if (auto err = read_field(i, value[i], args)) return *err;
    }
    if (value.size() > kFields.size()) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected fewer elements in array";
    }
    return args;
  }
  if (!value.is_object()) return invalid_type(value, kRecord);

  // Fields in the object's key order (type errors first), then missing ones in field order.
  std::array<bool, 4> seen{};
  for (const auto& [key, field] : value.items()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key != kFields[i]) continue;
      if (auto err = read_field(i, field, args)) return *err;
      seen[i] = true;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return "missing field `" + std::string(kFields[i]) + "`";
  }
  return args;
}

}  // namespace crypto
