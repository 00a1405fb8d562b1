/*
 * Converts one captured audio packet into interleaved stereo floats at kOutputRate and wraps it
 * for the shell. convert_packet decodes the bytes by the device's sample type and width, keeps or
 * duplicates channels to reach two, and resamples when the device rate differs. Each packet is
 * handled on its own, so nothing is kept between calls. make_audio_frame sends the float bytes as
 * base64 together with the output rate and channel count.
 */
#include "screen_audio/audio_conversion.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "capture_platform/base64.hpp"

namespace screen_audio {
namespace {

using capture_platform::DeviceFormat;
using capture_platform::SampleType;

// memcpy reads values from unaligned bytes; the assert limits builds to little-endian hosts, where
// the bytes need no swapping.
template <typename T>
T read_le(const std::uint8_t* p) {
  static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

std::vector<float> decode_samples(std::span<const std::uint8_t> bytes, const DeviceFormat& format) {
  std::vector<float> samples;
  const std::uint16_t bits = format.container_bits;
  if (format.sample_type == SampleType::integer && bits == 16) {
    // With a divisor of 32767, -32768 maps a little below -1.0.
    const float scale = 1.0F / 32767.0F;
    // A trailing odd byte is ignored, because the count rounds down.
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<float>(read_le<std::int16_t>(bytes.data() + i * 2)) * scale;
    }
  } else if (format.sample_type == SampleType::integer && bits == 32) {
    const float scale = 1.0F / 2147483648.0F;
    samples.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<float>(read_le<std::int32_t>(bytes.data() + i * 4)) * scale;
    }
  } else if (format.sample_type == SampleType::floating && bits == 32) {
    samples.resize(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  } else {
    // A layout we do not read: silence of the packet's length.
    const std::size_t frame_bytes = static_cast<std::size_t>(bits / 8) * format.channels;
    if (frame_bytes != 0) {
      samples.assign(bytes.size() / frame_bytes * format.channels, 0.0F);
    }
  }
  return samples;
}

// Two channels pass through unchanged, and mono is duplicated into both sides. Wider layouts keep
// only their first two channels, and a trailing partial frame is dropped.
std::vector<float> to_stereo(std::vector<float> samples, std::uint16_t channels) {
  if (channels == 2) {
    return samples;
  }
  std::vector<float> stereo;
  if (channels == 1) {
    stereo.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      stereo[2 * i] = samples[i];
      stereo[2 * i + 1] = samples[i];
    }
    return stereo;
  }
  const std::size_t frames = samples.size() / channels;
  stereo.resize(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    stereo[2 * f] = samples[f * channels];
    stereo[2 * f + 1] = samples[f * channels + 1];
  }
  return stereo;
}

// Linear interpolation of one packet on its own; nothing carries over between packets.
std::vector<float> resample(const std::vector<float>& stereo, std::uint32_t rate) {
  const std::size_t frames = stereo.size() / 2;
  const double q = static_cast<double>(kOutputRate) / static_cast<double>(rate);
  const auto out_frames = static_cast<std::size_t>(std::floor(static_cast<double>(frames) * q));
  std::vector<float> out(out_frames * 2);
  for (std::size_t j = 0; j < out_frames; ++j) {
    const double pos = static_cast<double>(j) / q;
    const double i0 = std::floor(pos);
    const auto frac = static_cast<float>(pos - i0);
    const auto base = static_cast<std::size_t>(i0);
    const std::size_t i = std::min(base, frames - 1);
    const std::size_t k = std::min(base + 1, frames - 1);
    for (std::size_t c = 0; c < 2; ++c) {
      const float a = stereo[2 * i + c];
      const float b = stereo[2 * k + c];
      out[2 * j + c] = (b - a) * frac + a;
    }
  }
  return out;
}

}  // namespace

std::vector<float> convert_packet(std::span<const std::uint8_t> bytes, const DeviceFormat& format) {
  // Zero channels or a zero rate return nothing, which also keeps the divisions in to_stereo and
  // resample away from zero.
  if (format.channels == 0 || format.sample_rate == 0) {
    return {};
  }
  std::vector<float> samples = decode_samples(bytes, format);
  if (samples.empty()) {
    return {};
  }
  std::vector<float> stereo = to_stereo(std::move(samples), format.channels);
  // At the output rate the data is already in its final form.
  if (stereo.empty() || format.sample_rate == kOutputRate) {
    return stereo;
  }
  return resample(stereo, format.sample_rate);
}

shell::Json make_audio_frame(std::uint32_t capture_id, const std::vector<float>& stereo) {
  // Floats are already little-endian on the hosts we build for (checked in read_le).
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stereo.data());
  // The base64 payload is the floats' raw bytes, 4 bytes per sample, left and right interleaved.
  return shell::Json{
      {"captureId", capture_id},
      {"sampleRate", kOutputRate},
      {"channels", kOutputChannels},
      {"samplesBase64", capture_platform::base64_encode(bytes, stereo.size() * sizeof(float))},
  };
}

}  // namespace screen_audio
