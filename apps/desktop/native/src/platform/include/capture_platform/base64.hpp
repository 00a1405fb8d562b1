#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding), as every capture message carries its bytes.
// Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capture_platform {

std::string base64_encode(const std::uint8_t* data, std::size_t size);

inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}

}  // namespace capture_platform
