#pragma once

// The program's invoke handler: the 17 own commands of the page (crypto, screen sources, screen
// capture, system audio). Main thread; holds no state and takes no lock. Bodies run to
// completion on the calling thread, so a long one (crypto_pwhash) holds the window meanwhile.

#include <functional>

#include "shell/call.hpp"

#if QUORVIN_HAVE_CRYPTO
#include "crypto/crypto_commands.hpp"
#endif
#if QUORVIN_HAVE_SCREEN_SOURCES
#include "screen_sources/screen_sources.hpp"
#endif
#if QUORVIN_HAVE_SCREEN_CAPTURE
#include "screen_capture/screen_capture.hpp"
#endif
#if QUORVIN_HAVE_SCREEN_AUDIO
#include "screen_audio/screen_audio.hpp"
#endif

namespace quorvin::commands {

// The answer of a family whose bodies this build leaves out.
inline constexpr const char* kNotAvailable = "not available in this build";

// The bodies the dispatcher calls once the arguments are read; tests put recorders in.
struct CommandBodies {
#if QUORVIN_HAVE_CRYPTO
  std::function<shell::CommandResult(const crypto::PwhashArgs&)> pwhash;
  std::function<shell::CommandResult(const crypto::RandomBytesArgs&)> random_bytes;
  std::function<shell::CommandResult()> box_keypair;
  std::function<shell::CommandResult(const crypto::BoxEncryptArgs&)> box_encrypt;
  std::function<shell::CommandResult(const crypto::BoxDecryptArgs&)> box_decrypt;
  std::function<shell::CommandResult(const crypto::BoxSealArgs&)> box_seal;
  std::function<shell::CommandResult(const crypto::BoxSealOpenArgs&)> box_seal_open;
  std::function<shell::CommandResult(const crypto::SecretboxEncryptArgs&)> secretbox_encrypt;
  std::function<shell::CommandResult(const crypto::SecretboxDecryptArgs&)> secretbox_decrypt;
#endif
#if QUORVIN_HAVE_SCREEN_SOURCES
  std::function<shell::CommandResult()> list_screen_sources;
  std::function<shell::CommandResult()> enumerate_screen_sources;
  std::function<shell::CommandResult(const screen_sources::ThumbnailArgs&)> thumbnail;
  std::function<shell::CommandResult(const screen_sources::ThumbnailArgs&)> thumbnail_bytes;
#endif
#if QUORVIN_HAVE_SCREEN_CAPTURE
  std::function<shell::CommandResult(screen_capture::StartScreenCaptureArgs)> start_screen_capture;
  std::function<shell::CommandResult(const screen_capture::StopScreenCaptureArgs&)>
      stop_screen_capture;
#endif
#if QUORVIN_HAVE_SCREEN_AUDIO
  std::function<shell::CommandResult(screen_audio::StartSystemAudioCaptureArgs)> start_audio;
  std::function<shell::CommandResult(const screen_audio::StopSystemAudioCaptureArgs&)> stop_audio;
#endif
};

// The real bodies.
const CommandBodies& program_bodies();

// True when the name is one of the 17 (the call is then answered, also for bad arguments);
// false leaves it unanswered for the shell's "Command {} not found". Main thread.
bool dispatch_command(const shell::CommandCall& call);
bool dispatch_command(const shell::CommandCall& call, const CommandBodies& bodies);

}  // namespace quorvin::commands
