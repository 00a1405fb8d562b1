/*
 * Tests how the command dispatcher turns a named call with a JSON or byte body into a run of the
 * matching body function. A Recorder fills every body with a fake that records its name and
 * arguments, and call() sends the body through a JSON round trip, builds the call and dispatches
 * it with a lane runner that runs the body at once and notes its lane. The tests cover exact name
 * matching, argument decoding and its error texts, the lane of each command, real worker lanes,
 * and the capture grants that tie screen and sound capture to the document a choice was made for.
 */
#include "commands/dispatch_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "commands/command_args.hpp"

namespace {

using quorvin::commands::CommandBodies;
using quorvin::commands::dispatch_command;
using quorvin::commands::Lane;
using shell::CommandResult;
using shell::Json;

// A stream channel that takes and drops every message; the call's channel factory hands out one
// for any id, so a well-formed channel argument always resolves.
class NullChannel final : public shell::StreamChannel {
 public:
  bool send(const Json& /*message*/) override { return true; }
};

// Fake bodies: each records that it ran and answers its command's name.
struct Recorder {
  // Name of the last body that ran; empty means no body ran, which the error and refusal checks
  // rely on.
  std::string ran;
  // What the last body received, packed as JSON so a test can compare every field in one go.
  Json seen;
  CommandBodies bodies;

