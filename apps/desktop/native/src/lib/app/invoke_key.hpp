#pragma once

// The per-launch invoke key: 16 bytes from the system's random source in Z85 (ZeroMQ RFC 32),
// 20 characters. Kept in memory only.

#include <cstdint>
#include <span>
#include <string>

namespace quorvin::app {

// Any thread. Encodes whole 4-byte groups, each as 5 characters, most significant first; the
// length must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// Any thread. A fresh key; a failing random source is fatal.
std::string make_invoke_key();

}  // namespace quorvin::app
