/*
 * Turns a phx_join payload into a JoinConfig. flexible_bool reads the loose boolean flags, and
 * parse_join normalises each postgres_changes entry and gives it an id from binding_id. Missing or
 * wrongly typed optional fields fall back to defaults. Only a non-object payload or config, a
 * non-list postgres_changes or a non-object entry refuses the join.
 */
#include "realtime/join_config.hpp"

#include <algorithm>
#include <cctype>

namespace localbase::realtime {

using nlohmann::json;

bool flexible_bool(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    // Lowercased first, so "TRUE" and "T" count as true too.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s == "true" || s == "t";
  }
  return false;
}

long long binding_id(const std::string& event, const std::string& schema, const std::string& table,
                     const std::optional<std::string>& filter) {
  // FNV-1a over the parameters, kept within 31 bits so it stays a small positive number.
  std::uint32_t h = 2166136261U;
  auto mix = [&](const std::string& s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 16777619U;
    }
    // A separator byte mixed in after each string keeps field boundaries apart, so ("ab", "c") and
    // ("a", "bc") hash differently.
    h ^= 0xffU;
    h *= 16777619U;
  };
  mix(event);
  mix(schema);
  mix(table);
  // The "f:" prefix keeps a missing filter ("-") apart from an empty one ("f:").
  mix(filter ? "f:" + *filter : std::string("-"));
  return static_cast<long long>(h & 0x7fffffffU);
}

namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string string_or(const json& o, const char* key, std::string fallback) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

std::variant<JoinConfig, std::string> parse_join(const json& payload) {
  if (!payload.is_object()) return std::string("join payload must be an object");
  JoinConfig c;
  if (auto t = payload.find("access_token"); t != payload.end() && t->is_string()) {
    c.access_token = t->get<std::string>();
  }
  // value() returns a config key that is present but null as null, which the next line turns into
  // an empty object.
  json config = payload.value("config", json::object());
  if (config.is_null()) config = json::object();
  if (!config.is_object()) return std::string("join config must be an object");

  if (auto b = config.find("broadcast"); b != config.end() && b->is_object()) {
    c.broadcast_self = flexible_bool(b->value("self", json(false)));
    c.broadcast_ack = flexible_bool(b->value("ack", json(false)));
  }
  // Clients older than the enabled flag always had presence; only an explicit false turns it off.
  c.presence_enabled = true;
  if (auto p = config.find("presence"); p != config.end() && p->is_object()) {
    // A present null counts as absent and leaves presence on. Any other value goes through
    // flexible_bool, so "no" or 0 turn presence off.
    if (auto e = p->find("enabled"); e != p->end() && !e->is_null()) {
      c.presence_enabled = flexible_bool(*e);
    }
    c.presence_key = string_or(*p, "key", "");
  }
  c.is_private = flexible_bool(config.value("private", json(false)));

  if (auto pc = config.find("postgres_changes"); pc != config.end() && !pc->is_null()) {
    if (!pc->is_array()) return std::string("postgres_changes must be a list");
    for (const json& entry : *pc) {
      if (!entry.is_object()) return std::string("postgres_changes entries must be objects");
      ChangeBinding b;
      b.event = upper(string_or(entry, "event", "*"));
      // Example: "insert" becomes "INSERT", while "upsert" or a missing event becomes "*".
      if (b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE") b.event = "*";
      b.schema = string_or(entry, "schema", "public");
      b.table = string_or(entry, "table", "*");
      // A filter that is not a string is ignored, as if absent.
      if (auto f = entry.find("filter"); f != entry.end() && f->is_string()) {
        b.filter = f->get<std::string>();
      }
      b.id = binding_id(b.event, b.schema, b.table, b.filter);
      // The reply echoes the client's own entry, without the defaults filled in above and with
      // only "id" added.
      b.echo = entry;
      b.echo["id"] = b.id;
      c.changes.push_back(std::move(b));
    }
  }
  return c;
}

}  // namespace localbase::realtime
