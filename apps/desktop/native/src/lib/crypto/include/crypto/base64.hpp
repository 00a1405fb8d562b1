#pragma once

// Standard base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/") with "=" padding, as the page and the
// native commands exchange binary values. Decoding is strict (canonical padding, zero unused
// bits) and describes a fault the way the page's peers expect:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or a misplaced "="
//   "Invalid last symbol {byte}, offset {offset}."  unused bits of the last symbol are not zero
//   "Invalid input length: {length}"                one symbol too few to make a byte
//   "Invalid padding"                               padding missing or not canonical
// Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secret_bytes.hpp"

namespace crypto::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Decodes `text` into `out` (replacing its contents). On a fault, gives its description and
// leaves `out` empty.
std::optional<std::string> decode(std::string_view text, SecretBytes& out);

}  // namespace crypto::base64
