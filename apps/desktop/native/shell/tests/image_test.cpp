/*
 * Tests shell::compose_badge, which lays a badge over the bottom-right quarter of a base image.
 * Helpers build solid RGBA images and read one pixel back as four ints. The tests check that the
 * other three quarters stay untouched. They check the corner colour for opaque, stretched,
 * transparent and half-transparent badges, and that malformed input leaves the base as it is.
 */
#include "shell/image.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

shell::Image filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  // The image starts with no bytes and gets four per pixel, so rgba.size() ends at w*h*4.
  shell::Image img{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    img.rgba.insert(img.rgba.end(), px.begin(), px.end());
  return img;
}

std::array<int, 4> pixel(const shell::Image& img, std::size_t r, std::size_t c) {
  // Each row holds width pixels of four bytes; for example, row 24, column 24 of a 32-wide image
  // starts at byte (24*32+24)*4 = 3168.
  const std::size_t at = (r * img.width + c) * 4;
  return {img.rgba[at], img.rgba[at + 1], img.rgba[at + 2], img.rgba[at + 3]};
}

TEST(ComposeBadge, LaysTheScaledBadgeIntoTheBottomRightQuarterOnly) {
  const auto base = filled(32, 32, {10, 20, 200, 255});
  struct Case {
    shell::Image badge;
    std::array<int, 4> corner{};
  };
  const Case cases[] = {
      {filled(32, 32, {220, 38, 38, 255}), {220, 38, 38, 255}},      // same size: 2x2 blocks
      {filled(8, 8, {220, 38, 38, 255}), {220, 38, 38, 255}},        // smaller badge: stretched
      {filled(32, 32, {0, 0, 0, 0}), {10, 20, 200, 255}},            // transparent: no change
      {filled(32, 32, {255, 255, 255, 128}), {133, 138, 228, 255}},  // half over opaque
  };
  for (const Case& c : cases) {
    const auto out = shell::compose_badge(base, c.badge);
    for (std::size_t r = 0; r < 32; ++r) {
      for (std::size_t col = 0; col < 32; ++col) {
        // Only rows and columns 16..31 may change.
        if (r < 16 || col < 16) {
          ASSERT_EQ(pixel(out, r, col), pixel(base, r, col)) << r << "," << col;
        }
      }
    }
    EXPECT_EQ(pixel(out, 24, 24), c.corner);
    EXPECT_EQ(pixel(out, 31, 31), c.corner);
  }
}

TEST(ComposeBadge, AMalformedImageLeavesTheBaseAsItIs) {
  const auto base = filled(32, 32, {1, 2, 3, 255});
  shell::Image short_badge = filled(32, 32, {220, 38, 38, 255});
  // Ten bytes cannot hold a 32x32 RGBA image.
  short_badge.rgba.resize(10);
  EXPECT_EQ(shell::compose_badge(base, short_badge).rgba, base.rgba);
  EXPECT_EQ(shell::compose_badge(base, shell::Image{}).rgba, base.rgba);
  EXPECT_TRUE(shell::compose_badge(shell::Image{}, filled(4, 4, {1, 1, 1, 255})).rgba.empty());
}

}  // namespace
