#pragma once

// Reads the pixels of an area of a drawable (the root window or a window's composite pixmap)
// into an RGBA image, through shared memory when the server offers it. Keeps its buffer between
// grabs, so a steady capture does not reallocate.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "capture_platform/screen_platform.hpp"

namespace capture_platform::x11 {

struct GrabArea {
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
};

class Grabber {
 public:
  explicit Grabber(Display* display);
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;
  ~Grabber();

  Outcome<RgbaImage> grab(Drawable drawable, Visual* visual, int depth, GrabArea area);

 private:
  bool ensure_shm_image(Visual* visual, int depth, GrabArea area);
  void release_shm_image();

  Display* display_;
  bool shm_available_;
  XImage* shm_image_ = nullptr;
  XShmSegmentInfo segment_{};
  int shm_depth_ = 0;
};

// Converts a 24- or 32-bit ZPixmap image of a drawable with that visual to RGBA (alpha 255).
Outcome<RgbaImage> to_rgba(const XImage& image, const Visual& visual);

}  // namespace capture_platform::x11
