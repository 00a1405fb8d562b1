#include "commands/dispatch_command.hpp"

#include <array>
#include <string_view>

#include "commands/command_args.hpp"

namespace quorvin::commands {

namespace {

using shell::CommandResult;

// Reads the arguments and runs the body; gives the answer.
using Runner = CommandResult (*)(const ArgReader& args, const CommandBodies& bodies);

struct Command {
  std::string_view name;
  Runner run;
};

#define READ(expr)                                                          \
  do {                                                                      \
    if (auto read_error = (expr)) return CommandResult::error(*read_error); \
  } while (false)

[[maybe_unused]] CommandResult not_available(const ArgReader& /*args*/,
                                             const CommandBodies& /*bodies*/) {
  return CommandResult::error(kNotAvailable);
}

#if QUORVIN_HAVE_CRYPTO
CommandResult run_pwhash(const ArgReader& args, const CommandBodies& bodies) {
  const shell::Json* value = nullptr;
  READ(args.read_value("args", value));
  auto parsed = crypto::pwhash_args_from_json(*value);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    return CommandResult::error(args.invalid_args("args", *message));
  }
  return bodies.pwhash(std::get<crypto::PwhashArgs>(parsed));
}

CommandResult run_box_seal(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxSealArgs a;
  READ(args.read_string("plaintextB64", a.plaintext_b64));
  READ(args.read_string("recipientPkB64", a.recipient_pk_b64));
  return bodies.box_seal(a);
}

CommandResult run_box_keypair(const ArgReader& /*args*/, const CommandBodies& bodies) {
  return bodies.box_keypair();
}

CommandResult run_box_encrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxEncryptArgs a;
  READ(args.read_string("plaintextB64", a.plaintext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("recipientPkB64", a.recipient_pk_b64));
  READ(args.read_string("senderSkB64", a.sender_sk_b64));
  return bodies.box_encrypt(a);
}

CommandResult run_box_decrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxDecryptArgs a;
  READ(args.read_string("ciphertextB64", a.ciphertext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("senderPkB64", a.sender_pk_b64));
  READ(args.read_string("recipientSkB64", a.recipient_sk_b64));
  return bodies.box_decrypt(a);
}

CommandResult run_random_bytes(const ArgReader& args, const CommandBodies& bodies) {
  crypto::RandomBytesArgs a;
  READ(args.read_usize("len", a.len));
  return bodies.random_bytes(a);
}

CommandResult run_box_seal_open(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxSealOpenArgs a;
  READ(args.read_string("ciphertextB64", a.ciphertext_b64));
  READ(args.read_string("recipientPkB64", a.recipient_pk_b64));
  READ(args.read_string("recipientSkB64", a.recipient_sk_b64));
  return bodies.box_seal_open(a);
}

CommandResult run_secretbox_encrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::SecretboxEncryptArgs a;
  READ(args.read_string("plaintextB64", a.plaintext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("keyB64", a.key_b64));
  return bodies.secretbox_encrypt(a);
}

CommandResult run_secretbox_decrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::SecretboxDecryptArgs a;
  READ(args.read_string("ciphertextB64", a.ciphertext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("keyB64", a.key_b64));
  return bodies.secretbox_decrypt(a);
}
#else
constexpr Runner run_pwhash = not_available;
constexpr Runner run_box_seal = not_available;
constexpr Runner run_box_keypair = not_available;
constexpr Runner run_box_encrypt = not_available;
constexpr Runner run_box_decrypt = not_available;
constexpr Runner run_random_bytes = not_available;
constexpr Runner run_box_seal_open = not_available;
constexpr Runner run_secretbox_encrypt = not_available;
constexpr Runner run_secretbox_decrypt = not_available;
#endif

#if QUORVIN_HAVE_SCREEN_SOURCES
CommandResult run_list_sources(const ArgReader& /*args*/, const CommandBodies& bodies) {
  return bodies.list_screen_sources();
}

CommandResult run_enumerate_sources(const ArgReader& /*args*/, const CommandBodies& bodies) {
  return bodies.enumerate_screen_sources();
}

CommandResult run_thumbnail(const ArgReader& args, const CommandBodies& bodies) {
  screen_sources::ThumbnailArgs a;
  READ(args.read_string("sourceId", a.source_id));
  return bodies.thumbnail(a);
}

CommandResult run_thumbnail_bytes(const ArgReader& args, const CommandBodies& bodies) {
  screen_sources::ThumbnailArgs a;
  READ(args.read_string("sourceId", a.source_id));
  return bodies.thumbnail_bytes(a);
}
#else
constexpr Runner run_list_sources = not_available;
constexpr Runner run_enumerate_sources = not_available;
constexpr Runner run_thumbnail = not_available;
constexpr Runner run_thumbnail_bytes = not_available;
#endif

#if QUORVIN_HAVE_SCREEN_CAPTURE
CommandResult run_start_capture(const ArgReader& args, const CommandBodies& bodies) {
  screen_capture::StartScreenCaptureArgs a;
  READ(args.read_string("sourceId", a.source_id));
  READ(args.read_u32("maxWidth", a.max_width));
  READ(args.read_u32("maxHeight", a.max_height));
  READ(args.read_u32("fps", a.fps));
  READ(args.read_channel("channel", a.channel));
  return bodies.start_screen_capture(std::move(a));
}

CommandResult run_stop_capture(const ArgReader& args, const CommandBodies& bodies) {
  screen_capture::StopScreenCaptureArgs a;
  READ(args.read_u32("captureId", a.capture_id));
  return bodies.stop_screen_capture(a);
}
#else
constexpr Runner run_start_capture = not_available;
constexpr Runner run_stop_capture = not_available;
#endif

#if QUORVIN_HAVE_SCREEN_AUDIO
CommandResult run_start_audio(const ArgReader& args, const CommandBodies& bodies) {
  screen_audio::StartSystemAudioCaptureArgs a;
  READ(args.read_channel("channel", a.channel));
  return bodies.start_audio(std::move(a));
}

CommandResult run_stop_audio(const ArgReader& args, const CommandBodies& bodies) {
  screen_audio::StopSystemAudioCaptureArgs a;
  READ(args.read_u32("captureId", a.capture_id));
  return bodies.stop_audio(a);
}
#else
constexpr Runner run_start_audio = not_available;
constexpr Runner run_stop_audio = not_available;
#endif

#undef READ

constexpr std::size_t kShortest = 13;
constexpr std::size_t kLongest = 37;

constexpr std::array<Command, 17> kCommands = {{
    {"crypto_pwhash", run_pwhash},
    {"crypto_box_seal", run_box_seal},
    {"crypto_box_keypair", run_box_keypair},
    {"crypto_box_encrypt", run_box_encrypt},
    {"crypto_box_decrypt", run_box_decrypt},
    {"crypto_random_bytes", run_random_bytes},
    {"list_screen_sources", run_list_sources},
    {"stop_screen_capture", run_stop_capture},
    {"crypto_box_seal_open", run_box_seal_open},
    {"start_screen_capture", run_start_capture},
    {"crypto_secretbox_encrypt", run_secretbox_encrypt},
    {"crypto_secretbox_decrypt", run_secretbox_decrypt},
    {"enumerate_screen_sources", run_enumerate_sources},
    {"stop_system_audio_capture", run_stop_audio},
    {"start_system_audio_capture", run_start_audio},
    {"capture_screen_source_thumbnail", run_thumbnail},
    {"capture_screen_source_thumbnail_bytes", run_thumbnail_bytes},
}};

}  // namespace

