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
  [[nodiscard]] bool well_formed() const {
    return !empty() && rgba.size() == std::size_t{width} * height * 4;
  }
};

// The base image with the badge scaled into its bottom-right quarter (each badge pixel block
// averaged, colour weighted by alpha, then laid over the base). How an icon badge shows where
// taskbar buttons carry no overlay. A malformed image gives the base unchanged. Pure.
Image compose_badge(const Image& base, const Image& badge);

}  // namespace shell
