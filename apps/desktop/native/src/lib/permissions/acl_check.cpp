/*
 * Decides whether a page may call a command and returns nullopt to allow it or an error text to
 * refuse it. Commands without the "plugin:" prefix pass unchecked. A plugin command must be in the
 * allowed table and absent from the deny list, and one of its grants must fit the caller's window
 * and page origin.
 */
#include <algorithm>

#include "permissions/permissions.hpp"
#include "shell/glob.hpp"

namespace quorvin::permissions {

std::optional<std::string> check_command(std::string_view command, const CallOrigin& origin) {
  if (command.substr(0, 7) != "plugin:") return std::nullopt;
  const auto table = allowed_command_table();
  // lower_bound needs the table sorted by key, which the generator provides by writing keys in
  // std::map order.
  const auto it =
      std::lower_bound(table.begin(), table.end(), command,
                       [](const AllowedCommand& e, std::string_view k) { return e.key < k; });
  const auto denied = denied_commands();
  const bool is_denied = std::find(denied.begin(), denied.end(), command) != denied.end();
  if (it != table.end() && it->key == command && !is_denied) {
    for (const Grant& g : it->grants) {
      // A local_only grant applies only to calls from a local page.
      if ((origin.local_page || !g.local_only) &&
          shell::glob_match(g.window_pattern, origin.window_label)) {
        return std::nullopt;
      }
    }
  }
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quorvin::permissions
