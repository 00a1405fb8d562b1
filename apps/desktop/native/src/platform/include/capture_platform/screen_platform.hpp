#pragma once

// What the screen commands need from the desktop: the monitors, the top-level windows, and a
// way to grab the pixels of either. Toolkit-free; the Linux implementation speaks X11 directly.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_platform/outcome.hpp"

namespace capture_platform {

// Rows top to bottom, 4 bytes per pixel in the order R, G, B, A.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct MonitorInfo {
  std::uint32_t id = 0;  // the platform's number for the monitor (X11: the RandR output)
  std::string name;      // empty when the platform gives none
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowInfo {
  std::uint32_t id = 0;  // the platform's number for the window (X11: the client window)
  std::string title;     // UTF-8, exactly as reported (not trimmed)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool minimised = false;
};

enum class SourceKind { monitor, window };

// A preview reads what is on screen once; a stream keeps the source set up for repeated reads
// (on X11 a window is redirected to its own pixmap, so covered parts still come through).
enum class CaptureUse { preview, stream };

// Grabs one monitor or window again and again. Keeps its own display connection and buffers.
// Used by one thread at a time (the capture worker that opened it, or a command body).
class SourceCapturer {
 public:
  SourceCapturer() = default;
  SourceCapturer(const SourceCapturer&) = delete;
  SourceCapturer& operator=(const SourceCapturer&) = delete;
  virtual ~SourceCapturer() = default;

  // The source's current image at its own pixel size; a failure when it has gone or cannot be
  // read (an unmapped window, an unplugged monitor).
  virtual Outcome<RgbaImage> capture() = 0;
};

// Any thread; every call opens what it needs and shares nothing with other calls.
class ScreenPlatform {
 public:
  ScreenPlatform() = default;
  ScreenPlatform(const ScreenPlatform&) = delete;
  ScreenPlatform& operator=(const ScreenPlatform&) = delete;
  virtual ~ScreenPlatform() = default;

  virtual Outcome<std::vector<MonitorInfo>> monitors() = 0;
  // Every top-level window the platform offers, unfiltered, in its own order.
  virtual Outcome<std::vector<WindowInfo>> windows() = 0;
  // A capturer for the monitor or window with that id; a failure when there is none.
  virtual Outcome<std::unique_ptr<SourceCapturer>> open_capturer(SourceKind kind, std::uint32_t id,
                                                                 CaptureUse use) = 0;
};

// The desktop this process runs on (X11 through $DISPLAY). Any thread.
std::shared_ptr<ScreenPlatform> system_screen_platform();

}  // namespace capture_platform
