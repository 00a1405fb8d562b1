#pragma once

// The page's rights on shell plugin commands, resolved at build time from the window's
// capability (see permission_tables.json and capability_main.json). Plain data plus the check the
// shell runs before a plugin sees a call. Thread-safe: everything here is immutable.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvin::permissions {

// One grant of a command: only pages the shell serves itself (never remote pages), and only
// windows whose label matches the pattern.
struct Grant {
  bool local_only;
  std::string_view window_pattern;
};

// Key "plugin:<plugin>|<command>", as the page names plugin commands.
struct AllowedCommand {
  std::string_view key;
  std::span<const Grant> grants;
};

struct FsScopeTable {
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

// Sorted by key.
std::span<const AllowedCommand> allowed_command_table();
std::span<const std::string_view> denied_commands();
// The global scope of the file-system plugin; entries may use "$APPLOCALDATA".
FsScopeTable fs_scope();

// Who is calling: the calling window's label and whether the page came from the shell's own
// embedded assets.
struct CallOrigin {
  std::string_view window_label;
  bool local_page;
};

// Decides a command call. Names that do not begin "plugin:" are not plugin commands and pass
// (they are the program's own commands). Returns the refusal text, or nothing when allowed.
std::optional<std::string> check_command(std::string_view command, const CallOrigin& origin);

}  // namespace quorvin::permissions
