/*
 * Shrinks a badge by averaging blocks of its pixels and blends it over the bottom-right quarter of
 * a copy of the base image. If either image is not well formed, the copy is returned unchanged.
 */
#include "shell/image.hpp"

#include <algorithm>
#include <cmath>

namespace shell {

Image compose_badge(const Image& base, const Image& badge) {
  Image out = base;
  if (!base.well_formed() || !badge.well_formed()) return out;
  const std::size_t width = base.width;
  const std::size_t height = base.height;
  const std::size_t quarter_w = width / 2;
  const std::size_t quarter_h = height / 2;
  const auto f = [](std::uint8_t v) { return static_cast<float>(v); };
  for (std::size_t r = 0; r < quarter_h; ++r) {
    // The block of badge rows and columns that this pixel of the quarter stands for.
    const std::size_t r0 = r * badge.height / quarter_h;
    const std::size_t r1 = std::max(r0 + 1, (r + 1) * badge.height / quarter_h);
    for (std::size_t c = 0; c < quarter_w; ++c) {
      const std::size_t c0 = c * badge.width / quarter_w;
      const std::size_t c1 = std::max(c0 + 1, (c + 1) * badge.width / quarter_w);
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t br = r0; br < r1; ++br) {
        for (std::size_t bc = c0; bc < c1; ++bc) {
          const std::size_t at = (br * badge.width + bc) * 4;
          const float a = f(badge.rgba[at + 3]) / 255.0f;
          // Colours are summed premultiplied by alpha, so fully transparent badge pixels add no
          // colour to the block.
          for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += f(badge.rgba[at + ch]) * a;
          sum[3] += a;
        }
      }
      const float a = sum[3] / static_cast<float>((r1 - r0) * (c1 - c0));
      if (a <= 0.0f) continue;
      // The offsets width-quarter_w and height-quarter_h anchor the badge bottom-right. For width
      // 5, quarter_w is 2 and columns start at 3.
      std::uint8_t* px = &out.rgba[((r + height - quarter_h) * width + c + width - quarter_w) * 4];
      const float base_a = f(px[3]) / 255.0f;
      const float out_a = a + base_a * (1.0f - a);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        // Dividing by summed alpha gives the alpha-weighted mean colour; sum[3] is positive here
        // because a>0.
        const float src = sum[ch] / sum[3];
        const float v = (src * a + f(px[ch]) * base_a * (1.0f - a)) / out_a;
        px[ch] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
      }
      px[3] = static_cast<std::uint8_t>(std::lround(out_a * 255.0f));
    }
  }
  return out;
}

}  // namespace shell
