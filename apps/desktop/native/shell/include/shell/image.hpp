#pragma once

// An uncompressed image for window and tray icons: RGBA, 8 bits per channel, rows from the top.

#include <cstdint>
#include <vector>

namespace shell {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  [[nodiscard]] bool empty() const { return width == 0 || height == 0 || rgba.empty(); }
};

}  // namespace shell
