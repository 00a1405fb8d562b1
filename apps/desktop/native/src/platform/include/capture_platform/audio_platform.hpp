#pragma once

// What the system-audio command needs from the desktop: a loopback recording of the default
// output device, delivered packet by packet in the device's own format. Toolkit-free; the Linux
// implementation reads the default sink's monitor source through libpulse.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_platform/outcome.hpp"

namespace capture_platform {

enum class SampleType { integer, floating };

// The format packets arrive in, fixed for the capture's life.
struct DeviceFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t container_bits = 0;  // bits per sample slot
  std::uint32_t block_align = 0;     // bytes per frame
  SampleType sample_type = SampleType::integer;
};

// One open loopback recording. Used only by the thread that opened it.
class LoopbackCapture {
 public:
  LoopbackCapture() = default;
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;
  virtual ~LoopbackCapture() = default;  // stops the stream and releases the device

  [[nodiscard]] virtual const DeviceFormat& format() const = 0;
  // Waits up to `timeout` for the device to signal data; false on a time-out.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Frames in the next packet; 0 when none is ready.
  virtual Outcome<std::uint32_t> next_packet_frames() = 0;
  // The next packet's bytes (frames × block_align), consumed from the device.
  virtual Outcome<std::vector<std::uint8_t>> read_packet() = 0;
};

// Why opening failed: the set-up step's name and the platform's text.
struct LoopbackSetupFailure {
  std::string step;
  std::string error;
};

struct LoopbackOpenResult {
  std::unique_ptr<LoopbackCapture> capture;  // null on failure
  LoopbackSetupFailure failure;
};

// Opens a loopback recording of whatever the default output device plays, bound to the device
// that is the default now. Any thread; the result belongs to the calling thread.
LoopbackOpenResult open_default_output_loopback();

using LoopbackOpener = std::function<LoopbackOpenResult()>;

}  // namespace capture_platform
