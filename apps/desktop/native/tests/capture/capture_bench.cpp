// Figures of the capture path on a real session: the rate of a 1920x1080 screen captured into
// a 1280x720 box, the cost of each stage of one frame, and how long a tone takes from being
// played to its first audio frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "capture_platform/screen_platform.hpp"
#include "screen_audio/screen_audio.hpp"
#include "screen_capture/screen_capture.hpp"
#include "screen_sources/image_pipeline.hpp"
#include "screen_sources/screen_sources.hpp"
#include "test_support.hpp"

// Google Benchmark's loop variable is never read.
// NOLINTBEGIN(clang-analyzer-deadcode.DeadStores)

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string screen_id() {
  const auto list = screen_sources::list_screen_sources().json();
  for (const auto& entry : list) {
    if (entry["kind"] == "screen") {
      return entry["id"];
    }
  }
  return {};
}

capture_platform::RgbaImage grab_screen() {
  auto capturer = screen_sources::resolve_source(*capture_platform::system_screen_platform(),
                                                 screen_id(), capture_platform::CaptureUse::stream);
  if (!capturer) {
    return {};
  }
  auto image = capturer->capture();
  return image ? std::move(image.value()) : capture_platform::RgbaImage{};
}

// The whole stream as the page gets it: frames per second at the highest rate it may ask for.
void BM_StreamScreenInto1280x720(benchmark::State& state) {
  const std::string source = screen_id();
  for (auto _ : state) {
    auto channel = std::make_shared<capture_test::RecordingChannel>();
    const auto started = screen_capture::start_screen_capture({source, 1280, 720, 60, channel});
    if (started.is_error()) {
      state.SkipWithError(started.error_text().c_str());
      return;
    }
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(3s);
    const std::size_t frames = channel->count();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    screen_capture::stop_screen_capture({started.json().get<std::uint32_t>()});
    state.counters["fps"] = static_cast<double>(frames) / seconds;
    state.counters["frame_kB"] =
        frames == 0 ? 0.0
                    : static_cast<double>(
                          channel->messages().back()["jpegBase64"].get<std::string>().size()) /
                          1024.0;
  }
}
BENCHMARK(BM_StreamScreenInto1280x720)->Iterations(1)->Unit(benchmark::kSecond);

void BM_GrabScreen1920x1080(benchmark::State& state) {
  auto capturer = screen_sources::resolve_source(*capture_platform::system_screen_platform(),
                                                 screen_id(), capture_platform::CaptureUse::stream);
  if (!capturer) {
    state.SkipWithError("no screen");
    return;
  }
  for (auto _ : state) {
    auto image = capturer->capture();
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_GrabScreen1920x1080)->Unit(benchmark::kMillisecond);

void BM_Scale1920x1080To1280x720(benchmark::State& state) {
  const auto image = grab_screen();
  for (auto _ : state) {
    auto small = screen_sources::resize_triangle(image, {1280, 720});
    benchmark::DoNotOptimize(small);
  }
}
BENCHMARK(BM_Scale1920x1080To1280x720)->Unit(benchmark::kMillisecond);

void BM_JpegEncode1280x720(benchmark::State& state) {
  const auto image = screen_sources::resize_triangle(grab_screen(), {1280, 720});
  screen_sources::JpegEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = encoder.encode(image, 72);
    bytes = jpeg ? jpeg.value().size() : 0;
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_JpegEncode1280x720)->Unit(benchmark::kMillisecond);

// From starting the player to the first loud frame on the channel.
void BM_ToneToFirstAudioFrame(benchmark::State& state) {
  const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read only
  const std::string tone = capture_test::write_tone(tmp != nullptr ? tmp : "/tmp", 1.0);
  for (auto _ : state) {
    auto channel = std::make_shared<capture_test::RecordingChannel>();
    const auto id = screen_audio::start_system_audio_capture({channel}).json().get<std::uint32_t>();
    // Wait until the silent stream flows, so the set-up is not counted.
    if (!channel->wait_for([](const auto& m) { return m.size() >= 5; }, 10s)) {
      screen_audio::stop_system_audio_capture({id});
      state.SkipWithError("no audio frames");
      return;
    }
    const std::size_t before = channel->count();
    const auto t0 = Clock::now();
    capture_test::Player player(tone);
    const bool heard = channel->wait_for(
        [&](const auto& m) {
          for (std::size_t i = before; i < m.size(); ++i) {
            if (capture_test::peak_of(m[i]) > 0.05F) {
              return true;
            }
          }
          return false;
        },
        10s);
    const auto delay = Clock::now() - t0;
    screen_audio::stop_system_audio_capture({id});
    if (!heard) {
      state.SkipWithError("the tone never arrived");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(delay).count());
  }
  (void)std::remove(tone.c_str());
}
BENCHMARK(BM_ToneToFirstAudioFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
// NOLINTEND(clang-analyzer-deadcode.DeadStores)

BENCHMARK_MAIN();
