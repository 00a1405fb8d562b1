/*
 * Helpers for plugin command handlers. Args reads typed fields from a call's JSON object body and
 * keeps only the first failure as an "invalid args" text. parse_channel_id and parse_resource_id
 * turn JSON values into 32-bit ids, rejecting anything out of range.
 */
#include "plugin_support.hpp"

#include <sodium.h>

namespace quorvin::plugins {

using shell::Json;

std::string invalid_args(const std::string& arg, const std::string& command,
                         const std::string& why) {
  return "invalid args `" + arg + "` for command `" + command + "`: " + why;
}

Args::Args(const shell::CommandCall& call, std::string command)
    : call_(call), command_(std::move(command)), json_(Json::object()) {
  // A body that is not a JSON object (raw bytes, an array) leaves an empty object, so every
  // required field reports missing.
  if (const auto* j = std::get_if<Json>(&call.body()); j != nullptr && j->is_object()) json_ = *j;
}

void Args::fail(const std::string& key, const std::string& why) {
  // Only the first failure is kept; later getters never overwrite it.
  if (error_.empty()) error_ = invalid_args(key, command_, why);
}

std::optional<std::string> Args::string(const std::string& key) {
  if (!json_.contains(key)) {
    fail(key, "missing field `" + key + "`");
    return std::nullopt;
  }
  if (!json_[key].is_string()) {
    fail(key, "a string is expected");
    return std::nullopt;
  }
  return json_[key].get<std::string>();
}

std::optional<std::string> Args::optional_string(const std::string& key) {
  // Absent or null means not given; a present value of another type still fails through string().
  if (!json_.contains(key) || json_[key].is_null()) return std::nullopt;
  return string(key);
}

bool Args::flag(const std::string& key, const std::string& inside, bool fallback) {
  const Json* obj = &json_;
  if (!inside.empty()) {
    // A missing or non-object group gives the fallback without recording an error.
    if (!json_.contains(inside) || !json_[inside].is_object()) return fallback;
    obj = &json_[inside];
  }
  if (!obj->contains(key) || (*obj)[key].is_null()) return fallback;
  if (!(*obj)[key].is_boolean()) {
    // The error names the dotted path, for example options.recursive.
    fail(inside.empty() ? key : inside + "." + key, "a boolean is expected");
    return fallback;
  }
  return (*obj)[key].get<bool>();
}

std::optional<Json> Args::value(const std::string& key) {
  if (!json_.contains(key)) {
    fail(key, "missing field `" + key + "`");
    return std::nullopt;
  }
  return json_[key];
}

std::optional<shell::Bytes> Args::bytes(const std::string& key) {
  // A raw-bytes body is returned whatever key is asked for.
  if (const auto* raw = std::get_if<shell::Bytes>(&call_.body())) return *raw;
  if (!json_.contains(key)) {
    fail(key, "missing field `" + key + "`");
    return std::nullopt;
  }
  const Json& v = json_[key];
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    // Every 4 base64 characters decode to at most 3 bytes, and 3 more cover a trailing partial
    // group. For example, 8 characters give a 9-byte buffer; len then trims it to the real count.
    shell::Bytes out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
      fail(key, "invalid base64");
      return std::nullopt;
    }
    out.resize(len);
    return out;
  }
  if (v.is_array()) {
    shell::Bytes out;
    out.reserve(v.size());
    for (const auto& b : v) {
      // Each element must be an integer from 0 to 255; for example, [1, 256] fails.
      if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255) {
        fail(key, "an array of bytes is expected");
        return std::nullopt;
      }
      out.push_back(static_cast<std::uint8_t>(b.get<long long>()));
    }
    return out;
  }
  fail(key, "bytes are expected (base64 text or an array of numbers)");
  return std::nullopt;
}

std::optional<std::uint32_t> parse_channel_id(const shell::Json& value) {
  // An unsigned number up to 4294967295 is taken as it stands.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu) {
    return value.get<std::uint32_t>();
  }
  // The {"id": ...} form is read through its id, recursively.
  if (value.is_object() && value.contains("id")) return parse_channel_id(value["id"]);
  if (!value.is_string()) return std::nullopt;
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  std::string_view s = value.get_ref<const std::string&>();
  if (s.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  s.remove_prefix(kPrefix.size());
  // 4294967295 has ten digits, and ten digits cannot overflow the 64-bit sum, so the range check
  // below is enough. For example, "__CHANNEL__:4294967296" gives nothing.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<std::uint32_t> parse_resource_id(const shell::Json& value) {
  // Unlike a channel id, only a plain unsigned number is accepted, with no string or object form.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::string invalid_resource_id(const std::string& arg, const std::string& command) {
  return invalid_args(arg, command, "a resource id from 0 to 4294967295 is expected");
}

}  // namespace quorvin::plugins
