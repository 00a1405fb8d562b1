#include "screen_capture/screen_capture.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <system_error>
#include <thread>

#include "capture_platform/base64.hpp"
#include "capture_platform/capture_registry.hpp"
#include "capture_platform/stderr_line.hpp"
#include "capture_platform/thread_name.hpp"
#include "screen_sources/image_pipeline.hpp"
#include "screen_sources/screen_sources.hpp"

namespace screen_capture {
namespace {

using capture_platform::CaptureHandle;
using capture_platform::CaptureRegistry;
using capture_platform::CaptureUse;
using capture_platform::ScreenPlatform;
using capture_platform::StopFlag;
using Clock = std::chrono::steady_clock;

constexpr int kJpegQuality = 72;
constexpr std::chrono::milliseconds kPagePoll{2};

CaptureRegistry& capture_registry() {
  return capture_platform::process_registry(capture_platform::CaptureKind::screen);
}

std::atomic<std::uint32_t> next_capture_id{1};

struct Worker {
  std::shared_ptr<ScreenPlatform> platform;
  std::string source_id;
  CaptureSettings settings;
  std::uint32_t id = 0;
  StopFlag stop;
  shell::StreamChannelPtr channel;
  shell::FrameOutletPtr outlet;  // frames go here instead of on the channel
};

// Whether the page still has the last frame to take on the channel. An outlet keeps its own
// few frames and lets the oldest go, so frames go to it at their pace.
bool page_behind(const Worker& worker) {
  if (worker.outlet) return false;
  return worker.channel && worker.channel->waiting_bytes() > 0;
}

// Hands the page the frame; false once it has gone.
bool deliver(const Worker& worker, screen_sources::Size size, double captured_ms,
             const shell::Bytes& jpeg) {
  if (worker.outlet) {
    return worker.outlet->offer(fetched_frame(size.width, size.height, captured_ms, jpeg));
  }
  const shell::Json frame{
      {"captureId", worker.id},
      {"width", size.width},
      {"height", size.height},
      {"jpegBase64", capture_platform::base64_encode(jpeg)},
  };
  return worker.channel && worker.channel->send(frame);
}

void print_line(std::uint32_t id, const std::string& text) {
  capture_platform::print_stderr_line("screen-capture " + std::to_string(id) + ": " + text);
}

void screen_capture_loop(Worker worker) {  // NOLINT(performance-unnecessary-value-param): owns it
  capture_platform::name_current_thread("screen-capture-", "scrcap-", worker.id);
  const std::chrono::nanoseconds interval(1'000'000'000LL / worker.settings.fps);
  auto source =
      screen_sources::resolve_source(*worker.platform, worker.source_id, CaptureUse::stream);
  if (!source) {
    print_line(worker.id, "source vanished before capture started");
    return;
  }
  screen_sources::JpegEncoder encoder;
  const screen_sources::Size box{worker.settings.max_width, worker.settings.max_height};
  while (!worker.stop->load()) {
    // A frame the page has not taken yet would make the next one wait behind it: every frame
    // queued on the way adds its whole time to the share's delay (and to the sound's, which
    // shares the way). So the next image is taken only once the page has the last one.
    if (page_behind(worker)) {
      std::this_thread::sleep_for(kPagePoll);
      continue;
    }
    const auto t0 = Clock::now();
    const double captured_ms = std::chrono::duration<double, std::milli>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    auto image = source->capture();
    if (!image) {
      // A closed window cannot be read again; ending here drops the channel, which the page
      // takes as the end of the share. A source that still exists (a minimised window) is
      // tried again.
      if (!screen_sources::resolve_source(*worker.platform, worker.source_id,
                                          CaptureUse::preview)) {
        print_line(worker.id, "source closed: " + image.error());
        return;
      }
      print_line(worker.id, "capture failed: " + image.error());
      std::this_thread::sleep_for(interval);
      continue;
    }
    const screen_sources::Size own{image.value().width, image.value().height};
    const screen_sources::Size fitted = screen_sources::fit_into(own, box);
    auto jpeg =
        fitted == own
            ? encoder.encode(image.value(), kJpegQuality)
            : encoder.encode(screen_sources::resize_triangle(image.value(), fitted), kJpegQuality);
    if (!jpeg) {
      print_line(worker.id, "encode failed: " + jpeg.error());
      std::this_thread::sleep_for(interval);
      continue;
    }
    if (!deliver(worker, fitted, captured_ms, jpeg.value())) {
      return;  // the page has gone; the entry stays until it is stopped
    }
    const auto elapsed = Clock::now() - t0;
    std::this_thread::sleep_for(elapsed < interval ? interval - elapsed
                                                   : std::chrono::nanoseconds(1'000'000));
  }
}

}  // namespace

CaptureSettings clamp_settings(std::uint32_t max_width, std::uint32_t max_height,
                               std::uint32_t fps) {
  return {std::clamp(max_width, 320U, 3840U), std::clamp(max_height, 180U, 2160U),
          std::clamp(fps, 5U, 60U)};
}

shell::Bytes fetched_frame(std::uint32_t width, std::uint32_t height, double captured_ms,
                           const shell::Bytes& jpeg) {
  shell::Bytes out(kFrameHeadBytes + jpeg.size());
  const auto put = [&out](std::size_t at, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
      out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFU);
    }
  };
  put(0, width, 4);
  put(4, height, 4);
  put(8, std::bit_cast<std::uint64_t>(captured_ms), 8);
  std::copy(jpeg.begin(), jpeg.end(), out.begin() + kFrameHeadBytes);
  return out;
}

shell::CommandResult start_screen_capture(std::shared_ptr<ScreenPlatform> platform,
                                          StartScreenCaptureArgs args) {
  const CaptureSettings settings = clamp_settings(args.max_width, args.max_height, args.fps);
  if (!screen_sources::resolve_source(*platform, args.source_id, CaptureUse::preview)) {
    return shell::CommandResult::error("screen source " + args.source_id + " not found");
  }
  shell::FrameOutletPtr outlet;
  if (args.fetch_frames) {
    outlet = args.channel ? args.channel->open_frame_outlet() : nullptr;
    if (!outlet) return shell::CommandResult::error("the page cannot fetch frames");
  }
  const std::uint32_t id = next_capture_id.fetch_add(1);
  // Where to fetch from reaches the page before the capture's id and its first frame.
  if (outlet && !args.channel->send({{"captureId", id}, {"frames", outlet->path()}})) {
    return shell::CommandResult::error("the page cannot fetch frames");
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  CaptureHandle handle{stop, {}};
  try {
    handle.thread = std::thread(screen_capture_loop,
                                Worker{std::move(platform), std::move(args.source_id), settings, id,
                                       stop, std::move(args.channel), std::move(outlet)});
  } catch (const std::system_error& error) {
    return shell::CommandResult::error(std::string("failed to spawn capture thread: ") +
                                       error.code().message());
  }
  capture_registry().insert(id, std::move(handle));
  return shell::CommandResult::ok(id);
}

shell::CommandResult start_screen_capture(StartScreenCaptureArgs args) {
  return start_screen_capture(capture_platform::system_screen_platform(), std::move(args));
}

shell::CommandResult stop_screen_capture(const StopScreenCaptureArgs& args) {
  capture_platform::stop_capture(capture_registry(), args.capture_id);
  return shell::CommandResult::ok(nullptr);
}

std::size_t stop_all_screen_captures() {
  return capture_platform::stop_all_captures(capture_registry());
}

}  // namespace screen_capture
