#include <algorithm>

#include "permissions/permissions.hpp"

namespace quorvin::permissions {

namespace {

bool glob_at(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.substr(0, 2) == "**") {
      const std::string_view rest = p.substr(2);
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (glob_at(rest, t.substr(i))) return true;
      }
      return false;
    }
    if (p.front() == '*') {
      const std::string_view rest = p.substr(1);
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (glob_at(rest, t.substr(i))) return true;
        if (i < t.size() && t[i] == '/') return false;
      }
      return false;
    }
    if (t.empty()) return false;
    if (p.front() == '?' ? t.front() == '/' : p.front() != t.front()) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  return t.empty();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return glob_at(pattern, text); }

std::optional<std::string> check_command(std::string_view command, const CallOrigin& origin) {
  if (command.substr(0, 7) != "plugin:") return std::nullopt;
  const auto table = allowed_command_table();
  const auto it =
      std::lower_bound(table.begin(), table.end(), command,
                       [](const AllowedCommand& e, std::string_view k) { return e.key < k; });
  const auto denied = denied_commands();
  const bool is_denied = std::find(denied.begin(), denied.end(), command) != denied.end();
  if (it != table.end() && it->key == command && !is_denied) {
    for (const Grant& g : it->grants) {
      if ((origin.local_page || !g.local_only) &&
          glob_match(g.window_pattern, origin.window_label)) {
        return std::nullopt;
      }
    }
  }
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quorvin::permissions