  Recorder() {
    // Shared by most fakes: records the name and arguments and answers ok with the name, so the
    // result also tells which body answered.
    auto answer = [this](const char* name, Json seen_args) {
      ran = name;
      seen = std::move(seen_args);
      return CommandResult::ok(name);
    };
    bodies.pwhash = [=](const crypto::PwhashArgs& a) {
      // A missing preset shows as "-", so an absent optional field is visible in seen.
      return answer("pwhash", {a.password, a.salt_b64, a.out_len, a.preset.value_or("-")});
    };
    bodies.random_bytes = [=](const crypto::RandomBytesArgs& a) {
      return answer("random_bytes", a.len);
    };
    bodies.box_keypair = [=] { return answer("box_keypair", nullptr); };
    bodies.box_encrypt = [=](const crypto::BoxEncryptArgs& a) {
      return answer("box_encrypt",
                    {a.plaintext_b64, a.nonce_b64, a.recipient_pk_b64, a.sender_sk_b64});
    };
    bodies.box_decrypt = [=](const crypto::BoxDecryptArgs& a) {
      return answer("box_decrypt",
                    {a.ciphertext_b64, a.nonce_b64, a.sender_pk_b64, a.recipient_sk_b64});
    };
    bodies.box_seal = [=](const crypto::BoxSealArgs& a) {
      return answer("box_seal", {a.plaintext_b64, a.recipient_pk_b64});
    };
    bodies.box_seal_open = [=](const crypto::BoxSealOpenArgs& a) {
      return answer("box_seal_open", {a.ciphertext_b64, a.recipient_pk_b64, a.recipient_sk_b64});
    };
    bodies.secretbox_encrypt = [=](const crypto::SecretboxEncryptArgs& a) {
      return answer("secretbox_encrypt", {a.plaintext_b64, a.nonce_b64, a.key_b64});
    };
    bodies.secretbox_decrypt = [=](const crypto::SecretboxDecryptArgs& a) {
      return answer("secretbox_decrypt", {a.ciphertext_b64, a.nonce_b64, a.key_b64});
    };
    bodies.list_screen_sources = [=] { return answer("list_screen_sources", nullptr); };
    bodies.enumerate_screen_sources = [=] { return answer("enumerate_screen_sources", nullptr); };
    bodies.thumbnail = [=](const screen_sources::ThumbnailArgs& a) {
      return answer("thumbnail", a.source_id);
    };
    // Does not use answer, because this body returns a raw result with no bytes rather than JSON.
    bodies.thumbnail_bytes = [this](const screen_sources::ThumbnailArgs& a) {
      ran = "thumbnail_bytes";
      seen = a.source_id;
      return CommandResult::raw({});
    };
    bodies.start_screen_capture = [=](const screen_capture::StartScreenCaptureArgs& a) {
      // The channel shows only as whether it resolved to a non-null stream.
      return answer("start_screen_capture", {a.source_id, a.max_width, a.max_height, a.fps,
                                             a.channel != nullptr, a.fetch_frames});
    };
    bodies.stop_screen_capture = [=](const screen_capture::StopScreenCaptureArgs& a) {
      return answer("stop_screen_capture", a.capture_id);
    };
    bodies.start_audio = [=](const screen_audio::StartSystemAudioCaptureArgs& a) {
      return answer("start_audio", a.channel != nullptr);
    };
    bodies.stop_audio = [=](const screen_audio::StopSystemAudioCaptureArgs& a) {
      return answer("stop_audio", a.capture_id);
    };
  }
};

struct Outcome {
  // False when the dispatcher did not claim the name; result then stays empty, because nothing
  // answered.
  bool handled = false;
  std::optional<CommandResult> result;
  std::optional<Lane> lane;  // where the body was sent
};

// Bodies go through a JSON round trip, so numbers have the kinds the page's JSON gives them.
shell::CallBody as_sent(shell::CallBody body) {
  // Byte bodies are not JSON and pass through unchanged.
  if (auto* json = std::get_if<Json>(&body)) return Json::parse(json->dump());
  return body;
}

Outcome call(Recorder& recorder, const std::string& name, shell::CallBody body,
             std::uint64_t document = 0) {
  body = as_sent(std::move(body));
  Outcome outcome;
  // The reply stores the one result in outcome; a call that is never answered leaves it empty.
  shell::Reply reply([&outcome](CommandResult r) { outcome.result = std::move(r); });
  // The window label is "main", each channel id gets a fresh null channel, and document names the
  // page, 0 unless a test picks another.
  shell::CommandCall c(
      name, std::move(body), "main", reply,
      [](std::uint32_t) { return std::make_shared<NullChannel>(); }, document);
  // Bodies run at once here, so the answer is there when dispatch returns; the lane is noted.
  const quorvin::commands::LaneRunner inline_lanes = [&outcome](Lane lane, const shell::Reply& r,
                                                                const auto& run) {
    outcome.lane = lane;
    r(run());
  };
  // True only when the name is one of the dispatcher's own commands.
  outcome.handled = dispatch_command(c, recorder.bodies, inline_lanes);
  return outcome;
}

std::string invalid(const std::string& key, const std::string& command,
                    const std::string& message) {
  // The wrapped form of an argument error, naming the key and the command the way the page sees
  // it.
  return "invalid args `" + key + "` for command `" + command + "`: " + message;
}

// --- Matching ------------------------------------------------------------------------------

TEST(DispatchMatching, OnlyExactNamesAreHandled) {
  // Near misses: a trailing space or newline, other case, a prefix, one character too many or too
  // few, a plugin command and the empty string.
  for (const char* name :
       {"crypto_pwhash ", "Crypto_pwhash", "crypto_pwhas", "crypto_pwhash\n", "", "crypto",
        "capture_screen_source_thumbnail_bytes_", "capture_screen_source_thumbnail_byte",
        "list_screen_source", "plugin:sql|load", "crypto_box_keypairs"}) {
    Recorder recorder;
    auto outcome = call(recorder, name, Json::object());
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.result.has_value()) << name << ": an unmatched call stays unanswered";
    EXPECT_TRUE(recorder.ran.empty()) << name;
  }
}

