#include "screen_sources/image_pipeline.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace screen_sources {
namespace {

using capture_platform::Outcome;
using capture_platform::RgbaImage;

std::uint32_t round_side(float value) {
  const float rounded = std::round(value);  // halves away from zero
  if (!(rounded > 0.0F)) {
    return 1;
  }
  if (rounded >= static_cast<float>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return std::max(static_cast<std::uint32_t>(rounded), 1U);
}

// For one axis: which source samples feed each output sample, and with what weight.
struct Taps {
  std::vector<std::uint32_t> first;  // per output sample
  std::vector<std::uint32_t> count;
  std::vector<float> weights;       // count[i] weights per output sample, back to back
  std::vector<std::size_t> offset;  // start of each output sample's weights
};

Taps triangle_taps(std::uint32_t from, std::uint32_t to) {
  Taps taps;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.offset.resize(to);
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float widen = std::max(ratio, 1.0F);  // support grows with the reduction
  const float support = widen;                // the triangle reaches 1 on either side
  for (std::uint32_t out = 0; out < to; ++out) {
    const float centre = (static_cast<float>(out) + 0.5F) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const auto lo = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, from - 1));
    const auto hi = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(right, static_cast<std::int64_t>(lo) + 1, from));
    taps.first[out] = lo;
    taps.count[out] = hi - lo;
    taps.offset[out] = taps.weights.size();
    float sum = 0.0F;
    for (std::uint32_t i = lo; i < hi; ++i) {
      const float x = (static_cast<float>(i) + 0.5F - centre) / widen;
      const float w = std::max(0.0F, 1.0F - std::abs(x));
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum > 0.0F) {
      for (std::size_t k = taps.offset[out]; k < taps.weights.size(); ++k) {
        taps.weights[k] /= sum;
      }
    }
  }
  return taps;
}

}  // namespace

Size fit_into(Size image, Size box) {
  if (image.width == 0 || image.height == 0) {
    return image;
  }
  const float by_width = static_cast<float>(box.width) / static_cast<float>(image.width);
  const float by_height = static_cast<float>(box.height) / static_cast<float>(image.height);
  float scale = std::isnan(by_width) ? by_height : std::min(by_width, by_height);
  scale = std::min(scale, 1.0F);
  if (!(scale < 1.0F)) {
    return image;
  }
  return {round_side(static_cast<float>(image.width) * scale),
          round_side(static_cast<float>(image.height) * scale)};
}

RgbaImage resize_triangle(const RgbaImage& image, Size to) {
  RgbaImage out;
  out.width = to.width;
  out.height = to.height;
  if (image.width == 0 || image.height == 0 || to.width == 0 || to.height == 0) {
    out.pixels.assign(static_cast<std::size_t>(to.width) * to.height * 4, 0);
    return out;
  }
  const Taps across = triangle_taps(image.width, to.width);
  const Taps down = triangle_taps(image.height, to.height);

  // One output row at a time: blend the source rows it needs into a float row (contiguous, so
  // the compiler vectorises it), then filter that row across into bytes. The row stays in cache.
  const std::size_t src_stride = static_cast<std::size_t>(image.width) * 4;
  const std::size_t dst_stride = static_cast<std::size_t>(to.width) * 4;
  out.pixels.resize(dst_stride * to.height);
  std::vector<float> row(src_stride);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    std::fill(row.begin(), row.end(), 0.0F);
    const float* wy = down.weights.data() + down.offset[y];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const std::uint8_t* src =
          image.pixels.data() + (static_cast<std::size_t>(down.first[y]) + k) * src_stride;
      const float weight = wy[k];
      for (std::size_t i = 0; i < src_stride; ++i) {
        row[i] += weight * static_cast<float>(src[i]);
      }
    }
    std::uint8_t* dst = out.pixels.data() + y * dst_stride;
    for (std::uint32_t x = 0; x < to.width; ++x) {
      const float* wx = across.weights.data() + across.offset[x];
      const float* px = row.data() + static_cast<std::size_t>(across.first[x]) * 4;
      std::array<float, 4> sum{};
      for (std::uint32_t k = 0; k < across.count[x]; ++k, px += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
          sum[c] += wx[k] * px[c];
        }
      }
      for (std::size_t c = 0; c < 4; ++c) {
        // Weights are non-negative and sum to 1, so only rounding and float error remain.
        dst[c] = static_cast<std::uint8_t>(std::clamp(sum[c] + 0.5F, 0.0F, 255.0F));
      }
      dst += 4;
    }
  }
  return out;
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (handle_ != nullptr) {
    tjDestroy(handle_);
  }
}

Outcome<shell::Bytes> JpegEncoder::encode(const RgbaImage& image, int quality) {
  if (handle_ == nullptr) {
    return Outcome<shell::Bytes>::failure("cannot start the JPEG encoder");
  }
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
    return Outcome<shell::Bytes>::failure("the image is empty");
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // RGBX reads three channels of each 4-byte pixel: the alpha channel is dropped. Without the
  // progressive flag the result is a baseline JPEG.
  const int rc = tjCompress2(handle_, image.pixels.data(), static_cast<int>(image.width), 0,
                             static_cast<int>(image.height), TJPF_RGBX, &jpeg, &size, TJSAMP_420,
                             std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  if (rc != 0) {
    std::string error = tjGetErrorStr2(handle_);
    tjFree(jpeg);
    return Outcome<shell::Bytes>::failure(error);
  }
  shell::Bytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return Outcome<shell::Bytes>::success(std::move(bytes));
}

}  // namespace screen_sources
