/*
 * Makes the launch's invoke key: 16 bytes from getrandom, read in a loop until full, then
 * Z85-encoded. z85_encode packs each 4-byte group big-endian into a 32-bit value and writes its
 * five base-85 digits, so 16 bytes become 20 characters.
 */
#include "app/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "shell/fatal.hpp"

namespace quorvin::app {

namespace {
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) shell::fatal("z85: input length is not a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    std::array<char, 5> group{};
    // Digits are filled from the last slot back, so the most significant digit comes first; bytes
    // 0,0,0,85 give value 85 and the group "00010".
    for (int d = 4; d >= 0; --d) {
      group[static_cast<std::size_t>(d)] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group.data(), group.size());
  }
  return out;
}

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues at the new offset; EINTR
    // is retried, and any other error is fatal.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      shell::fatal("the system's random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  return z85_encode(bytes);
}

}  // namespace quorvin::app
