#pragma once

// Fitting, scaling and JPEG encoding of captured images, shared by previews and the capture
// stream. Any thread; a JpegEncoder belongs to one thread at a time.

#include <cstdint>

#include "capture_platform/outcome.hpp"
#include "capture_platform/screen_platform.hpp"
#include "shell/command.hpp"

namespace screen_sources {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size that fits width x height into the box, aspect kept, never enlarged: the scale
// min(box_w / w, box_h / h) in single precision, capped at 1, sides rounded half away from zero
// and at least 1. Returns the image's own size when both sides are 0.
Size fit_into(Size image, Size box);

// Resizes with a separable triangle (linear) filter whose support widens with the reduction.
capture_platform::RgbaImage resize_triangle(const capture_platform::RgbaImage& image, Size to);

// Baseline JPEG of the RGB channels (alpha dropped), quality 1..100.
class JpegEncoder {
 public:
  JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;
  ~JpegEncoder();

  capture_platform::Outcome<shell::Bytes> encode(const capture_platform::RgbaImage& image,
                                                 int quality);

 private:
  void* handle_;
};

}  // namespace screen_sources
