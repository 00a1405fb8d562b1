#pragma once

// Shell-style glob matching for paths and labels. Pure; any thread.

#include <string_view>

namespace shell {

// "**" matches anything, "*" anything but "/", "?" one character but "/"; every other character
// matches itself.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
