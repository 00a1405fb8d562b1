/*
 * Maps each command name to a preparer and a lane. On the calling thread the preparer reads the
 * arguments into a record and returns either a failure result or a body that captures that record
 * by value. dispatch_command answers failures at once and hands bodies to the LaneRunner together
 * with the call's replier. Screen and sound bodies consult CaptureGrants before and after the real
 * work, so choices, shares and sounds stay in step with the captures that actually started. The
 * bodies and the lane workers are built once, on first use, and are never freed.
 */
#include "commands/dispatch_command.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "commands/command_args.hpp"
#include "shell/worker.hpp"

namespace quorvin::commands {

namespace {

using shell::CommandResult;
using Body = std::function<CommandResult()>;

// The arguments' failure, or the body to run with the arguments read.
using Prepared = std::variant<CommandResult, Body>;

// Reads the arguments on the calling thread (the call is valid only there) and gives the body.
using Preparer = Prepared (*)(const ArgReader& args, const CommandBodies& bodies);

// One table row: `prepare` runs on the calling thread, and the body it returns runs on `lane`.
struct Command {
  std::string_view name;
  Preparer prepare;
  Lane lane;
};

// Ends the preparer at the first argument that fails, so later keys are not read. The read message
// becomes the error result, which is already wrapped for the page.
#define READ(expr)                                                          \
  do {                                                                      \
    if (auto read_error = (expr)) return CommandResult::error(*read_error); \
  } while (false)

// The whole argument object under "args" converts itself. A conversion message is wrapped under
// the key "args".
Prepared run_pwhash(const ArgReader& args, const CommandBodies& bodies) {
  const shell::Json* value = nullptr;
  READ(args.read_value("args", value));
  auto parsed = crypto::pwhash_args_from_json(*value);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    return CommandResult::error(args.invalid_args("args", *message));
  }
  // Each body holds its argument record by value and `bodies` by reference. That is why the bodies
  // must outlive the lanes, and program_bodies never frees them.
  return
      [a = std::get<crypto::PwhashArgs>(std::move(parsed)), &bodies] { return bodies.pwhash(a); };
}

Prepared run_box_seal(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxSealArgs a;
  READ(args.read_string("plaintextB64", a.plaintext_b64));
  READ(args.read_string("recipientPkB64", a.recipient_pk_b64));
  return [a, &bodies] { return bodies.box_seal(a); };
}

Prepared run_box_keypair(const ArgReader& /*args*/, const CommandBodies& bodies) {
  return [&bodies] { return bodies.box_keypair(); };
}

Prepared run_box_encrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxEncryptArgs a;
  READ(args.read_string("plaintextB64", a.plaintext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("recipientPkB64", a.recipient_pk_b64));
  READ(args.read_string("senderSkB64", a.sender_sk_b64));
  return [a, &bodies] { return bodies.box_encrypt(a); };
}

Prepared run_box_decrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxDecryptArgs a;
  READ(args.read_string("ciphertextB64", a.ciphertext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("senderPkB64", a.sender_pk_b64));
  READ(args.read_string("recipientSkB64", a.recipient_sk_b64));
  return [a, &bodies] { return bodies.box_decrypt(a); };
}

// `len` accepts any non-negative u64, as read_usize allows.
Prepared run_random_bytes(const ArgReader& args, const CommandBodies& bodies) {
  crypto::RandomBytesArgs a;
  READ(args.read_usize("len", a.len));
  return [a, &bodies] { return bodies.random_bytes(a); };
}

Prepared run_box_seal_open(const ArgReader& args, const CommandBodies& bodies) {
  crypto::BoxSealOpenArgs a;
  READ(args.read_string("ciphertextB64", a.ciphertext_b64));
  READ(args.read_string("recipientPkB64", a.recipient_pk_b64));
  READ(args.read_string("recipientSkB64", a.recipient_sk_b64));
  return [a, &bodies] { return bodies.box_seal_open(a); };
}

Prepared run_secretbox_encrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::SecretboxEncryptArgs a;
  READ(args.read_string("plaintextB64", a.plaintext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("keyB64", a.key_b64));
  return [a, &bodies] { return bodies.secretbox_encrypt(a); };
}

Prepared run_secretbox_decrypt(const ArgReader& args, const CommandBodies& bodies) {
  crypto::SecretboxDecryptArgs a;
  READ(args.read_string("ciphertextB64", a.ciphertext_b64));
  READ(args.read_string("nonceB64", a.nonce_b64));
  READ(args.read_string("keyB64", a.key_b64));
  return [a, &bodies] { return bodies.secretbox_decrypt(a); };
}

Prepared run_list_sources(const ArgReader& /*args*/, const CommandBodies& bodies) {
  return [&bodies] { return bodies.list_screen_sources(); };
}

// Copied out now, while the call is valid, because the body runs later on a lane.
Caller caller_of(const ArgReader& args) {
  return {args.call().window_label(), args.call().document()};
}

// The id a start answered, when it started.
std::optional<std::uint32_t> started_id(const CommandResult& result) {
  // Only an unsigned JSON number counts as a start with an id. Errors and other answers record
  // nothing in the grants.
  if (!result.is_json() || !result.json().is_number_unsigned()) return std::nullopt;
  return result.json().get<std::uint32_t>();
}

// With grants in place, previews are never listed, so the page only gets the plain list. Without
// grants, the list includes previews.
Prepared run_enumerate_sources(const ArgReader& /*args*/, const CommandBodies& bodies) {
  // No page sees previews of what the user did not choose: the list without them.
  if (bodies.grants != nullptr) return [&bodies] { return bodies.list_screen_sources(); };
  return [&bodies] { return bodies.enumerate_screen_sources(); };
}

// A well-formed id of a source the page may not see answers as a source without a preview; an
// id of no valid form captures nothing and keeps its own answer.
bool hidden_from(const CommandBodies& bodies, const std::string& source_id, const Caller& caller) {
  // A well-formed id is hidden unless the page chose it or is sharing it. A malformed id goes on
  // to the body, which answers with its own error.
  return bodies.grants != nullptr && screen_sources::parse_source_id(source_id).has_value() &&
         !bodies.grants->may_show(source_id, caller);
}

Prepared run_thumbnail(const ArgReader& args, const CommandBodies& bodies) {
  screen_sources::ThumbnailArgs a;
  READ(args.read_string("sourceId", a.source_id));
  return [a, &bodies, caller = caller_of(args)] {
    // A hidden source answers like a source that has no preview: null for JSON.
    if (hidden_from(bodies, a.source_id, caller)) return CommandResult::ok(nullptr);
    return bodies.thumbnail(a);
  };
}

Prepared run_thumbnail_bytes(const ArgReader& args, const CommandBodies& bodies) {
  screen_sources::ThumbnailArgs a;
  READ(args.read_string("sourceId", a.source_id));
  return [a, &bodies, caller = caller_of(args)] {
    // For the byte form, a hidden source answers with an empty payload.
    if (hidden_from(bodies, a.source_id, caller)) return CommandResult::raw({});
    return bodies.thumbnail_bytes(a);
  };
}

Prepared run_start_capture(const ArgReader& args, const CommandBodies& bodies) {
  screen_capture::StartScreenCaptureArgs a;
  READ(args.read_string("sourceId", a.source_id));
  READ(args.read_u32("maxWidth", a.max_width));
  READ(args.read_u32("maxHeight", a.max_height));
  READ(args.read_u32("fps", a.fps));
  READ(args.read_channel("channel", a.channel));
  READ(args.read_optional_bool("fetchFrames", a.fetch_frames));
  return [a, &bodies, caller = caller_of(args)] {
    // The choice is used up before the start runs, so a start that fails afterwards still needs a
    // new choice in the picker.
    if (bodies.grants != nullptr && !bodies.grants->take(a.source_id, caller)) {
      return CommandResult::error("screen source " + a.source_id +
                                  " was not chosen in the share picker");
    }
    CommandResult r = bodies.start_screen_capture(a);
    // The share is recorded only under the id the start returned. From then on the page may
    // preview the source and may start one sound capture.
    if (const auto id = started_id(r); id && bodies.grants != nullptr) {
      bodies.grants->sharing(*id, a.source_id, caller);
    }
    return r;
  };
}

Prepared run_stop_capture(const ArgReader& args, const CommandBodies& bodies) {
  screen_capture::StopScreenCaptureArgs a;
  READ(args.read_u32("captureId", a.capture_id));
  return [a, &bodies] {
    // The share record is dropped before the stop body runs, whatever that body answers.
    if (bodies.grants != nullptr) bodies.grants->share_stopped(a.capture_id);
    return bodies.stop_screen_capture(a);
  };
}

Prepared run_start_audio(const ArgReader& args, const CommandBodies& bodies) {
  screen_audio::StartSystemAudioCaptureArgs a;
  READ(args.read_channel("channel", a.channel));
  return [a, &bodies, caller = caller_of(args)] {
    // The check and sound_started both run on the single audio lane, so two sound starts cannot
    // pass the check together.
    if (bodies.grants != nullptr && !bodies.grants->may_capture_sound(caller)) {
      return CommandResult::error(
          "the computer's sound is captured only while the page shares a screen or window the "
          "user chose in the share picker");
    }
    CommandResult r = bodies.start_audio(a);
    if (const auto id = started_id(r); id && bodies.grants != nullptr) {
      bodies.grants->sound_started(*id, caller);
    }
    return r;
  };
}

Prepared run_stop_audio(const ArgReader& args, const CommandBodies& bodies) {
  screen_audio::StopSystemAudioCaptureArgs a;
  READ(args.read_u32("captureId", a.capture_id));
  return [a, &bodies] {
    // The sound record is dropped before the stop body runs, whatever that body answers.
    if (bodies.grants != nullptr) bodies.grants->sound_stopped(a.capture_id);
    return bodies.stop_audio(a);
  };
}

#undef READ

// These are the lengths of the shortest and the longest names in kCommands, 13 for "crypto_pwhash"
// and 37 for the thumbnail-bytes name. A new command outside these bounds would never be matched
// unless they are updated.
constexpr std::size_t kShortest = 13;
constexpr std::size_t kLongest = 37;

// The rows are ordered by name length. Matching does not depend on this order.
constexpr std::array<Command, 17> kCommands = {{
    {"crypto_pwhash", run_pwhash, Lane::kPwhash},
    {"crypto_box_seal", run_box_seal, Lane::kCrypto},
    {"crypto_box_keypair", run_box_keypair, Lane::kCrypto},
    {"crypto_box_encrypt", run_box_encrypt, Lane::kCrypto},
    {"crypto_box_decrypt", run_box_decrypt, Lane::kCrypto},
    {"crypto_random_bytes", run_random_bytes, Lane::kCrypto},
    {"list_screen_sources", run_list_sources, Lane::kScreen},
    {"stop_screen_capture", run_stop_capture, Lane::kScreen},
    {"crypto_box_seal_open", run_box_seal_open, Lane::kCrypto},
    {"start_screen_capture", run_start_capture, Lane::kScreen},
    {"crypto_secretbox_encrypt", run_secretbox_encrypt, Lane::kCrypto},
    {"crypto_secretbox_decrypt", run_secretbox_decrypt, Lane::kCrypto},
    {"enumerate_screen_sources", run_enumerate_sources, Lane::kScreen},
    {"stop_system_audio_capture", run_stop_audio, Lane::kAudio},
    {"start_system_audio_capture", run_start_audio, Lane::kAudio},
    {"capture_screen_source_thumbnail", run_thumbnail, Lane::kScreen},
    {"capture_screen_source_thumbnail_bytes", run_thumbnail_bytes, Lane::kScreen},
}};

}  // namespace

