/*
 * Runs one worker thread per loopback audio capture and registers it under a numeric id in the
 * process's audio registry, so stop and stop-all can find it. Each worker opens its device, waits
 * up to 100 ms for packets, converts every ready packet and sends non-empty results as audio
 * frames on the page's channel. The worker and registry share a stop flag: stop sets it, the
 * worker checks it after each wait and each packet, and the worker sets it itself when a send
 * fails.
 */
#include "screen_audio/screen_audio.hpp"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "capture_platform/capture_registry.hpp"
#include "capture_platform/stderr_line.hpp"
#include "capture_platform/thread_name.hpp"
#include "screen_audio/audio_conversion.hpp"

namespace screen_audio {
namespace {

using capture_platform::CaptureHandle;
using capture_platform::CaptureRegistry;
using capture_platform::StopFlag;

// Caps how long a worker waits for a packet before it checks the stop flag again.
constexpr std::chrono::milliseconds kWaitTimeout(100);

CaptureRegistry& audio_capture_registry() {
  return capture_platform::process_registry(capture_platform::CaptureKind::audio);
}

// Ids start at 1 and are not reused; fetch_add keeps concurrent starts distinct.
std::atomic<std::uint32_t> next_audio_capture_id{1};

// Moved into the thread, so the opener and channel live exactly as long as the worker.
struct Worker {
  capture_platform::LoopbackOpener opener;
  std::uint32_t id = 0;
  StopFlag stop;
  shell::StreamChannelPtr channel;
};

void print_line(std::uint32_t id, const std::string& step, const std::string& error) {
  capture_platform::print_stderr_line("screen-audio " + std::to_string(id) + ": " + step + ": " +
                                      error);
}

// Sends every packet that is ready; false once the capture must end.
bool drain_packets(const Worker& worker, capture_platform::LoopbackCapture& device) {
  // Device errors are logged and end only this drain, not the capture; the outer loop waits and
  // tries again. Zero frames means nothing more is ready.
  while (true) {
    auto frames = device.next_packet_frames();
    if (!frames) {
      print_line(worker.id, "get_next_nbr_frames", frames.error());
      return true;
    }
    if (frames.value() == 0) {
      return true;
    }
    auto packet = device.read_packet();
    if (!packet) {
      print_line(worker.id, "read_from_device", packet.error());
      return true;
    }
    const std::vector<float> stereo = convert_packet(packet.value(), device.format());
    // An empty conversion sends nothing; a missing channel or failed send ends the capture.
    if (!stereo.empty() &&
        (!worker.channel || !worker.channel->send(make_audio_frame(worker.id, stereo)))) {
      worker.stop->store(true);  // the page has gone
      return false;
    }
    // Checking after each packet lets a stop take effect within one packet even while packets keep
    // arriving.
    if (worker.stop->load()) {
      return false;
    }
  }
}

void system_audio_loop(Worker worker) {  // NOLINT(performance-unnecessary-value-param): owns it
  capture_platform::name_current_thread("screen-audio-", "scraud-", worker.id);
  // The device opens on the worker thread, so a failure here is only logged; the start command has
  // already answered with the id.
  auto opened = worker.opener();
  if (!opened.capture) {
    print_line(worker.id, opened.failure.step, opened.failure.error);
    return;
  }
  while (!worker.stop->load()) {
    // A timed-out wait loops back to recheck the stop flag.
    if (!opened.capture->wait(kWaitTimeout)) {
      continue;
    }
    if (worker.stop->load() || !drain_packets(worker, *opened.capture)) {
      break;
    }
  }
  // The device is stopped and released here, then the channel, which ends the page's stream.
}

}  // namespace

shell::CommandResult start_system_audio_capture(capture_platform::LoopbackOpener opener,
                                                StartSystemAudioCaptureArgs args) {
  const std::uint32_t id = next_audio_capture_id.fetch_add(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The thread is filled in below; if spawning throws, nothing is registered, though the id is
  // still consumed.
  CaptureHandle handle{stop, {}};
  try {
    handle.thread = std::thread(system_audio_loop,
                                Worker{std::move(opener), id, stop, std::move(args.channel)});
  } catch (const std::system_error& error) {
    return shell::CommandResult::error(std::string("failed to spawn audio thread: ") +
                                       error.code().message());
  }
  // Registered only after the thread runs, so the worker may send frames before the reply carries
  // its id.
  audio_capture_registry().insert(id, std::move(handle));
  return shell::CommandResult::ok(id);
}

shell::CommandResult start_system_audio_capture(StartSystemAudioCaptureArgs args) {
  return start_system_audio_capture(capture_platform::open_default_output_loopback,
                                    std::move(args));
}

shell::CommandResult stop_system_audio_capture(const StopSystemAudioCaptureArgs& args) {
  // Answers null whether or not the id was running.
  capture_platform::stop_capture(audio_capture_registry(), args.capture_id);
  return shell::CommandResult::ok(nullptr);
}

std::size_t stop_all_audio_captures() {
  return capture_platform::stop_all_captures(audio_capture_registry());
}

}  // namespace screen_audio
