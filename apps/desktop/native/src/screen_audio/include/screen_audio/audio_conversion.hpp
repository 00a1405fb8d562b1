#pragma once

// Turning one device packet into the page's format: interleaved stereo 32-bit float at
// 48000 Hz. Pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "capture_platform/audio_platform.hpp"
#include "shell/command.hpp"

namespace screen_audio {

inline constexpr std::uint32_t kOutputRate = 48000;
inline constexpr std::uint16_t kOutputChannels = 2;

// Samples as floats (16/32-bit integer or 32-bit float; silence of the right length for any
// other container), reduced to the first two channels (mono doubled), then resampled linearly
// to 48000 Hz on its own. Empty when the packet gives nothing to send.
std::vector<float> convert_packet(std::span<const std::uint8_t> bytes,
                                  const capture_platform::DeviceFormat& format);

// The AudioFrame message for converted samples.
shell::Json make_audio_frame(std::uint32_t capture_id, const std::vector<float>& stereo);

}  // namespace screen_audio
