#pragma once

// Bodies of start_screen_capture and stop_screen_capture: a worker thread per capture that
// grabs one monitor or window at a steady rate, scales it into the requested box, encodes a
// JPEG (quality 72) and sends one CaptureFrame {captureId, width, height, jpegBase64} per image
// on the page's channel. A worker whose source has gone (a closed window, an unplugged monitor)
// ends and releases the channel, so the page sees the capture end as if it were stopped; a
// source that is there but cannot be read (a minimised window) is tried again. A new image is
// taken only once the page has taken the last frame, so a slow page gets fewer, fresh frames
// rather than a growing queue of old ones.
//
// With fetchFrames, the frames go beside the channel instead, through a frame outlet of the
// shell (shell/frame_outlet.hpp) that the page fetches from, on any of its threads, as raw bytes:
// the channel's one message {captureId, frames} names the outlet's path, and each fetch answers one
// frame (see fetched_frame below). Frames then keep their pace: the outlet keeps a few for the
// page and lets the oldest go. The channel still ends when the capture does.
//
// The dispatcher reads the page's JSON arguments into the records below (keys sourceId,
// maxWidth, maxHeight, fps, channel, the optional fetchFrames; captureId) and answers with the
// returned CommandResult.
// Argument texts are the dispatcher's; ours are "screen source {sourceId} not found" and
// "failed to spawn capture thread: {err}" and "the page cannot fetch frames", plus the workers'
// standard-error lines, each beginning "screen-capture {id}".
//
// Threads: the command functions run on the calling (main) thread; stop blocks it while the
// worker finishes its current cycle. Workers run on threads named "screen-capture-{id}" and
// send on the channel from there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture_platform/screen_platform.hpp"
#include "shell/channel.hpp"
#include "shell/command.hpp"
#include "shell/frame_outlet.hpp"

namespace screen_capture {

struct StartScreenCaptureArgs {
  std::string source_id;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint32_t fps = 0;
  shell::StreamChannelPtr channel;
  bool fetch_frames = false;
};

struct StopScreenCaptureArgs {
  std::uint32_t capture_id = 0;
};

// Answers the new capture id (a JSON number) once the worker runs.
shell::CommandResult start_screen_capture(StartScreenCaptureArgs args);
// Removes the capture, sets its stop flag and joins its thread; null, also for an unknown id.
shell::CommandResult stop_screen_capture(const StopScreenCaptureArgs& args);

// The same start over a given platform (tests use a fake desktop).
shell::CommandResult start_screen_capture(
    std::shared_ptr<capture_platform::ScreenPlatform> platform, StartScreenCaptureArgs args);

// For the program's exit: stops and joins every running screen capture, so that no worker
// outlives the web view it sends to. Main thread. Returns how many were stopped.
std::size_t stop_all_screen_captures();

// A frame as the page fetches it: a head of kFrameHeadBytes, little-endian (width u32, height
// u32, the capture's wall-clock time as f64 milliseconds since 1970), then the JPEG.
inline constexpr std::size_t kFrameHeadBytes = 16;

// --- Exposed for tests ---

struct CaptureSettings {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint32_t fps = 0;
};
// fps into 5..60, maxWidth into 320..3840, maxHeight into 180..2160.
CaptureSettings clamp_settings(std::uint32_t max_width, std::uint32_t max_height,
                               std::uint32_t fps);
// The fetched frame of a JPEG: its head, then the JPEG.
shell::Bytes fetched_frame(std::uint32_t width, std::uint32_t height, double captured_ms,
                           const shell::Bytes& jpeg);

}  // namespace screen_capture
