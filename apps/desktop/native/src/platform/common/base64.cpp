/*
 * Encodes bytes as padded standard base64 through libsodium, sizing the output with libsodium's
 * own length macro.
 */
#include "capture_platform/base64.hpp"

#include <sodium.h>

namespace capture_platform {

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  // Includes room for the terminating zero: 3 bytes give 4 characters plus 1.
  const std::size_t encoded = sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL);
  std::string text(encoded, '\0');
  sodium_bin2base64(text.data(), encoded, data, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(encoded - 1);  // without the terminating zero
  return text;
}

}  // namespace capture_platform