const CommandBodies& program_bodies() {
  // Never destroyed: a body may still run on its lane while the program exits.
  static const CommandBodies* const kBodies = [] {
    // The crypto functions are stored directly. The screen and audio calls are wrapped in lambdas
    // so that each fits its std::function signature.
    auto* b = new CommandBodies();
    b->pwhash = crypto::pwhash;
    b->random_bytes = crypto::random_bytes;
    b->box_keypair = crypto::box_keypair;
    b->box_encrypt = crypto::box_encrypt;
    b->box_decrypt = crypto::box_decrypt;
    b->box_seal = crypto::box_seal;
    b->box_seal_open = crypto::box_seal_open;
    b->secretbox_encrypt = crypto::secretbox_encrypt;
    b->secretbox_decrypt = crypto::secretbox_decrypt;
    b->list_screen_sources = [] { return screen_sources::list_screen_sources(); };
    b->enumerate_screen_sources = [] { return screen_sources::enumerate_screen_sources(); };
    b->thumbnail = [](const screen_sources::ThumbnailArgs& a) {
      return screen_sources::capture_screen_source_thumbnail(a);
    };
    b->thumbnail_bytes = [](const screen_sources::ThumbnailArgs& a) {
      return screen_sources::capture_screen_source_thumbnail_bytes(a);
    };
    b->start_screen_capture = [](screen_capture::StartScreenCaptureArgs a) {
      return screen_capture::start_screen_capture(std::move(a));
    };
    b->stop_screen_capture = [](const screen_capture::StopScreenCaptureArgs& a) {
      return screen_capture::stop_screen_capture(a);
    };
    b->start_audio = [](screen_audio::StartSystemAudioCaptureArgs a) {
      return screen_audio::start_system_audio_capture(std::move(a));
    };
    b->stop_audio = [](const screen_audio::StopSystemAudioCaptureArgs& a) {
      return screen_audio::stop_system_audio_capture(a);
    };
    // Here grants is never null, so every page is limited to what its user chose.
    b->grants = &capture_grants();
    return b;
  }();
  return *kBodies;
}

