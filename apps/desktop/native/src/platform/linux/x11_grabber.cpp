/*
 * Turns the pixels of an area of a drawable into an RGBA image. Grabber keeps one MIT-SHM image
 * whose depth and size match the last grab: grab reuses it when the next area has the same size
 * and depth, and rebuilds it otherwise. Once building it fails, the grabber switches for good to
 * plain XGetImage reads. Both paths finish in to_rgba, which copies the pixels out, so the shared
 * buffer can be reused at once.
 */
#include "x11_grabber.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstring>
#include <memory>

#include "x11_connection.hpp"

namespace capture_platform::x11 {
namespace {

// Says where a colour channel sits in a pixel value and how far to shift it to give 8 bits.
struct ChannelShift {
  unsigned long mask;
  int shift;  // right shift that brings the top of the mask to bit 7
};

// Example: mask 0xff0000 has its top bit at 23, so the shift is 16. Mask 0x1f has its top bit at
// 4, so the shift is -3, a left shift that fills bits 7 to 3. A zero mask gives {0, 0}, and
// extract then returns 0.
ChannelShift channel_shift(unsigned long mask) {
  if (mask == 0) {
    return {0, 0};
  }
  const int top = 63 - std::countl_zero(static_cast<std::uint64_t>(mask));
  return {mask, top - 7};
}

// The cast to 8 bits drops whatever falls below a mask wider than 8 bits.
std::uint8_t extract(unsigned long pixel, ChannelShift c) {
  const unsigned long bits = pixel & c.mask;
  return static_cast<std::uint8_t>(c.shift >= 0 ? bits >> c.shift : bits << -c.shift);
}

// What shmat() returns on failure.
char* failed_attach() {
  return reinterpret_cast<char*>(-1);  // NOLINT(performance-no-int-to-ptr): shmat's own value
}

}  // namespace

// Rejects anything other than a 24- or 32-bit ZPixmap with a positive size. Alpha is always 255,
// whatever the source holds.
Outcome<RgbaImage> to_rgba(const XImage& image, const Visual& visual) {
  if (image.format != ZPixmap || (image.bits_per_pixel != 32 && image.bits_per_pixel != 24) ||
      image.width <= 0 || image.height <= 0) {
    return Outcome<RgbaImage>::failure("unsupported pixel format (" +
                                       std::to_string(image.bits_per_pixel) + " bits per pixel)");
  }
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(image.width);
  out.height = static_cast<std::uint32_t>(image.height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  // Images read from a pixmap come back without colour masks; the drawable's visual has them.
  const bool masked = image.red_mask != 0 || image.green_mask != 0 || image.blue_mask != 0;
  const unsigned long red_mask = masked ? image.red_mask : visual.red_mask;
  const unsigned long green_mask = masked ? image.green_mask : visual.green_mask;
  const unsigned long blue_mask = masked ? image.blue_mask : visual.blue_mask;
  const auto* src = reinterpret_cast<const std::uint8_t*>(image.data);
  std::uint8_t* dst = out.pixels.data();
  // Rows are stepped by bytes_per_line, because the server may pad rows beyond width times 4.
  const std::size_t stride = static_cast<std::size_t>(image.bytes_per_line);

  // The usual little-endian BGRX layout takes the fast path.
  if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && red_mask == 0xff0000 &&
      green_mask == 0xff00 && blue_mask == 0xff) {
    // In memory each pixel is B, G, R, X, so bytes 2, 1 and 0 become R, G and B.
    for (std::uint32_t y = 0; y < out.height; ++y) {
      const std::uint8_t* row = src + y * stride;
      for (std::uint32_t x = 0; x < out.width; ++x) {
        dst[0] = row[2];
        dst[1] = row[1];
        dst[2] = row[0];
        dst[3] = 255;
        row += 4;
        dst += 4;
      }
    }
    return Outcome<RgbaImage>::success(std::move(out));
  }

  const ChannelShift red = channel_shift(red_mask);
  const ChannelShift green = channel_shift(green_mask);
  const ChannelShift blue = channel_shift(blue_mask);
  // XGetPixel takes a non-const image. It copes with byte order and 24-bit packing, which the fast
  // path does not.
  auto* mutable_image = const_cast<XImage*>(&image);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const unsigned long pixel =
          XGetPixel(mutable_image, static_cast<int>(x), static_cast<int>(y));
      dst[0] = extract(pixel, red);
      dst[1] = extract(pixel, green);
      dst[2] = extract(pixel, blue);
      dst[3] = 255;
      dst += 4;
    }
  }
  return Outcome<RgbaImage>::success(std::move(out));
}