const CommandBodies& program_bodies() {
  static const CommandBodies kBodies = [] {
    CommandBodies b;
#if QUORVIN_HAVE_CRYPTO
    b.pwhash = crypto::pwhash;
    b.random_bytes = crypto::random_bytes;
    b.box_keypair = crypto::box_keypair;
    b.box_encrypt = crypto::box_encrypt;
    b.box_decrypt = crypto::box_decrypt;
    b.box_seal = crypto::box_seal;
    b.box_seal_open = crypto::box_seal_open;
    b.secretbox_encrypt = crypto::secretbox_encrypt;
    b.secretbox_decrypt = crypto::secretbox_decrypt;
#endif
#if QUORVIN_HAVE_SCREEN_SOURCES
    b.list_screen_sources = [] { return screen_sources::list_screen_sources(); };
    b.enumerate_screen_sources = [] { return screen_sources::enumerate_screen_sources(); };
    b.thumbnail = [](const screen_sources::ThumbnailArgs& a) {
      return screen_sources::capture_screen_source_thumbnail(a);
    };
    b.thumbnail_bytes = [](const screen_sources::ThumbnailArgs& a) {
      return screen_sources::capture_screen_source_thumbnail_bytes(a);
    };
#endif
#if QUORVIN_HAVE_SCREEN_CAPTURE
    b.start_screen_capture = [](screen_capture::StartScreenCaptureArgs a) {
      return screen_capture::start_screen_capture(std::move(a));
    };
    b.stop_screen_capture = [](const screen_capture::StopScreenCaptureArgs& a) {
      return screen_capture::stop_screen_capture(a);
    };
#endif
#if QUORVIN_HAVE_SCREEN_AUDIO
    b.start_audio = [](screen_audio::StartSystemAudioCaptureArgs a) {
      return screen_audio::start_system_audio_capture(std::move(a));
    };
    b.stop_audio = [](const screen_audio::StopSystemAudioCaptureArgs& a) {
      return screen_audio::stop_system_audio_capture(a);
    };
#endif
    return b;
  }();
  return kBodies;
}

bool dispatch_command(const shell::CommandCall& call) {
  return dispatch_command(call, program_bodies());
}

bool dispatch_command(const shell::CommandCall& call, const CommandBodies& bodies) {
  const std::string_view name = call.name();
  if (name.size() < kShortest || name.size() > kLongest) return false;
  for (const auto& command : kCommands) {
    if (command.name.size() != name.size() || command.name != name) continue;
    call.reply(command.run(ArgReader(call), bodies));
    return true;
  }
  return false;
}

}  // namespace quorvin::commands
