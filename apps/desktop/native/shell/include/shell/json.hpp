#pragma once

// JSON text from outside the program (a page, a file, the network), read without trusting its
// shape. Any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "shell/command.hpp"

namespace shell {

// Deep enough for every value the page, our files and the update server send; far below what
// would overflow the stack of the code that copies, prints or compares a value.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether the text's arrays and objects nest at most max_depth deep (strings are skipped, so a
// bracket inside one does not count). Linear in the text; looks at nothing else.
[[nodiscard]] bool json_depth_within(std::string_view text, std::size_t max_depth);

// The value, or nothing when the text is no valid JSON or nests deeper than max_depth. Never
// throws.
[[nodiscard]] std::optional<Json> parse_untrusted_json(std::string_view text,
                                                       std::size_t max_depth = kMaxJsonDepth);

}  // namespace shell
