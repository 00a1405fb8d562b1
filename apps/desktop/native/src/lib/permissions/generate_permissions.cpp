// Build-time generator: resolves the window's capability against the plugins' permission
// descriptions and writes the allowed-command table and the file scope as a C++ source.
// Usage: generate_permissions TABLES.json CAPABILITY.json OUT.cpp

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Resolved {
  std::map<std::string, int> allowed;  // command key -> number of grants
  std::set<std::string> denied;
};

std::string dashes_to_underscores(std::string s) {
  for (char& c : s) {
    if (c == '-') c = '_';
  }
  return s;
}

std::string key_plugin_name(const std::string& table) {
  return table.rfind("core:", 0) == 0 ? table.substr(5) : table;
}

class Resolver {
 public:
  explicit Resolver(const json& tables) : tables_(tables.at("plugins")) {}

  // `id` is "table:permission"; the table part may itself hold a colon ("core:path:default").
  void grant(const std::string& id, Resolved& out, int depth = 0) {
    if (depth > 16) throw std::runtime_error("permission sets nest too deep at " + id);
    const auto colon = id.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("unqualified permission " + id);
    const std::string table = id.substr(0, colon);
    const std::string perm = id.substr(colon + 1);
    if (!tables_.contains(table)) throw std::runtime_error("unknown plugin table " + table);
    const json& t = tables_.at(table);
    const auto qualify = [&](const std::string& p) {
      return p.find(':') == std::string::npos ? table + ":" + p : p;
    };
    if (perm == "default") {
      for (const auto& p : t.at("default")) grant(qualify(p.get<std::string>()), out, depth + 1);
      return;
    }
    if (t.contains("sets") && t.at("sets").contains(perm)) {
      for (const auto& p : t.at("sets").at(perm))
        grant(qualify(p.get<std::string>()), out, depth + 1);
      return;
    }
    const std::string plugin = key_plugin_name(table);
    if (t.contains("permissions") && t.at("permissions").contains(perm)) {
      const json& p = t.at("permissions").at(perm);
      for (const auto& c : p.value("allow", json::array())) {
        out.allowed["plugin:" + plugin + "|" += c.get<std::string>()] += 1;
      }
      for (const auto& c : p.value("deny", json::array())) {
        out.denied.insert("plugin:" + plugin + "|" += c.get<std::string>());
      }
      return;
    }
    for (const char* prefix : {"allow-", "deny-"}) {
      const std::string pre = prefix;
      if (perm.rfind(pre, 0) != 0) continue;
      const std::string command = dashes_to_underscores(perm.substr(pre.size()));
      const auto& commands = t.at("commands");
      if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
        throw std::runtime_error("permission " + id + " names no command of " += table);
      }
      const std::string key = "plugin:" + plugin + "|" += command;
      if (pre == "allow-") {
        out.allowed[key] += 1;
      } else {
        out.denied.insert(key);
      }
      return;
    }
    throw std::runtime_error("unknown permission " + id);
  }

 private:
  const json& tables_;
};

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

json read_json(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return json::parse(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: generate_permissions TABLES.json CAPABILITY.json OUT.cpp\n";
    return 2;
  }
  try {
    const json tables = read_json(argv[1]);
    const json capability = read_json(argv[2]);
    Resolver resolver(tables);
    Resolved resolved;
    for (const auto& p : capability.at("permissions"))
      resolver.grant(p.get<std::string>(), resolved);
    for (const auto& key : resolved.denied) resolved.allowed.erase(key);

    const bool local = capability.at("local").get<bool>();
    const auto windows = capability.at("windows").get<std::vector<std::string>>();
    if (windows.size() != 1) throw std::runtime_error("one window pattern per grant expected");

    std::ostringstream o;
    o << "// Generated from permission_tables.json and capability_main.json. Do not edit.\n"
      << "#include \"permissions/permissions.hpp\"\n\n"
      << "namespace quorvin::permissions {\nnamespace {\n\n"
      << "constexpr Grant kGrant{" << (local ? "true" : "false") << ", " << quoted(windows[0])
      << "};\n";
    int index = 0;
    for (const auto& [key, count] : resolved.allowed) {
      o << "constexpr Grant kGrants" << index++ << "[] = {";
      for (int i = 0; i < count; ++i) o << (i ? ", " : "") << "kGrant";
      o << "};\n";
    }
    o << "\nconstexpr AllowedCommand kAllowed[] = {\n";
    index = 0;
    for (const auto& [key, count] : resolved.allowed) {
      o << "    {" << quoted(key) << ", kGrants" << index++ << "},\n";
    }
    o << "};\n\n";
    const auto write_list = [&](const char* name, const json& list) {
      o << "constexpr std::string_view " << name << "[] = {";
      for (const auto& v : list) o << quoted(v.get<std::string>()) << ", ";
      o << "\"\"};\n";
    };
    write_list("kDenied", json(resolved.denied));
    write_list("kScopeAllow", capability.at("fs_scope").at("allow"));
    write_list("kScopeDeny", capability.at("fs_scope").at("deny"));
    o << "\n}  // namespace\n\n"
      << "std::span<const AllowedCommand> allowed_command_table() { return kAllowed; }\n"
      << "// Each list ends in an empty sentinel so that an empty list is still a valid array.\n"
      << "std::span<const std::string_view> denied_commands() {\n"
      << "  return std::span(kDenied).first(std::size(kDenied) - 1);\n}\n"
      << "FsScopeTable fs_scope() {\n"
      << "  return {std::span(kScopeAllow).first(std::size(kScopeAllow) - 1),\n"
      << "          std::span(kScopeDeny).first(std::size(kScopeDeny) - 1)};\n}\n\n"
      << "}  // namespace quorvin::permissions\n";

    std::ofstream out(argv[3]);
    out << o.str();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "generate_permissions: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
