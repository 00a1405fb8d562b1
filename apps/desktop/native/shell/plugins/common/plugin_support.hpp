#pragma once

// Small helpers the plugin modules share: reading a call's arguments with the shell's error
// wording. (Blocking work goes to a shell::Worker.)

#include <cstdint>
#include <optional>
#include <shell/call.hpp>
#include <string>

namespace quorvin::plugins {

// "invalid args `<arg>` for command `<command>`: <why>"
std::string invalid_args(const std::string& arg, const std::string& command,
                         const std::string& why);

// Reads the call's JSON object of arguments. A body that is no object (a raw body, an array, a
// number, null) counts as an empty object: its arguments are then missing, never an exception.
// Every getter gives nothing and records the first error when the argument is missing or of the
// wrong type.
class Args {
 public:
  Args(const shell::CommandCall& call, std::string command);

  std::optional<std::string> string(const std::string& key);
  std::optional<std::string> optional_string(const std::string& key);
  bool flag(const std::string& key, const std::string& inside = {}, bool fallback = false);
  std::optional<shell::Json> value(const std::string& key);
  // Bytes given as base64 text or as an array of numbers; a raw call body counts as "data".
  std::optional<shell::Bytes> bytes(const std::string& key);

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const shell::Json& json() const { return json_; }

 private:
  void fail(const std::string& key, const std::string& why);
  const shell::CommandCall& call_;
  std::string command_;
  shell::Json json_;
  std::string error_;
};

// The channel argument as the page passes it: "__CHANNEL__:<id>", or the bare id.
std::optional<std::uint32_t> parse_channel_id(const shell::Json& value);

// A resource id the plugin gave out: an integer from 0 to 4294967295, nothing else (a larger
// number is refused, never cut down to 32 bits).
std::optional<std::uint32_t> parse_resource_id(const shell::Json& value);
// "invalid args `<arg>` for command `<command>`: a resource id ... is expected"
std::string invalid_resource_id(const std::string& arg, const std::string& command);

}  // namespace quorvin::plugins
