// Capture commands on a real desktop session: Xvfb for screens and windows, PulseAudio with a
// null sink for system audio. Run by tools/test/22-native-capture.sh inside such a session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "screen_audio/screen_audio.hpp"
#include "screen_capture/screen_capture.hpp"
#include "screen_sources/screen_sources.hpp"
#include "test_support.hpp"

namespace {

using namespace capture_test;
using namespace std::chrono_literals;

// Fill colours for the test windows; frames arrive as JPEG, so checks compare with close_to and
// not with exact equality.
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x00FF00;

// The process id keeps these titles apart from windows of other runs in the same session, since
// windows are found by name.
std::string unique_title(const std::string& what) {
  return "quorvin capture test " + what + " " + std::to_string(getpid());
}

// Returns a pointer into list, valid only while list lives, or null when no entry matches.
const shell::Json* find_by(const shell::Json& list, const char* key, const std::string& value) {
  for (const auto& entry : list) {
    if (entry[key] == value) {
      return &entry;
    }
  }
  return nullptr;
}

// Uses the listing without previews; returns null Json when that listing holds no screen.
shell::Json first_screen() {
  const auto list = screen_sources::list_screen_sources().json();
  for (const auto& entry : list) {
    if (entry["kind"] == "screen") {
      return entry;
    }
  }
  return nullptr;
}

// Every test needs an X display; a failed ASSERT in SetUp stops the test before its body runs.
class Session : public testing::Test {
 protected:
  void SetUp() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside a desktop session";
  }
};

// --- Sources ----------------------------------------------------------------------------------

TEST_F(Session, ListingFindsTheScreenAndTheTestWindowByTitle) {
  TestWindow shown(unique_title("listed"), 320, 240, kRed);
  // 50x50 is under the 80x60 minimum, so this window must be missing from the list.
  TestWindow tiny(unique_title("tiny"), 50, 50, kRed);
  TestWindow hidden(unique_title("hidden"), 320, 240, kRed);
  ASSERT_TRUE(shown.ready() && tiny.ready() && hidden.ready());
  // Unmapped after creation, so it must be missing from the list as well.
  ASSERT_TRUE(hidden.command("unmap", "unmapped"));

  // This is the listing without previews, so every thumbnailPng must be null.
  const auto result = screen_sources::list_screen_sources();
  ASSERT_TRUE(result.is_json());
  const auto& list = result.json();
  const shell::Json screen = first_screen();
  ASSERT_FALSE(screen.is_null()) << list.dump();
  // The session's screen is expected to be 1920x1080.
  EXPECT_EQ(screen["width"], 1920);
  EXPECT_EQ(screen["height"], 1080);
  EXPECT_TRUE(screen_sources::parse_source_id(screen["id"].get<std::string>()).has_value());

  const auto* window = find_by(list, "name", unique_title("listed"));
  ASSERT_NE(window, nullptr) << list.dump();
  // The listed id must equal the one the test window reports, so resolving either one reaches the
  // same window.
  EXPECT_EQ((*window)["id"], shown.source_id());
  EXPECT_EQ((*window)["kind"], "window");
  EXPECT_EQ((*window)["width"], 320);
  EXPECT_EQ((*window)["height"], 240);
  EXPECT_TRUE((*window)["thumbnailPng"].is_null());
  EXPECT_EQ(find_by(list, "name", unique_title("tiny")), nullptr);
  EXPECT_EQ(find_by(list, "name", unique_title("hidden")), nullptr);
}

TEST_F(Session, WithAWindowManagerTheClientListDecides) {
  // The fake manager will take two of these windows as clients and mark one of those two as
  // minimised.
  TestWindow managed(unique_title("managed"), 320, 240, kRed);
  TestWindow minimised(unique_title("minimised"), 320, 240, kRed);
  TestWindow unmanaged(unique_title("unmanaged"), 320, 240, kRed);
  ASSERT_TRUE(managed.ready() && minimised.ready() && unmanaged.ready());

  shell::Json list;
  // Both results are declared outside the block so that they outlive the manager, which is torn
  // down at the closing brace.
  shell::CommandResult thumbnail = shell::CommandResult::ok(nullptr);
  {
    // Listing and thumbnail both run while the manager exists; the unmanaged window must then be
    // left out, and the minimised one too.
    FakeWindowManager manager;
    ASSERT_TRUE(manager.manage({managed.id(), minimised.id()}, minimised.id()));
    list = screen_sources::list_screen_sources().json();
    thumbnail = screen_sources::capture_screen_source_thumbnail({minimised.source_id()});
  }

  EXPECT_NE(find_by(list, "name", unique_title("managed")), nullptr) << list.dump();
  EXPECT_EQ(find_by(list, "name", unique_title("minimised")), nullptr);
  EXPECT_EQ(find_by(list, "name", unique_title("unmanaged")), nullptr);
  // Resolving ignores the list filter: the minimised client still has a preview.
  EXPECT_TRUE(thumbnail.is_json() && thumbnail.json().is_string());
}

