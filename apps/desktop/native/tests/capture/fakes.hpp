#pragma once

// Stand-ins for the desktop at the platform edge: a fake screen with scripted monitors,
// windows and images, and a fake loopback device with scripted packets.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "capture_platform/audio_platform.hpp"
#include "capture_platform/screen_platform.hpp"
#include "capture_platform/thread_name.hpp"

namespace capture_test {

using capture_platform::Outcome;
using capture_platform::RgbaImage;

inline RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<std::uint8_t>(rgb >> 16);
    image.pixels[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    image.pixels[i + 2] = static_cast<std::uint8_t>(rgb);
    image.pixels[i + 3] = 255;
  }
  return image;
}

// One scripted source: each capture returns the next colour of `colours` (the last repeats),
// or `error` when set.
struct FakeSource {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> colours{0x808080};
  std::string error;
};

class FakeScreen final : public capture_platform::ScreenPlatform {
 public:
  Outcome<std::vector<capture_platform::MonitorInfo>> monitor_list =
      Outcome<std::vector<capture_platform::MonitorInfo>>::success({});
  Outcome<std::vector<capture_platform::WindowInfo>> window_list =
      Outcome<std::vector<capture_platform::WindowInfo>>::success({});
  std::map<std::uint32_t, FakeSource> sources;  // by id, monitors and windows alike
  std::atomic<int> opens_left{1 << 30};         // opens that succeed before sources "vanish"
  std::atomic<int> opens{0};
  std::atomic<int> captures{0};
  std::mutex mutex;
  std::string capture_thread_name;  // the full thread name seen by the last capture

  Outcome<std::vector<capture_platform::MonitorInfo>> monitors() override { return monitor_list; }
  Outcome<std::vector<capture_platform::WindowInfo>> windows() override { return window_list; }

  Outcome<std::unique_ptr<capture_platform::SourceCapturer>> open_capturer(
      capture_platform::SourceKind, std::uint32_t id, capture_platform::CaptureUse) override {
    using Result = Outcome<std::unique_ptr<capture_platform::SourceCapturer>>;
    ++opens;
    auto it = sources.find(id);
    if (it == sources.end() || opens_left.fetch_sub(1) <= 0) {
      return Result::failure("no such source");
    }
    return Result::success(std::make_unique<Capturer>(*this, it->second));
  }

 private:
  class Capturer final : public capture_platform::SourceCapturer {
   public:
    Capturer(FakeScreen& screen, FakeSource source) : screen_(screen), source_(std::move(source)) {}
    Outcome<RgbaImage> capture() override {
      ++screen_.captures;
      {
        std::lock_guard lock(screen_.mutex);
        screen_.capture_thread_name = capture_platform::current_thread_name();
      }
      if (!source_.error.empty()) {
        return Outcome<RgbaImage>::failure(source_.error);
      }
      const std::uint32_t colour = source_.colours[std::min(next_, source_.colours.size() - 1)];
      ++next_;
      return Outcome<RgbaImage>::success(solid_image(source_.width, source_.height, colour));
    }

   private:
    FakeScreen& screen_;
    FakeSource source_;
    std::size_t next_ = 0;
  };
};

// A device that delivers `packets` one per wait, then stays quiet; optional read failures.
struct FakeDeviceScript {
  capture_platform::DeviceFormat format;
  std::deque<std::vector<std::uint8_t>> packets;
  bool repeat_last = false;  // keep delivering the last packet forever
  std::string read_error;    // when set, every read fails with it
  std::mutex mutex;
  std::string thread_name;  // the full thread name seen by the device
  std::atomic<bool> released{false};
  std::atomic<int> failed_reads{0};  // reads answered with read_error
};

class FakeLoopback final : public capture_platform::LoopbackCapture {
 public:
  explicit FakeLoopback(std::shared_ptr<FakeDeviceScript> script) : script_(std::move(script)) {}
  ~FakeLoopback() override { script_->released = true; }

  [[nodiscard]] const capture_platform::DeviceFormat& format() const override {
    return script_->format;
  }
  bool wait(std::chrono::milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(script_->mutex);
    script_->thread_name = capture_platform::current_thread_name();
    ready_ = !script_->packets.empty();
    return ready_;
  }
  Outcome<std::uint32_t> next_packet_frames() override {
    std::lock_guard lock(script_->mutex);
    if (!ready_ || script_->packets.empty()) {
      return Outcome<std::uint32_t>::success(0);
    }
    return Outcome<std::uint32_t>::success(
        static_cast<std::uint32_t>(script_->packets.front().size() / script_->format.block_align));
  }
  Outcome<std::vector<std::uint8_t>> read_packet() override {
    std::lock_guard lock(script_->mutex);
    if (!script_->read_error.empty()) {
      ready_ = false;
      ++script_->failed_reads;
      return Outcome<std::vector<std::uint8_t>>::failure(script_->read_error);
    }
    auto packet = script_->packets.front();
    if (!(script_->repeat_last && script_->packets.size() == 1)) {
      script_->packets.pop_front();
    }
    ready_ = false;  // one packet per wait
    return Outcome<std::vector<std::uint8_t>>::success(std::move(packet));
  }

 private:
  std::shared_ptr<FakeDeviceScript> script_;
  bool ready_ = false;
};

}  // namespace capture_test
