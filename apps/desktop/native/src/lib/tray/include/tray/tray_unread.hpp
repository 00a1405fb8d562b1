#pragma once

// The unread count as the page sends it with "tray-unread-update", and what the tray shows for
// it. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::tray {

// Strict reading of the payload: {"count": N} with "count" exactly once (other keys are skipped
// whatever they hold) or [N]; N a plain integer literal from 0 to 4294967295; blanks (space,
// tab, CR, LF) around it. Anything else gives nothing.
std::optional<std::uint32_t> parse_tray_unread_payload(std::string_view payload);

// "Quorvin" for 0, else "Quorvin · N neu".
std::string tray_tooltip(std::uint32_t count);

inline constexpr std::uint32_t kBadgeSize = 32;
using BadgeImage = std::array<std::uint8_t, std::size_t{kBadgeSize} * kBadgeSize * 4>;

// The red disc (#DC2626) with a one-pixel soft edge: RGBA rows from the top.
BadgeImage build_badge_image();

}  // namespace quorvin::tray