// Checks that both thumbnail commands decode to the same fitted sizes, that the preview keeps the
// window's colour, that an unknown window gives null or an empty body, and that listed previews
// stay within 192x108.
TEST_F(Session, ThumbnailsDecodeAsJpegWithinTheBoundsInBothForms) {
  TestWindow window(unique_title("thumb"), 320, 240, kRed);
  ASSERT_TRUE(window.ready());
  const std::string screen_id = first_screen()["id"];
  struct Case {
    std::string id;
    int width, height;
  };
  // The 1920x1080 screen fills the 192x108 box; the 320x240 window is scaled by 108/240 = 0.45 to
  // 144x108.
  for (const Case& c : {Case{screen_id, 192, 108}, Case{window.source_id(), 144, 108}}) {
    const auto text = screen_sources::capture_screen_source_thumbnail({c.id});
    ASSERT_TRUE(text.is_json() && text.json().is_string()) << c.id;
    const auto raw = screen_sources::capture_screen_source_thumbnail_bytes({c.id});
    ASSERT_TRUE(raw.is_raw());
    // The decoded base64 text and the raw body must both be JPEGs of the same size.
    for (const auto& jpeg : {base64_decode(text.json().get<std::string>()), raw.bytes()}) {
      auto image = decode_jpeg(jpeg);
      ASSERT_TRUE(image.has_value()) << c.id;
      EXPECT_EQ(image->width, c.width) << c.id;
      EXPECT_EQ(image->height, c.height) << c.id;
    }
  }
  auto preview = decode_jpeg(
      screen_sources::capture_screen_source_thumbnail_bytes({window.source_id()}).bytes());
  ASSERT_TRUE(preview.has_value());
  // (72, 54) is the centre of the 144x108 preview.
  EXPECT_TRUE(close_to(preview->pixel(72, 54), kRed)) << std::hex << preview->pixel(72, 54);

  // No such window: null and an empty body.
  EXPECT_TRUE(screen_sources::capture_screen_source_thumbnail({"window:1:0"}).json().is_null());
  EXPECT_TRUE(
      screen_sources::capture_screen_source_thumbnail_bytes({"window:1:0"}).bytes().empty());

  // The listing with previews: each thumbnail present must fit the box, and the test window must
  // have one.
  const auto all = screen_sources::enumerate_screen_sources().json();
  const auto* listed = find_by(all, "id", window.source_id());
  ASSERT_NE(listed, nullptr);
  for (const auto& entry : all) {
    if (entry["thumbnailPng"].is_string()) {
      auto image = decode_jpeg(base64_decode(entry["thumbnailPng"]));
      ASSERT_TRUE(image.has_value()) << entry["id"];
      EXPECT_LE(image->width, 192);
      EXPECT_LE(image->height, 108);
    }
  }
  EXPECT_TRUE((*listed)["thumbnailPng"].is_string());
}

// --- Capture stream ---------------------------------------------------------------------------

std::uint32_t centre_colour(const shell::Json& frame) {
  // A frame that does not decode gives 0xFFFFFFFF, which describe_frames prints as ffffffff.
  auto image = decode_jpeg(base64_decode(frame["jpegBase64"]));
  if (!image) {
    return 0xFFFFFFFF;
  }
  return image->pixel(image->width / 2, image->height / 2);
}

// The message for a failed wait: the frame count and then each frame's centre colour as hex
// digits.
std::string describe_frames(const std::vector<shell::Json>& frames) {
  std::string text = std::to_string(frames.size()) + " frames:";
  for (const auto& frame : frames) {
    // 16 bytes hold " ffffffff" and its terminating zero.
    std::array<char, 16> colour{};
    (void)std::snprintf(colour.data(), colour.size(), " %06x", centre_colour(frame));
    text += colour.data();
  }
  return text;
}

