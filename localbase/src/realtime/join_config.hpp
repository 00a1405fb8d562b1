#pragma once

// What a client asks for when it joins a channel: the phx_join payload's config, read as
// leniently as the hosted service reads it. Pure functions; safe from any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace localbase::realtime {

// One postgres_changes entry of a join, with the id the reply gives it.
struct ChangeBinding {
  std::string event;   // "*", "INSERT", "UPDATE" or "DELETE"
  std::string schema;  // default "public"
  std::string table;   // "*" for every table of the schema
  std::optional<std::string> filter;
  long long id = 0;
  nlohmann::json echo;  // the entry as the client sent it, plus "id"
};

struct JoinConfig {
  bool broadcast_self = false;
  bool broadcast_ack = false;
  bool presence_enabled = true;
  std::string presence_key;  // empty: the server picks one
  bool is_private = false;
  std::vector<ChangeBinding> changes;
  std::optional<std::string> access_token;
};

// True, "true" and "t" mean true; anything else false.
bool flexible_bool(const nlohmann::json& v);

// A stable positive id for a binding's parameters.
long long binding_id(const std::string& event, const std::string& schema, const std::string& table,
                     const std::optional<std::string>& filter);

// Reads a phx_join payload; a string is the reason it was refused.
std::variant<JoinConfig, std::string> parse_join(const nlohmann::json& payload);

}  // namespace localbase::realtime