const LaneRunner& worker_lanes() {
  // Never destroyed either: a long password hash at exit does not hold the exit up.
  static const LaneRunner* const kRunner = [] {
    // The index is the Lane value, so this array's order must match the enum's: pwhash, crypto,
    // screen, audio.
    auto* workers = new std::array<shell::Worker*, 4>{
        new shell::Worker("cmd-pwhash"), new shell::Worker("cmd-crypto"),
        new shell::Worker("cmd-screen"), new shell::Worker("cmd-audio")};
    // One worker per lane runs its bodies one at a time, so a stop runs after the start that came
    // before it.
    return new LaneRunner([workers](Lane lane, const shell::Reply& reply, Body body) {
      (*workers)[static_cast<std::size_t>(lane)]->run(reply, std::move(body));
    });
  }();
  return *kRunner;
}

bool dispatch_command(const shell::CommandCall& call) {
  return dispatch_command(call, program_bodies(), worker_lanes());
}

bool dispatch_command(const shell::CommandCall& call, const CommandBodies& bodies,
                      const LaneRunner& run_on_lane) {
  const std::string_view name = call.name();
  // Rejects names outside the known lengths before the table is scanned.
  if (name.size() < kShortest || name.size() > kLongest) return false;
  for (const auto& command : kCommands) {
    // Lengths are compared first, which cheaply skips most rows before the full compare.
    if (command.name.size() != name.size() || command.name != name) continue;
    // Arguments are read here, on the call's thread, because the call is only valid there.
    Prepared prepared = command.prepare(ArgReader(call), bodies);
    if (auto* failed = std::get_if<CommandResult>(&prepared)) {
      call.reply(std::move(*failed));
    } else {
      // The body moves to its lane with the replier, which answers once the body finishes.
      run_on_lane(command.lane, call.replier(), std::move(std::get<Body>(prepared)));
    }
    // A known name counts as handled even when its arguments failed, because that failure has
    // already been answered.
    return true;
  }
  return false;
}

}  // namespace quorvin::commands