TEST_F(Session, WindowCaptureShowsTheColourChangeInOrderAndStopEndsIt) {
  TestWindow window(unique_title("stream"), 400, 300, kRed);
  ASSERT_TRUE(window.ready());
  auto channel = std::make_shared<RecordingChannel>();
  const auto begun = std::chrono::steady_clock::now();
  // A width and height of 0 leave the box to the capture's own clamping; the rate is 10 frames a
  // second.
  const auto started =
      screen_capture::start_screen_capture({window.source_id(), 0, 0, 10, channel});
  ASSERT_TRUE(started.is_json()) << started.error_text();
  const auto id = started.json().get<std::uint32_t>();

  auto red_frames = [](const std::vector<shell::Json>& frames) {
    return std::count_if(frames.begin(), frames.end(),
                         [](const auto& f) { return close_to(centre_colour(f), kRed); });
  };
  // Two red frames show that the stream runs before the colour changes.
  ASSERT_TRUE(channel->wait_for([&](const auto& m) { return red_frames(m) >= 2; }, kPatience))
      << describe_frames(channel->messages());
  EXPECT_TRUE(has_capture_thread(id));
  ASSERT_TRUE(window.command("color 00ff00", "painted"));
  ASSERT_TRUE(channel->wait_for(
      [](const auto& m) { return !m.empty() && close_to(centre_colour(m.back()), kGreen); },
      kPatience));
  const std::size_t seen = channel->count();
  // Waits for two more frames after the green one before stopping.
  ASSERT_TRUE(channel->wait_for([&](const auto& m) { return m.size() >= seen + 2; }, kPatience));

  // stop answers null, and the capture thread must be gone right after it.
  EXPECT_TRUE(screen_capture::stop_screen_capture({id}).json().is_null());
  const auto elapsed = std::chrono::steady_clock::now() - begun;
  EXPECT_FALSE(has_capture_thread(id));
  const auto frames = channel->messages();
  // Nothing may arrive in the 300 ms after stop.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(channel->count(), frames.size()) << "a frame arrived after stop";

  // Red first, then green, never red again; the size fits the clamped 320 x 180 box.
  bool green_seen = false;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame["captureId"], id);
    // 400x300 in a 320x180 box is limited by its height: 180/300 = 0.6 gives 240x180.
    EXPECT_EQ(frame["width"], 240);
    EXPECT_EQ(frame["height"], 180);
    const std::uint32_t colour = centre_colour(frame);
    if (close_to(colour, kGreen)) {
      green_seen = true;
    } else {
      EXPECT_FALSE(green_seen) << "colour " << std::hex << colour << " after green";
    }
  }
  EXPECT_TRUE(green_seen);
  EXPECT_TRUE(close_to(centre_colour(frames.front()), kRed));
  // The worker sleeps out every interval, so it never outpaces the requested rate.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // 10 frames a second plus 2 frames of slack: a run of 3 s may hold at most 32 frames.
  EXPECT_LE(static_cast<double>(frames.size()), seconds * 10 + 2);
}

TEST_F(Session, ScreenCaptureScalesIntoTheBoxAndShowsTheWindow) {
  TestWindow window(unique_title("on screen"), 600, 450, kGreen);
  ASSERT_TRUE(window.ready());
  auto channel = std::make_shared<RecordingChannel>();
  const std::string screen_id = first_screen()["id"];
  // 1920x1080 into 1280x720 keeps the 16:9 ratio and scales both sides by 2/3.
  const auto id = screen_capture::start_screen_capture({screen_id, 1280, 720, 30, channel})
                      .json()
                      .get<std::uint32_t>();
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return m.size() >= 2; }, kPatience));
  screen_capture::stop_screen_capture({id});
  const auto frame = channel->messages().back();
  EXPECT_EQ(frame["width"], 1280);
  EXPECT_EQ(frame["height"], 720);
  auto image = decode_jpeg(base64_decode(frame["jpegBase64"]));
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 1280);
  // Without a window manager the window sits at (10, 10): (210, 160) on screen is inside it.
  EXPECT_TRUE(close_to(image->pixel(140, 107), kGreen)) << std::hex << image->pixel(140, 107);
}

