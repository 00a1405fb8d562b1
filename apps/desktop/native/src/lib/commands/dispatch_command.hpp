#pragma once

// The program's invoke handler: the 17 own commands of the page (crypto, screen sources, screen
// capture, system audio). It reads a call's arguments on the main thread, at once, and answers
// argument failures there; the body then runs on a worker lane and answers through the call's
// reply when done, so no body ever holds the window (a password hash takes seconds, a listing
// with previews captures every screen and window). Holds no state and takes no lock. Pixels of
// the screen and the computer's sound reach a page only as the user allowed (CaptureGrants).

#include <functional>

#include "commands/capture_grants.hpp"
#include "crypto/crypto_commands.hpp"
#include "screen_audio/screen_audio.hpp"
#include "screen_capture/screen_capture.hpp"
#include "screen_sources/screen_sources.hpp"
#include "shell/call.hpp"

namespace quorvin::commands {

// Where a command's body runs. A lane is one worker thread: its bodies run one at a time, in
// the order of their calls (a stop after its start), and a slow one holds only its own lane.
enum class Lane { kPwhash, kCrypto, kScreen, kAudio };

// The bodies the dispatcher calls once the arguments are read; tests put recorders in.
struct CommandBodies {
  std::function<shell::CommandResult(const crypto::PwhashArgs&)> pwhash;
  std::function<shell::CommandResult(const crypto::RandomBytesArgs&)> random_bytes;
  std::function<shell::CommandResult()> box_keypair;
  std::function<shell::CommandResult(const crypto::BoxEncryptArgs&)> box_encrypt;
  std::function<shell::CommandResult(const crypto::BoxDecryptArgs&)> box_decrypt;
  std::function<shell::CommandResult(const crypto::BoxSealArgs&)> box_seal;
  std::function<shell::CommandResult(const crypto::BoxSealOpenArgs&)> box_seal_open;
  std::function<shell::CommandResult(const crypto::SecretboxEncryptArgs&)> secretbox_encrypt;
  std::function<shell::CommandResult(const crypto::SecretboxDecryptArgs&)> secretbox_decrypt;
  std::function<shell::CommandResult()> list_screen_sources;
  std::function<shell::CommandResult()> enumerate_screen_sources;
  std::function<shell::CommandResult(const screen_sources::ThumbnailArgs&)> thumbnail;
  std::function<shell::CommandResult(const screen_sources::ThumbnailArgs&)> thumbnail_bytes;
  std::function<shell::CommandResult(screen_capture::StartScreenCaptureArgs)> start_screen_capture;
  std::function<shell::CommandResult(const screen_capture::StopScreenCaptureArgs&)>
      stop_screen_capture;
  std::function<shell::CommandResult(screen_audio::StartSystemAudioCaptureArgs)> start_audio;
  std::function<shell::CommandResult(const screen_audio::StopSystemAudioCaptureArgs&)> stop_audio;
  // What the user let each page capture (see CaptureGrants); null lets every page capture
  // anything (tests of the dispatch alone).
  CaptureGrants* grants = nullptr;
};

// The real bodies.
const CommandBodies& program_bodies();

// Runs a body on its lane and answers the reply with its result, also when the body throws.
using LaneRunner = std::function<void(Lane lane, const shell::Reply& reply,
                                      std::function<shell::CommandResult()> body)>;

// The program's lanes: a worker thread each, started on first use, never stopped. Any thread.
const LaneRunner& worker_lanes();

// True when the name is one of the 17 (the call is then answered now or later, also for bad
// arguments); false leaves it unanswered for the shell's "Command {} not found". Main thread.
bool dispatch_command(const shell::CommandCall& call);
bool dispatch_command(const shell::CommandCall& call, const CommandBodies& bodies,
                      const LaneRunner& run_on_lane);

}  // namespace quorvin::commands