TEST(DispatchMatching, EveryCommandReachesItsBody) {
  // A channel reference in the string form the dispatcher parses; the NullChannel factory resolves
  // it.
  const Json ch = "__CHANNEL__:7";
  struct Case {
    const char* name;
    Json body;
    const char* body_ran;
  };
  const Case cases[] = {
      {"crypto_pwhash",
       {{"args", {{"password", "pw"}, {"saltB64", "s"}, {"outLen", 32U}}}},
       "pwhash"},
      {"crypto_box_seal", {{"plaintextB64", "p"}, {"recipientPkB64", "k"}}, "box_seal"},
      {"crypto_box_keypair", Json::object(), "box_keypair"},
      {"crypto_box_encrypt",
       {{"plaintextB64", "p"}, {"nonceB64", "n"}, {"recipientPkB64", "k"}, {"senderSkB64", "s"}},
       "box_encrypt"},
      {"crypto_box_decrypt",
       {{"ciphertextB64", "c"}, {"nonceB64", "n"}, {"senderPkB64", "k"}, {"recipientSkB64", "s"}},
       "box_decrypt"},
      {"crypto_random_bytes", {{"len", 16}}, "random_bytes"},
      {"list_screen_sources", Json::object(), "list_screen_sources"},
      {"stop_screen_capture", {{"captureId", 3}}, "stop_screen_capture"},
      {"crypto_box_seal_open",
       {{"ciphertextB64", "c"}, {"recipientPkB64", "k"}, {"recipientSkB64", "s"}},
       "box_seal_open"},
      {"start_screen_capture",
       {{"sourceId", "screen:1:0"}, {"maxWidth", 1}, {"maxHeight", 2}, {"fps", 3}, {"channel", ch}},
       "start_screen_capture"},
      {"crypto_secretbox_encrypt",
       {{"plaintextB64", "p"}, {"nonceB64", "n"}, {"keyB64", "k"}},
       "secretbox_encrypt"},
      {"crypto_secretbox_decrypt",
       {{"ciphertextB64", "c"}, {"nonceB64", "n"}, {"keyB64", "k"}},
       "secretbox_decrypt"},
      {"enumerate_screen_sources", Json::object(), "enumerate_screen_sources"},
      {"stop_system_audio_capture", {{"captureId", 4294967295U}}, "stop_audio"},
      {"start_system_audio_capture", {{"channel", ch}}, "start_audio"},
      {"capture_screen_source_thumbnail", {{"sourceId", "window:2:0"}}, "thumbnail"},
      {"capture_screen_source_thumbnail_bytes", {{"sourceId", "x"}}, "thumbnail_bytes"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    auto outcome = call(recorder, c.name, c.body);
    // Stops at the first unclaimed name, since the checks that follow need a result.
    ASSERT_TRUE(outcome.handled) << c.name;
    ASSERT_TRUE(outcome.result.has_value()) << c.name;
    EXPECT_FALSE(outcome.result->is_error())
        << c.name << ": " << (outcome.result->is_error() ? outcome.result->error_text() : "");
    EXPECT_EQ(recorder.ran, c.body_ran) << c.name;
  }
}

TEST(DispatchLanes, NoBodyRunsOnTheCallingThreadAndSlowOnesHaveLanesOfTheirOwn) {
  const Json ch = "__CHANNEL__:7";
  // The lane each command's body must be queued on: password hashing alone on its own lane, the
  // other crypto on a shared one, screen and audio each on theirs.
  const std::map<std::string, std::pair<Json, Lane>> cases{
      {"crypto_pwhash", {{{"args", {"pw", "s", 32U}}}, Lane::kPwhash}},
      {"crypto_random_bytes", {{{"len", 4}}, Lane::kCrypto}},
      {"crypto_box_keypair", {Json::object(), Lane::kCrypto}},
      {"enumerate_screen_sources", {Json::object(), Lane::kScreen}},
      {"capture_screen_source_thumbnail", {{{"sourceId", "x"}}, Lane::kScreen}},
      {"stop_screen_capture", {{{"captureId", 1}}, Lane::kScreen}},
      {"start_system_audio_capture", {{{"channel", ch}}, Lane::kAudio}},
      {"stop_system_audio_capture", {{{"captureId", 1}}, Lane::kAudio}},
  };
  for (const auto& [name, c] : cases) {
    Recorder recorder;
    const auto outcome = call(recorder, name, c.first);
    EXPECT_EQ(outcome.lane, c.second) << name;
  }
  // Bad arguments answer at once, on the calling thread, and send nothing to a lane.
  Recorder recorder;
  // A missing captureId fails while the arguments are decoded, before any lane is chosen.
  const auto bad = call(recorder, "stop_screen_capture", Json::object());
  EXPECT_TRUE(bad.result.has_value() && bad.result->is_error());
  EXPECT_FALSE(bad.lane.has_value());
}

TEST(DispatchLanes, TheProgramsLanesAnswerLaterFromAWorker) {
  Recorder recorder;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> body_thread;
  // Reports the thread it runs on, then blocks until released, like a slow hash.
  recorder.bodies.pwhash = [&, released](const crypto::PwhashArgs& /*a*/) {
    body_thread.set_value(std::this_thread::get_id());
    released.wait();  // a long hash
    return CommandResult::ok("hash");
  };
  recorder.bodies.random_bytes = [](const crypto::RandomBytesArgs& /*a*/) {
    return CommandResult::ok("bytes");
  };
  std::promise<CommandResult> hash_answer;
  std::promise<CommandResult> bytes_answer;
  // Uses the real worker lanes, so answers arrive later through the promises instead of before
  // dispatch returns.
  const auto dispatch = [&](const char* name, Json body, std::promise<CommandResult>& answer) {
    shell::CommandCall c(
        name, as_sent(std::move(body)), "main",
        shell::Reply([&answer](CommandResult r) { answer.set_value(std::move(r)); }), nullptr);
    return dispatch_command(c, recorder.bodies, quorvin::commands::worker_lanes());
  };
  ASSERT_TRUE(dispatch("crypto_pwhash", {{"args", {"pw", "s", 32U}}}, hash_answer));
  auto hash_future = hash_answer.get_future();
  // dispatch has returned while the hash still runs, on another thread.
  EXPECT_NE(body_thread.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(hash_future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Another lane is not held up by it.
  ASSERT_TRUE(dispatch("crypto_random_bytes", {{"len", 4}}, bytes_answer));
  EXPECT_EQ(bytes_answer.get_future().get().json(), "bytes");
  // Only after release can the hash answer; had both commands shared one worker, the bytes answer
  // above would have waited forever.
  release.set_value();
  EXPECT_EQ(hash_future.get().json(), "hash");
}

TEST(DispatchMatching, ArgumentsArriveInTheirFields) {
  Recorder recorder;
  // Keys in another order plus an extra key: fields are picked by name and the unknown key is
  // ignored.
  call(recorder, "crypto_box_encrypt",
       Json{{"senderSkB64", "s"},
            {"recipientPkB64", "k"},
            {"nonceB64", "n"},
            {"plaintextB64", "p"},
            {"extra", 1}});
  EXPECT_EQ(recorder.seen, (Json{"p", "n", "k", "s"}));
  // A channel id with a plus sign is accepted, and a missing fetchFrames reads as false.
  call(recorder, "start_screen_capture",
       Json{{"sourceId", "screen:1:0"},
            {"maxWidth", 640},
            {"maxHeight", 480},
            {"fps", 30},
            {"channel", "__CHANNEL__:+12"}});
  EXPECT_EQ(recorder.seen, (Json{"screen:1:0", 640, 480, 30, true, false}));
  // Only true turns frame fetching on; false and null both give false.
  for (const Json& fetch : {Json(true), Json(false), Json(nullptr)}) {
    call(recorder, "start_screen_capture",
         Json{{"sourceId", "screen:1:0"},
              {"maxWidth", 640},
              {"maxHeight", 480},
              {"fps", 30},
              {"channel", "__CHANNEL__:12"},
              {"fetchFrames", fetch}});
    EXPECT_EQ(recorder.seen, (Json{"screen:1:0", 640, 480, 30, true, fetch == true}));
  }
  // The largest 64-bit value still fits usize and reaches the body unchanged.
  call(recorder, "crypto_random_bytes", Json{{"len", 18446744073709551615ULL}});
  EXPECT_EQ(recorder.seen, Json(18446744073709551615ULL));
  // The args key also takes a positional array of password, salt, output length and preset, here
  // with the preset given.
  call(recorder, "crypto_pwhash", Json{{"args", Json::array({"pw", "salt", 16U, "sensitive"})}});
  EXPECT_EQ(recorder.seen, (Json{"pw", "salt", 16, "sensitive"}));
}

TEST(DispatchMatching, ThumbnailBytesAnswersRaw) {
  Recorder recorder;
  auto outcome = call(recorder, "capture_screen_source_thumbnail_bytes", Json{{"sourceId", "a"}});
  ASSERT_TRUE(outcome.result.has_value());
  // This command answers with raw bytes rather than JSON.
  EXPECT_TRUE(outcome.result->is_raw());
}

// --- Argument errors -----------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  shell::CallBody body;
  std::string expected;  // exact text, or a prefix when it ends with "*"
};

// One error case: the call must be claimed and answered with an error whose text matches, and the
// body must not run.
void expect_error(const ErrorCase& c) {
  Recorder recorder;
  auto outcome = call(recorder, c.name, c.body);
  ASSERT_TRUE(outcome.handled) << c.name;
  ASSERT_TRUE(outcome.result.has_value()) << c.name;
  ASSERT_TRUE(outcome.result->is_error()) << c.name;
  const auto& text = outcome.result->error_text();
  // A trailing "*" turns the expected text into a prefix, for messages whose tail is not pinned.
  if (c.expected.ends_with("*")) {
    EXPECT_TRUE(text.starts_with(c.expected.substr(0, c.expected.size() - 1)))
        << c.name << ": " << text;
  } else {
    EXPECT_EQ(text, c.expected) << c.name;
  }
  EXPECT_TRUE(recorder.ran.empty()) << c.name << ": the body must not run";
}

TEST(DispatchArguments, FailuresAnswerTheCallAndSkipTheBody) {
  const std::string audio = "stop_system_audio_capture";
  const std::string start = "start_system_audio_capture";
  const std::string channel_text = "`, expected a string in the `__CHANNEL__:ID` format";
  // Empty objects, arrays and byte bodies all fail on the first key read; u32 refuses -1 and
  // 4294967296, one past its largest value; strings, floats, null and booleans are type errors.
  const ErrorCase cases[] = {
      {"stop_system_audio_capture", Json::object(),
       invalid("captureId", audio, "command " + audio + " missing required key captureId")},
      {"stop_system_audio_capture", Json::array({1}),
       invalid("captureId", audio, "command " + audio + " missing required key captureId")},
      {"stop_system_audio_capture", shell::Bytes{1, 2, 3},
       invalid("captureId", audio,
               "command " + audio +
                   " expected a value for key captureId but the IPC call used a bytes payload")},
      {"stop_screen_capture", Json{{"captureId", -1}},
       invalid("captureId", "stop_screen_capture", "invalid value: integer `-1`, expected u32")},
      {"stop_screen_capture", Json{{"captureId", 4294967296ULL}},
       invalid("captureId", "stop_screen_capture",
               "invalid value: integer `4294967296`, expected u32")},
      {"stop_screen_capture", Json{{"captureId", "1"}},
       invalid("captureId", "stop_screen_capture", "invalid type: string \"1\", expected u32")},
      {"stop_screen_capture", Json{{"captureId", 1.5}},
       invalid("captureId", "stop_screen_capture", "invalid type: floating point*")},
      {"stop_screen_capture", Json{{"captureId", nullptr}},
       invalid("captureId", "stop_screen_capture", "invalid type: null, expected u32")},
      {"crypto_random_bytes", Json{{"len", -5}},
       invalid("len", "crypto_random_bytes", "invalid value: integer `-5`, expected usize")},
      {"crypto_random_bytes", Json{{"len", true}},
       invalid("len", "crypto_random_bytes", "invalid type: boolean `true`, expected usize")},
      // Arguments are read in table order: maxWidth is missing before channel is.
      {"start_screen_capture", Json{{"sourceId", "screen:1:0"}},
       invalid("maxWidth", "start_screen_capture",
               "command start_screen_capture missing required key maxWidth")},
      {"start_screen_capture",
       Json{{"sourceId", 5}, {"maxWidth", 1}, {"maxHeight", 1}, {"fps", 1}, {"channel", "x"}},
       invalid("sourceId", "start_screen_capture", "invalid type: integer `5`, expected a string")},
      {"start_screen_capture",
       Json{{"sourceId", "screen:1:0"},
            {"maxWidth", 1},
            {"maxHeight", 1},
            {"fps", 1},
            {"channel", "__CHANNEL__:1"},
            {"fetchFrames", "yes"}},
       invalid("fetchFrames", "start_screen_capture",
               "invalid type: string \"yes\", expected a boolean")},
      {"crypto_box_seal", Json{{"plaintextB64", "p"}},
       invalid("recipientPkB64", "crypto_box_seal",
               "command crypto_box_seal missing required key recipientPkB64")},
      {"crypto_pwhash", Json::object(),
       invalid("args", "crypto_pwhash", "command crypto_pwhash missing required key args")},
      {"crypto_pwhash", Json{{"args", 5}}, invalid("args", "crypto_pwhash", "invalid type: *")},
      {"crypto_pwhash", Json{{"args", {{"saltB64", "s"}, {"outLen", 16U}}}},
       invalid("args", "crypto_pwhash", "missing field `password`")},
      {"start_system_audio_capture", Json{{"channel", 12}},
       invalid("channel", start, "invalid type: integer `12`, expected a string")},
      {"start_system_audio_capture", Json::object(),
       invalid("channel", start, "command " + start + " missing required key channel")},
      // A channel string of the wrong form is quoted, not wrapped.
      {"start_system_audio_capture", Json{{"channel", "__CHANNEL__:"}},
       "invalid channel value `__CHANNEL__:" + channel_text},
      {"start_system_audio_capture", Json{{"channel", "__CHANNEL__:-3"}},
       "invalid channel value `__CHANNEL__:-3" + channel_text},
      {"start_system_audio_capture", Json{{"channel", "__CHANNEL__:4294967296"}},
       "invalid channel value `__CHANNEL__:4294967296" + channel_text},
      {"start_system_audio_capture", Json{{"channel", "__CHANNEL__:5a"}},
       "invalid channel value `__CHANNEL__:5a" + channel_text},
      {"start_system_audio_capture", Json{{"channel", "__channel__:5"}},
       "invalid channel value `__channel__:5" + channel_text},
      {"start_system_audio_capture", Json{{"channel", "__CHANNEL__:++5"}},
       "invalid channel value `__CHANNEL__:++5" + channel_text},
      {"start_system_audio_capture", Json{{"channel", "__CHANNEL__: 5"}},
       "invalid channel value `__CHANNEL__: 5" + channel_text},
  };
  // Each case also checks that the body never ran.
  for (const auto& c : cases) expect_error(c);
}

// The keypair command reads no arguments, so even a byte body or null succeeds.
TEST(DispatchArguments, KeypairReadsNothingSoAnyBodyWorks) {
  for (const shell::CallBody& body :
       {shell::CallBody{Json::object()}, shell::CallBody{Json{{"x", 1}}},
        shell::CallBody{shell::Bytes{9}}, shell::CallBody{Json(nullptr)}}) {
    Recorder recorder;
    auto outcome = call(recorder, "crypto_box_keypair", body);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_FALSE(outcome.result->is_error());
    EXPECT_EQ(recorder.ran, "box_keypair");
  }
}

// --- What a page may capture ------------------------------------------------------------------

TEST(DispatchCaptures, ScreensAndSoundReachOnlyThePageTheUserChoseThemFor) {
  // Attaching grants to the bodies turns the capture checks on; every capture that starts takes
  // the next id, 7, then 8, and so on.
  Recorder recorder;
  quorvin::commands::CaptureGrants grants;
  recorder.bodies.grants = &grants;
  std::uint32_t next_id = 7;
  recorder.bodies.start_screen_capture = [&](const screen_capture::StartScreenCaptureArgs&) {
    recorder.ran = "start_screen_capture";
    return CommandResult::ok(next_id++);
  };
  recorder.bodies.start_audio = [&](const screen_audio::StartSystemAudioCaptureArgs&) {
    recorder.ran = "start_audio";
    return CommandResult::ok(next_id++);
  };
  const std::string screen = "screen:1:0";
  const Json start = {{"sourceId", screen},
                      {"maxWidth", 640},
                      {"maxHeight", 360},
                      {"fps", 10},
                      {"channel", "__CHANNEL__:3"}};
  const Json sound = {{"channel", "__CHANNEL__:4"}};
  // A refusal is an error answer with no body run.
  const auto refused = [&](const std::string& name, const Json& body, std::uint64_t document) {
    recorder.ran.clear();
    const auto r = call(recorder, name, body, document).result;
    return r && r->is_error() && recorder.ran.empty();
  };
  // Nothing chosen: no capture, no sound, no previews; the list comes without previews.
  EXPECT_TRUE(refused("start_screen_capture", start, 2));
  EXPECT_TRUE(refused("start_system_audio_capture", sound, 2));
  // With no choice, a preview answers null and a byte preview answers empty, without running the
  // body.
  EXPECT_EQ(call(recorder, "capture_screen_source_thumbnail", Json{{"sourceId", screen}}, 2)
                .result->json(),
            nullptr);
  EXPECT_TRUE(call(recorder, "capture_screen_source_thumbnail_bytes", Json{{"sourceId", screen}}, 2)
                  .result->bytes()
                  .empty());
  EXPECT_EQ(recorder.ran, "");
  // The source list is still served, through the list body, which is how it comes without
  // previews.
  call(recorder, "enumerate_screen_sources", Json::object(), 2);
  EXPECT_EQ(recorder.ran, "list_screen_sources");
  // A malformed id keeps its own answer (it captures nothing).
  call(recorder, "capture_screen_source_thumbnail", Json{{"sourceId", "scr"}}, 2);
  EXPECT_EQ(recorder.ran, "thumbnail");

  // The user chose the screen for document 2: another document (the page after a reload) and
  // another source get nothing; the page that asked starts one capture, and only one.
  grants.chosen(screen, {"main", 2});
  EXPECT_TRUE(refused("start_screen_capture", start, 3));
  EXPECT_TRUE(refused("start_screen_capture",
                      Json{{"sourceId", "screen:2:0"},
                           {"maxWidth", 640},
                           {"maxHeight", 360},
                           {"fps", 10},
                           {"channel", "__CHANNEL__:3"}},
                      2));
  recorder.ran.clear();
  EXPECT_EQ(call(recorder, "capture_screen_source_thumbnail", Json{{"sourceId", screen}}, 2)
                .result->json(),
            "thumbnail");
  // The first start for the chosen source and document succeeds; a second is refused, as one
  // choice allows a single capture.
  const auto started = call(recorder, "start_screen_capture", start, 2).result;
  ASSERT_TRUE(started && !started->is_error());
  EXPECT_TRUE(refused("start_screen_capture", start, 2));
  // While it shares: one sound capture for it, not two, and none for another document.
  EXPECT_TRUE(refused("start_system_audio_capture", sound, 3));
  const auto audio = call(recorder, "start_system_audio_capture", sound, 2).result;
  ASSERT_TRUE(audio && !audio->is_error());
  EXPECT_TRUE(refused("start_system_audio_capture", sound, 2));
  // Stopping the sound capture frees its place, so a new one may start.
  call(recorder, "stop_system_audio_capture", Json{{"captureId", audio->json()}}, 2);
  EXPECT_FALSE(refused("start_system_audio_capture", sound, 2));
  // The share stopped: no more sound and no more previews of the screen.
  call(recorder, "stop_screen_capture", Json{{"captureId", started->json()}}, 2);
  EXPECT_TRUE(refused("start_system_audio_capture", sound, 2));
  EXPECT_EQ(call(recorder, "capture_screen_source_thumbnail", Json{{"sourceId", screen}}, 2)
                .result->json(),
            nullptr);
  // A choice left unused expires.
  const auto now = quorvin::commands::CaptureGrants::Clock::now();
  // A choice dated one second past its lifetime is already expired, so the start that follows is
  // refused.
  grants.chosen(screen, {"main", 2},
                now - quorvin::commands::CaptureGrants::kChoiceLifetime - std::chrono::seconds(1));
  EXPECT_TRUE(refused("start_screen_capture", start, 2));
}

TEST(ChannelId, ParsesOnlyTheExactForm) {
  using quorvin::commands::parse_channel_id;
  // Accepts an optional plus sign and leading zeros; the value must fit in 32 bits, 4294967295
  // being the largest, and nothing may come before or after it.
  EXPECT_EQ(parse_channel_id("__CHANNEL__:12"), 12U);
  EXPECT_EQ(parse_channel_id("__CHANNEL__:+12"), 12U);
  EXPECT_EQ(parse_channel_id("__CHANNEL__:0"), 0U);
  EXPECT_EQ(parse_channel_id("__CHANNEL__:4294967295"), 4294967295U);
  EXPECT_EQ(parse_channel_id("__CHANNEL__:00000000000000000001"), 1U);
  EXPECT_FALSE(parse_channel_id("__CHANNEL__:+").has_value());
  EXPECT_FALSE(parse_channel_id("__CHANNEL__:12 ").has_value());
  EXPECT_FALSE(parse_channel_id("x__CHANNEL__:12").has_value());
}

}  // namespace