TEST_F(Session, UnknownSourcesFailAndAClosedWindowEndsTheWorker) {
  // Malformed, non-numeric and unknown ids all fail with the same message: "nonsense" lacks the
  // form, "window:abc:0" has no number, and the other two name no source.
  for (const char* id : {"window:1:0", "screen:1:0", "window:abc:0", "nonsense"}) {
    const auto failed = screen_capture::start_screen_capture(
        {id, 1280, 720, 30, std::make_shared<RecordingChannel>()});
    ASSERT_TRUE(failed.is_error()) << id;
    EXPECT_EQ(failed.error_text(), std::string("screen source ") + id + " not found");
  }

  // A toolkit's own X error handler stays in charge of its errors; the worker's failing
  // requests stay inside the worker's traps.
  install_counting_x_error_handler();
  auto window = std::make_unique<TestWindow>(unique_title("closing"), 320, 240, kRed);
  ASSERT_TRUE(window->ready());
  auto channel = std::make_shared<RecordingChannel>();
  const auto id = screen_capture::start_screen_capture({window->source_id(), 0, 0, 20, channel})
                      .json()
                      .get<std::uint32_t>();
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return !m.empty(); }, kPatience));
  // Only the worker holds the channel now: its release is what the page sees as the share's end.
  std::weak_ptr<RecordingChannel> watch = channel;
  channel.reset();
  // Standard error is captured before the window closes, so the worker's closing line lands in it.
  testing::internal::CaptureStderr();
  window.reset();
  // The expired weak pointer shows that the worker dropped its channel after losing the window.
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience))
      << "the page never learns that the shared window closed";
  EXPECT_TRUE(eventually([&] { return !has_capture_thread(id); }, kPatience));
  // Stopping a capture whose worker has already ended still answers null.
  EXPECT_TRUE(screen_capture::stop_screen_capture({id}).json().is_null());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "screen-capture " + std::to_string(id) + ": source closed: ";
  EXPECT_EQ(err.substr(0, line.size()), line) << err;
  EXPECT_EQ(counted_x_errors(), 0) << "the worker's failing requests reached the toolkit";
  // One deliberate error must reach the counting handler, which shows it is still installed.
  provoke_x_error();
  EXPECT_EQ(counted_x_errors(), 1) << "the toolkit's own error did not reach its handler";
}

// --- System audio -----------------------------------------------------------------------------

TEST_F(Session, ATonePlayedIntoTheDefaultOutputArrivesAsStereoFloatFrames) {
  // A three-second tone file in the test's temporary directory.
  const std::string tone = write_tone(testing::TempDir(), 3.0);
  auto channel = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> watch = channel;
  const auto started = screen_audio::start_system_audio_capture({channel});
  ASSERT_TRUE(started.is_json());
  const auto id = started.json().get<std::uint32_t>();
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return !m.empty(); }, kPatience))
      << "the monitor source delivers (silent) packets before anything plays";
  EXPECT_TRUE(has_audio_thread(id));

  // Playback starts only once silent packets flow, so the loud frames come from this tone.
  Player player(tone);
  ASSERT_TRUE(player.started());
  ASSERT_TRUE(channel->wait_for(
      [](const auto& m) {
        // A peak above 0.3 marks frames that carry the tone and not silence.
        return std::any_of(m.begin(), m.end(), [](const auto& f) { return peak_of(f) > 0.3F; });
      },
      kPatience));
  EXPECT_TRUE(screen_audio::stop_system_audio_capture({id}).json().is_null());
  channel.reset();
  EXPECT_TRUE(watch.expired()) << "stop joined the worker, which released its channel";
  EXPECT_FALSE(has_audio_thread(id));
}