// XShmQueryExtension only says the server has the extension; a server on another machine can still
// refuse the attach, and grab handles that.
Grabber::Grabber(Display* display)
    : display_(display), shm_available_(XShmQueryExtension(display) != 0) {}

Grabber::~Grabber() { release_shm_image(); }

void Grabber::release_shm_image() {
  if (shm_image_ == nullptr) {
    return;
  }
  // The server detaches first, and XSync waits for that before the local mapping is removed.
  XShmDetach(display_, &segment_);
  XSync(display_, False);
  XDestroyImage(shm_image_);  // frees the XImage only; the segment is ours
  shmdt(segment_.shmaddr);
  shm_image_ = nullptr;
  // Clearing the segment and the image pointer makes a second call do nothing.
  segment_ = {};
}

bool Grabber::ensure_shm_image(Visual* visual, int depth, GrabArea area) {
  // Reuse requires the same depth, width and height; any change builds a new image and segment.
  if (shm_image_ != nullptr && shm_depth_ == depth &&
      shm_image_->width == static_cast<int>(area.width) &&
      shm_image_->height == static_cast<int>(area.height)) {
    return true;
  }
  release_shm_image();
  XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned int>(depth), ZPixmap,
                                  nullptr, &segment_, area.width, area.height);
  if (image == nullptr) {
    return false;
  }
  // The segment is sized from the row length XShmCreateImage chose, so padding is included.
  const auto size = static_cast<std::size_t>(image->bytes_per_line) * area.height;
  segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment_.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
  image->data = segment_.shmaddr;
  segment_.readOnly = False;
  bool attached = false;
  {
    // XShmAttach fails asynchronously, so only the flush in failed() reveals a refusal. The
    // short-circuit skips the attach entirely when shmat already failed.
    ErrorTrap trap(display_);
    attached = segment_.shmaddr != failed_attach() && XShmAttach(display_, &segment_) != 0 &&
               !trap.failed();
  }
  // Marked for removal now, so the segment goes away with the last detach even after a crash.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (segment_.shmaddr != failed_attach()) {
      shmdt(segment_.shmaddr);
    }
    // data is cleared so XDestroyImage does not free memory that belongs to the shared segment.
    image->data = nullptr;
    XDestroyImage(image);
    segment_ = {};
    return false;
  }
  shm_image_ = image;
  shm_depth_ = depth;
  return true;
}

Outcome<RgbaImage> Grabber::grab(Drawable drawable, Visual* visual, int depth, GrabArea area) {
  // An empty area is refused before any shared memory is set up.
  if (area.width == 0 || area.height == 0) {
    return Outcome<RgbaImage>::failure("the area is empty");
  }
  if (shm_available_ && !ensure_shm_image(visual, depth, area)) {
    shm_available_ = false;  // e.g. a server on another machine: plain reads from now on
  }
  if (shm_available_) {
    ErrorTrap trap(display_);
    // Fills the reused shared image from area.x and area.y, at the image's own width and height.
    const Bool got = XShmGetImage(display_, drawable, shm_image_, area.x, area.y, AllPlanes);
    if (trap.failed() || got == 0) {
      return Outcome<RgbaImage>::failure("XShmGetImage failed: " + trap.message());
    }
    return to_rgba(*shm_image_, *visual);
  }
  ErrorTrap trap(display_);
  XImage* image =
      XGetImage(display_, drawable, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
  if (trap.failed() || image == nullptr) {
    if (image != nullptr) {
      XDestroyImage(image);
    }
    return Outcome<RgbaImage>::failure("XGetImage failed: " + trap.message());
  }
  // to_rgba copies the pixels out, so the server's image can be destroyed straight after.
  auto result = to_rgba(*image, *visual);
  XDestroyImage(image);
  return result;
}

}  // namespace capture_platform::x11
