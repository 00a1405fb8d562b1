#pragma once

// Bodies of start_system_audio_capture and stop_system_audio_capture: a worker thread per
// capture that records what the default output device plays (loopback), converts every packet
// to interleaved stereo 32-bit float at 48000 Hz and sends it as one AudioFrame
// {captureId, sampleRate: 48000, channels: 2, samplesBase64} on the page's channel.
//
// The dispatcher reads the page's JSON arguments into the records below (keys channel;
// captureId) and answers with the returned CommandResult. Argument texts, the channel-string
// text included, are the dispatcher's; ours is "failed to spawn audio thread: {err}", plus the
// workers' standard-error lines, each beginning "screen-audio {id}".
//
// Threads: the command functions run on the calling (main) thread; stop blocks it for at most
// one 100 ms wait plus one packet. Workers run on threads named "screen-audio-{id}".

#include <cstdint>

#include "capture_platform/audio_platform.hpp"
#include "shell/channel.hpp"
#include "shell/command.hpp"

namespace screen_audio {

struct StartSystemAudioCaptureArgs {
  shell::StreamChannelPtr channel;
};

struct StopSystemAudioCaptureArgs {
  std::uint32_t capture_id = 0;
};

// Answers the new capture id (a JSON number); frames may reach the page before the reply.
shell::CommandResult start_system_audio_capture(StartSystemAudioCaptureArgs args);
// Removes the capture, sets its stop flag and joins its thread; null, also for an unknown id.
shell::CommandResult stop_system_audio_capture(const StopSystemAudioCaptureArgs& args);

// The same start over a given device opener (tests use a fake device).
shell::CommandResult start_system_audio_capture(capture_platform::LoopbackOpener opener,
                                                StartSystemAudioCaptureArgs args);

// For the program's exit: stops and joins every running audio capture. Main thread.
std::size_t stop_all_audio_captures();

}  // namespace screen_audio
