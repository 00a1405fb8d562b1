#pragma once

// Reading a command's arguments from the page's call by key, with the texts the page expects:
// "invalid args `{key}` for command `{command}`: {message}" around the reader's message, and the
// unwrapped "invalid channel value `{}`, ..." for a channel string of the wrong form. Main thread
// (the call's thread); no state beyond the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.hpp"

namespace quorvin::commands {

// The failure answer of a read, ready to send; nothing when the read succeeded.
using ReadError = std::optional<std::string>;

class ArgReader {
 public:
  explicit ArgReader(const shell::CommandCall& call) : call_(call) {}

  ReadError read_string(std::string_view key, std::string& out) const;
  ReadError read_u32(std::string_view key, std::uint32_t& out) const;
  // A machine word (64 bits here).
  ReadError read_usize(std::string_view key, std::uint64_t& out) const;
  // The raw JSON value of a key, for records that convert themselves; `convert` gives the
  // reader's message on failure.
  ReadError read_value(std::string_view key, const shell::Json*& out) const;
  // A boolean that may be left out (or null): `out` then keeps its value.
  ReadError read_optional_bool(std::string_view key, bool& out) const;
  // "__CHANNEL__:<u32>" naming a channel the calling page created.
  ReadError read_channel(std::string_view key, shell::StreamChannelPtr& out) const;

  // Wraps a reader message in the invalid-args text for this command and key.
  [[nodiscard]] std::string invalid_args(std::string_view key, std::string_view message) const;

  // The calling page's window label and document.
  [[nodiscard]] const shell::CommandCall& call() const { return call_; }

 private:
  const shell::CommandCall& call_;
};

// The JSON reader's description of a value ("string \"1\"", "integer `-1`", "map", ...), as used
// in "invalid type: {found}, expected {what}".
std::string describe_json(const shell::Json& value);

// "__CHANNEL__:" then a decimal u32 with one optional leading "+", nothing else.
std::optional<std::uint32_t> parse_channel_id(std::string_view text);

}  // namespace quorvin::commands
