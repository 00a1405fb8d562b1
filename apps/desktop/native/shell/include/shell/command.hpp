#pragma once

// The reply to one page-to-native command call: a JSON value, a raw byte body, or a plain
// English error text. Toolkit-free, so command bodies can be built and tested without the shell.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

class CommandResult {
 public:
  static CommandResult ok(Json value) { return CommandResult(std::move(value)); }
  static CommandResult raw(Bytes body) { return CommandResult(std::move(body)); }
  static CommandResult error(std::string text) { return CommandResult(Error{std::move(text)}); }

  [[nodiscard]] bool is_error() const { return std::holds_alternative<Error>(value_); }
  [[nodiscard]] bool is_raw() const { return std::holds_alternative<Bytes>(value_); }
  [[nodiscard]] bool is_json() const { return std::holds_alternative<Json>(value_); }

  [[nodiscard]] const Json& json() const { return std::get<Json>(value_); }
  [[nodiscard]] const Bytes& bytes() const { return std::get<Bytes>(value_); }
  [[nodiscard]] const std::string& error_text() const { return std::get<Error>(value_).text; }

 private:
  struct Error {
    std::string text;
  };
  explicit CommandResult(Json v) : value_(std::move(v)) {}
  explicit CommandResult(Bytes b) : value_(std::move(b)) {}
  explicit CommandResult(Error e) : value_(std::move(e)) {}

  std::variant<Json, Bytes, Error> value_;
};

}  // namespace shell