// The tone plays before the capture starts, so the first frames already carry it.
TEST_F(Session, AudioFramesHaveTheSpecifiedFormatAndPageLossEndsTheCapture) {
  const std::string tone = write_tone(testing::TempDir(), 3.0);
  Player player(tone);
  ASSERT_TRUE(player.started());
  auto channel = std::make_shared<RecordingChannel>(40);
  std::weak_ptr<RecordingChannel> watch = channel;
  const auto id = screen_audio::start_system_audio_capture({channel}).json().get<std::uint32_t>();
  // Waits for 40 messages, the number the channel was built with; the test then drops its
  // reference, and the worker must end on its own.
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return m.size() >= 40; }, kPatience));
  const auto frames = channel->messages();
  channel.reset();
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience)) << "a refused send ends it";
  EXPECT_TRUE(eventually([&] { return !has_audio_thread(id); }, kPatience));
  EXPECT_TRUE(screen_audio::stop_system_audio_capture({id}).json().is_null());

  float loudest = 0;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame["captureId"], id);
    EXPECT_EQ(frame["sampleRate"], 48000);
    EXPECT_EQ(frame["channels"], 2);
    const auto bytes = base64_decode(frame["samplesBase64"]);
    ASSERT_FALSE(bytes.empty());
    // Each stereo frame is two 32-bit floats, 8 bytes, so a partial frame would leave a remainder.
    ASSERT_EQ(bytes.size() % 8, 0U) << "whole stereo frames of 32-bit floats";
    // bytes.size() / 4 floats hold the copied bytes exactly, since the size is a multiple of 8.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    // Steps over left-right pairs: each sample must be finite and within [-1, 1], and both sides
    // must be equal.
    for (std::size_t i = 0; i < samples.size(); i += 2) {
      ASSERT_TRUE(std::isfinite(samples[i]) && std::abs(samples[i]) <= 1.0F);
      EXPECT_FLOAT_EQ(samples[i], samples[i + 1]) << "the tone is the same on both sides";
    }
    loudest = std::max(loudest, peak_of(frame));
  }
  // The loudest sample over all frames must lie within 0.05 of 0.5.
  EXPECT_NEAR(loudest, 0.5F, 0.05F);
}

TEST_F(Session, AudioSetupFailureIsReportedOnStandardError) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no capture runs yet in this process
  ASSERT_EQ(setenv("PULSE_SERVER", "unix:/nonexistent/quorvin-pulse", 1), 0);
  auto channel = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> watch = channel;
  testing::internal::CaptureStderr();
  // Start still answers with an id; the failure shows up later in the worker, which logs it and
  // releases the channel.
  const auto id =
      screen_audio::start_system_audio_capture({std::move(channel)}).json().get<std::uint32_t>();
  const bool ended = eventually([&] { return watch.expired(); }, kPatience);
  const std::string err = testing::internal::GetCapturedStderr();
  // Cleared only after the worker has ended, so no running capture reads the environment while it
  // changes.
  unsetenv("PULSE_SERVER");  // NOLINT(concurrency-mt-unsafe): the worker has ended
  ASSERT_TRUE(ended);
  const std::string line = "screen-audio " + std::to_string(id) + ": connect_context: ";
  EXPECT_EQ(err.substr(0, line.size()), line) << err;
  // Stopping a capture that has already failed still answers null.
  EXPECT_TRUE(screen_audio::stop_system_audio_capture({id}).json().is_null());
}

// --- Exit -------------------------------------------------------------------------------------

TEST_F(Session, ExitWhileCapturesRunStopsAndJoinsThemCleanly) {
  // The threadsafe style re-runs the test binary for each death test, so the child does not
  // inherit the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestWindow window(unique_title("exit"), 320, 240, kRed);
  ASSERT_TRUE(window.ready());
  const std::string source = window.source_id();
  // The child runs two screen captures and one audio capture on one channel; exit code 3 means
  // frames never came, and 4 means stopping found the wrong count or frames kept coming.
  EXPECT_EXIT(
      {
        auto channel = std::make_shared<RecordingChannel>();
        screen_capture::start_screen_capture({source, 640, 480, 30, channel});
        screen_capture::start_screen_capture({source, 640, 480, 60, channel});
        screen_audio::start_system_audio_capture({channel});
        if (!channel->wait_for([](const auto& m) { return m.size() >= 4; }, kPatience)) {
          // _Exit skips exit handlers, so a timeout reports 3 without the exit-time teardown
          // running.
          std::_Exit(3);
        }
        const std::size_t stopped =
            screen_capture::stop_all_screen_captures() + screen_audio::stop_all_audio_captures();
        const std::size_t before = channel->count();
        std::this_thread::sleep_for(200ms);
        const int code = stopped == 3 && channel->count() == before ? 0 : 4;
        std::exit(code);  // NOLINT(concurrency-mt-unsafe): the exit under test
      },
      testing::ExitedWithCode(0), "");

  // A program that exits without stopping them is stopped and joined on its way out.
  EXPECT_EXIT(
      {
        auto channel = std::make_shared<RecordingChannel>();
        screen_capture::start_screen_capture({source, 640, 480, 60, channel});
        screen_audio::start_system_audio_capture({channel});
        if (!channel->wait_for([](const auto& m) { return m.size() >= 4; }, kPatience)) {
          // Reached only on a timeout; the normal exit below leaves it to exit-time teardown to
          // stop and join both captures and still end with 0.
          std::_Exit(3);
        }
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): the exit under test
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
