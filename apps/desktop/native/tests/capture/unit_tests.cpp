// Capture commands against a fake desktop and a fake sound device: id parsing, listing rules,
// previews, scaling, clamping, the worker lifecycles and the audio conversion.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "capture_platform/capture_registry.hpp"
#include "fakes.hpp"
#include "screen_audio/audio_conversion.hpp"
#include "screen_audio/screen_audio.hpp"
#include "screen_capture/screen_capture.hpp"
#include "screen_sources/image_pipeline.hpp"
#include "screen_sources/screen_sources.hpp"
#include "test_support.hpp"

namespace {

using namespace capture_test;
using capture_platform::DeviceFormat;
using capture_platform::MonitorInfo;
using capture_platform::SampleType;
using capture_platform::SourceKind;
using capture_platform::WindowInfo;
using screen_sources::Size;
using namespace std::chrono_literals;

// --- Source ids -------------------------------------------------------------------------------

TEST(SourceIds, ParseAcceptsOnlyWellFormedIdsWithAnUnsigned32BitNumber) {
  struct Case {
    const char* id;
    bool valid;
    SourceKind kind;
    std::uint32_t number;
  };
  // The accepted grammar by example: a lowercase kind, a decimal number with at most one leading
  // plus and a value up to 4294967295, and a last field of exactly 0. A sign alone, a double plus,
  // a minus, a suffix, an overflow, a missing field, a nonzero last field or a capitalised kind is
  // rejected.
  const Case cases[] = {
      {"screen:12:0", true, SourceKind::monitor, 12},
      {"screen:+12:0", true, SourceKind::monitor, 12},
      {"window:4294967295:0", true, SourceKind::window, 4294967295U},
      {"window:0:0", true, SourceKind::window, 0},
      {"screen::0", false, {}, 0},
      {"screen:+:0", false, {}, 0},
      {"screen:++1:0", false, {}, 0},
      {"screen:-1:0", false, {}, 0},
      {"screen:1x:0", false, {}, 0},
      {"screen:4294967296:0", false, {}, 0},
      {"window:123", false, {}, 0},
      {"window:12:1", false, {}, 0},
      {"Screen:1:0", false, {}, 0},
      {"scr", false, {}, 0},
      {"", false, {}, 0},
  };
  // Kind and number are compared only for ids expected to parse. A wrong verdict on validity stops
  // the test at that id.
  for (const auto& c : cases) {
    const auto parsed = screen_sources::parse_source_id(c.id);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.id;
    if (c.valid) {
      EXPECT_EQ(parsed->kind, c.kind) << c.id;
      EXPECT_EQ(parsed->number, c.number) << c.id;
    }
  }
}

// --- Scaling and clamping ---------------------------------------------------------------------

TEST(Scaling, FitKeepsAspectRoundsAndNeverEnlarges) {
  struct Case {
    Size image, box, expected;
  };
  // Traced: 1000x2000 into 192x108 is bound by height, 108/2000 = 0.054, giving width 54.
  // 2560x1600 into 1920x1080 scales by 1080/1600 = 0.675, giving 1728. 100x50 already fits and
  // stays. 1x10000 keeps a width of 1 rather than 0. A zero-width image comes back unchanged.
  const Case cases[] = {
      {{1920, 1080}, {192, 108}, {192, 108}},   {{1000, 2000}, {192, 108}, {54, 108}},
      {{100, 50}, {192, 108}, {100, 50}},       {{3840, 2160}, {1920, 1080}, {1920, 1080}},
      {{1280, 720}, {1920, 1080}, {1280, 720}}, {{2560, 1600}, {1920, 1080}, {1728, 1080}},
      {{1, 10000}, {192, 108}, {1, 108}},       {{0, 10}, {192, 108}, {0, 10}},
      {{1920, 1080}, {1280, 720}, {1280, 720}},
  };
  for (const auto& c : cases) {
    const Size got = screen_sources::fit_into(c.image, c.box);
    EXPECT_EQ(got, c.expected) << c.image.width << "x" << c.image.height << " into " << c.box.width
                               << "x" << c.box.height << " gave " << got.width << "x" << got.height;
  }
}

TEST(Scaling, CaptureSettingsAreClampedToTheirRanges) {
  struct Case {
    std::uint32_t w, h, fps, ew, eh, efps;
  };
  // The cases show the ranges: width 320 to 3840, height 180 to 2160 and fps 5 to 60. Zero fps is
  // raised to 5, and the largest uint32 in any field comes down to that field's maximum.
  const Case cases[] = {
      {1920, 1080, 0, 1920, 1080, 5}, {1920, 1080, 1000, 1920, 1080, 60},
      {100, 5000, 30, 320, 2160, 30}, {4294967295U, 0, 4294967295U, 3840, 180, 60},
      {320, 180, 5, 320, 180, 5},
  };
  for (const auto& c : cases) {
    const auto s = screen_capture::clamp_settings(c.w, c.h, c.fps);
    EXPECT_EQ(s.max_width, c.ew);
    EXPECT_EQ(s.max_height, c.eh);
    EXPECT_EQ(s.fps, c.efps);
  }
}

TEST(Scaling, TriangleResizeKeepsColoursAndEdges) {
  // Left half red, right half blue, reduced 3:1: the halves stay apart and pure.
  RgbaImage image = solid_image(300, 60, 0xFF0000);
  // In RGBA order, zeroing byte 0 and setting byte 2 turns the red of x 150..299 into blue.
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 150; x < 300; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * 300 + x) * 4];
      p[0] = 0;
      p[2] = 255;
    }
  }
  const RgbaImage small = screen_sources::resize_triangle(image, {100, 20});
  ASSERT_EQ(small.width, 100U);
  ASSERT_EQ(small.height, 20U);
  ASSERT_EQ(small.pixels.size(), 100U * 20U * 4U);
  // Reads a pixel of the 100x20 result as 0xRRGGBB and ignores alpha.
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = &small.pixels[(static_cast<std::size_t>(y) * 100 + x) * 4];
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  };
  // Exact equality, not close_to: pixels away from the boundary near x 50 must keep the pure
  // colour. The corner pixels show the image edges keep it too.
  EXPECT_EQ(at(10, 10), 0xFF0000U);
  EXPECT_EQ(at(90, 10), 0x0000FFU);
  EXPECT_EQ(at(0, 0), 0xFF0000U);
  EXPECT_EQ(at(99, 19), 0x0000FFU);
}

TEST(Scaling, ThumbnailIsAJpegWithinTheBox) {
  struct Case {
    std::uint32_t w, h;
    int ew, eh;
  };
  for (const Case c :
       {Case{1920, 1080, 192, 108}, Case{1000, 2000, 54, 108}, Case{100, 50, 100, 50}}) {
    // The three sizes repeat fit cases with a 192x108 box. The centre colour is checked with
    // tolerance 8 because JPEG is lossy.
    auto jpeg = screen_sources::make_thumbnail_jpeg(solid_image(c.w, c.h, 0x20C040));
    ASSERT_TRUE(jpeg.has_value());
    auto image = decode_jpeg(*jpeg);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.ew);
    EXPECT_EQ(image->height, c.eh);
    EXPECT_TRUE(close_to(image->pixel(image->width / 2, image->height / 2), 0x20C040, 8));
  }
  // A zero-width image gives no thumbnail rather than an empty JPEG.
  EXPECT_FALSE(screen_sources::make_thumbnail_jpeg(RgbaImage{0, 10, {}}).has_value());
}

// --- Listing ----------------------------------------------------------------------------------

std::unique_ptr<FakeScreen> desktop_with_filters() {
  // Of seven windows only 26 and 27 are listed. 21 is minimised, 22 is narrower than 80, 23 is
  // shorter than 60, and 24 and 25 have titles made only of whitespace. 26 is exactly 80x60, so
  // both limits are inclusive.
  auto owned = std::make_unique<FakeScreen>();
  FakeScreen& screen = *owned;
  screen.monitor_list = Outcome<std::vector<MonitorInfo>>::success(
      {{11, "", 1920, 1080}, {12, "", 1000, 2000}, {13, "HDMI-1", 100, 50}});
  screen.window_list = Outcome<std::vector<WindowInfo>>::success({
      {21, "Minimised", 800, 600, true},
      {22, "Narrow", 79, 600, false},
      {23, "Short", 600, 59, false},
      {24, "   ", 600, 600, false},
      {25, "\xC2\xA0\xE3\x80\x80\t", 600, 600, false},  // no-break and ideographic spaces
      {26, "x", 80, 60, false},
      {27, "  Editor  ", 1000, 2000, false},
  });
  // Every monitor first gets a 1920x1080 image, then 12 and 13 get their own sizes so their
  // previews differ. Window 26 captures red, and 27 opens but fails. Windows with no sources
  // entry, such as 21, are unknown to the capturer.
  for (std::uint32_t id : {11U, 12U, 13U}) {
    screen.sources[id] = {1920, 1080, {0x3060C0}, {}};
  }
  screen.sources[12] = {1000, 2000, {0x3060C0}, {}};
  screen.sources[13] = {100, 50, {0x3060C0}, {}};
  screen.sources[26] = {80, 60, {0xC03030}, {}};
  screen.sources[27] = {1000, 2000, {}, "window is not shown"};
  return owned;
}

TEST(Listing, MonitorsFirstThenTheWindowsThatPassTheFilter) {
  auto owned = desktop_with_filters();
  FakeScreen& screen = *owned;
  const auto result = screen_sources::list_screen_sources(screen);
  ASSERT_TRUE(result.is_json());
  const auto& list = result.json();
  ASSERT_EQ(list.size(), 5U) << list.dump();
  // Unnamed monitors get a numbered default name counted from 1 in list order, a named one keeps
  // its output name, and window titles keep their surrounding spaces.
  const char* expected[][3] = {{"screen:11:0", "Bildschirm 1", "screen"},
                               {"screen:12:0", "Bildschirm 2", "screen"},
                               {"screen:13:0", "HDMI-1", "screen"},
                               {"window:26:0", "x", "window"},
                               {"window:27:0", "  Editor  ", "window"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i]["id"], expected[i][0]);
    EXPECT_EQ(list[i]["name"], expected[i][1]);
    EXPECT_EQ(list[i]["kind"], expected[i][2]);
    EXPECT_TRUE(list[i]["thumbnailPng"].is_null());
  }
  EXPECT_EQ(list[3]["width"], 80);
  EXPECT_EQ(list[3]["height"], 60);
  EXPECT_EQ(screen.opens.load(), 0) << "listing without previews never captures";
}

TEST(Listing, EnumerateAddsPreviewsAndNullWhereCaptureFails) {
  auto owned = desktop_with_filters();
  const auto result = screen_sources::enumerate_screen_sources(*owned);
  ASSERT_TRUE(result.is_json());
  const auto& list = result.json();
  ASSERT_EQ(list.size(), 5U);
  // Preview sizes for the three monitors and window 26; at 80x60, window 26 fits the box unscaled.
  // The thumbnailPng field holds a base64 JPEG, which is what gets decoded.
  const int sizes[][2] = {{192, 108}, {54, 108}, {100, 50}, {80, 60}};
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(list[i]["thumbnailPng"].is_string()) << list[i].dump();
    auto image = decode_jpeg(base64_decode(list[i]["thumbnailPng"]));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, sizes[i][0]);
    EXPECT_EQ(image->height, sizes[i][1]);
  }
  EXPECT_TRUE(list[4]["thumbnailPng"].is_null());
}

// Each failed enumeration is logged to stderr and drops only its own kind. With monitors failing,
// the two windows remain; with windows failing, the three monitors remain.
TEST(Listing, AFailedEnumerationLeavesOutOnlyItsKind) {
  auto screen = desktop_with_filters();
  screen->monitor_list = Outcome<std::vector<MonitorInfo>>::failure("no RandR");
  testing::internal::CaptureStderr();
  auto result = screen_sources::list_screen_sources(*screen);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.is_json());
  EXPECT_EQ(result.json().size(), 2U);
  EXPECT_NE(err.find("monitor enumeration failed: no RandR"), std::string::npos) << err;

  // A fresh desktop, so the monitor failure set above does not carry over into the second half.
  screen = desktop_with_filters();
  screen->window_list = Outcome<std::vector<WindowInfo>>::failure("no tree");
  testing::internal::CaptureStderr();
  result = screen_sources::list_screen_sources(*screen);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.json().size(), 3U);
  EXPECT_NE(err.find("window enumeration failed: no tree"), std::string::npos) << err;
}

// --- Thumbnail commands -----------------------------------------------------------------------

TEST(Thumbnails, AnswersPerIdForBothForms) {
  auto owned = desktop_with_filters();
  FakeScreen& screen = *owned;
  struct Case {
    const char* id;
    const char* error;  // base64 form's error, or null
    bool has_image;
  };
  // Ids that cannot be split into kind:number:0 give an error in the text form, and empty bytes
  // plus one stderr line in the bytes form. window::0 and an overflowing number, which the strict
  // parser above rejects, count as well-formed here and give null quietly, like ids with no
  // capturable image.
  const Case cases[] = {
      {"window:123", "unknown source id format: window:123", false},
      {"scr", "unknown source id format: scr", false},
      {"window::0", nullptr, false},
      {"window:99999999999:0", nullptr, false},
      {"window:4242:0", nullptr, false},  // no such window
      {"window:27:0", nullptr, false},    // capture fails
      {"window:21:0", nullptr, false},    // listed as minimised, unknown to the capturer
      {"screen:12:0", nullptr, true},
      {"screen:+13:0", nullptr, true},
  };
  for (const auto& c : cases) {
    // The text form is called before stderr capture starts, so only the bytes form's log line is
    // compared. Both forms must give the same width for one id.
    const auto text = screen_sources::capture_screen_source_thumbnail(screen, {c.id});
    testing::internal::CaptureStderr();
    const auto raw = screen_sources::capture_screen_source_thumbnail_bytes(screen, {c.id});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(raw.is_raw()) << c.id;
    if (c.error != nullptr) {
      ASSERT_TRUE(text.is_error()) << c.id;
      EXPECT_EQ(text.error_text(), c.error);
      EXPECT_TRUE(raw.bytes().empty());
      EXPECT_EQ(err, std::string("capture_screen_source_thumbnail_bytes: unknown id format: ") +
                         c.id + "\n");
      continue;
    }
    ASSERT_TRUE(text.is_json()) << c.id;
    EXPECT_TRUE(err.empty()) << err;
    if (!c.has_image) {
      EXPECT_TRUE(text.json().is_null()) << c.id;
      EXPECT_TRUE(raw.bytes().empty()) << c.id;
      continue;
    }
    auto from_text = decode_jpeg(base64_decode(text.json().get<std::string>()));
    auto from_raw = decode_jpeg(raw.bytes());
    ASSERT_TRUE(from_text && from_raw) << c.id;
    EXPECT_LE(from_raw->width, 192);
    EXPECT_LE(from_raw->height, 108);
    EXPECT_EQ(from_text->width, from_raw->width);
  }
}

TEST(Thumbnails, ScreenSourceJsonHasEveryKey) {
  screen_sources::ScreenSource source{"screen:1:0", "Bildschirm 1", "screen", std::nullopt, 640,
                                      480};
  // All six keys are present even without a thumbnail, which is then null.
  const auto json = screen_sources::to_json(source);
  EXPECT_EQ(json, (shell::Json{{"id", "screen:1:0"},
                               {"name", "Bildschirm 1"},
                               {"kind", "screen"},
                               {"thumbnailPng", nullptr},
                               {"width", 640},
                               {"height", 480}}));
}

// --- Screen capture worker --------------------------------------------------------------------

std::shared_ptr<FakeScreen> capture_screen() {
  // One 2560x1600 source with the image list red, red, green, so frame order can be checked by
  // colour.
  auto screen = std::make_shared<FakeScreen>();
  screen->sources[7] = {2560, 1600, {0xFF0000, 0xFF0000, 0x00FF00}, {}};
  return screen;
}

TEST(ScreenCapture, StreamsScaledFramesInOrderUntilStopped) {
  auto screen = capture_screen();
  auto channel = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> watch = channel;
  // The test's own reference is dropped right after the start. watch expiring later then proves
  // the worker held the last reference and let it go.
  const auto started =
      screen_capture::start_screen_capture(screen, {"window:7:0", 1920, 1080, 60, channel});
  channel.reset();
  ASSERT_TRUE(started.is_json()) << started.error_text();
  const auto id = started.json().get<std::uint32_t>();
  auto recorder = watch.lock();
  // recorder holds the channel only while waiting and is reset before stop, so after stop only a
  // worker that failed to release it could keep it alive.
  ASSERT_TRUE(recorder->wait_for([](const auto& m) { return m.size() >= 4; }, kPatience));
  EXPECT_TRUE(has_capture_thread(id));
  {
    std::lock_guard lock(screen->mutex);
    EXPECT_EQ(screen->capture_thread_name, "screen-capture-" + std::to_string(id));
  }
  recorder.reset();

  // Stop answers null and joins the worker. Right after it, the channel is released and the thread
  // is gone from /proc.
  EXPECT_TRUE(screen_capture::stop_screen_capture({id}).json().is_null());
  EXPECT_TRUE(watch.expired()) << "the worker releases its channel when it ends";
  EXPECT_FALSE(has_capture_thread(id));
}

TEST(ScreenCapture, FramesCarryIdSizeAndTheSourceContent) {
  auto screen = capture_screen();
  auto channel = std::make_shared<RecordingChannel>();
  const auto id =
      screen_capture::start_screen_capture(screen, {"window:7:0", 1920, 1080, 60, channel})
          .json()
          .get<std::uint32_t>();
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return m.size() >= 3; }, kPatience));
  screen_capture::stop_screen_capture({id});
  const auto frames = channel->messages();
  // The count is taken right after stop. A frame in the next 100 ms would mean stop returned while
  // the worker still ran.
  const std::size_t after_stop = frames.size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(channel->count(), after_stop) << "no frame after stop";

  std::vector<std::uint32_t> colours;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame["captureId"], id);
    // 1728x1080 is 2560x1600 fitted into the 1920x1080 limit at scale 1080/1600 = 0.675.
    EXPECT_EQ(frame["width"], 1728);
    EXPECT_EQ(frame["height"], 1080);
    auto image = decode_jpeg(base64_decode(frame["jpegBase64"]));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 1728);
    EXPECT_EQ(image->height, 1080);
    colours.push_back(image->pixel(800, 500));
  }
  // Successive frames show successive images of the source's list, so frames go out in capture
  // order.
  EXPECT_TRUE(close_to(colours[0], 0xFF0000, 8));
  EXPECT_TRUE(close_to(colours[1], 0xFF0000, 8));
  EXPECT_TRUE(close_to(colours[2], 0x00FF00, 8));
}

TEST(ScreenCapture, UnknownSourcesFailWithoutTakingAnId) {
  auto screen = capture_screen();
  auto channel = std::make_shared<RecordingChannel>();
  // Zero width, height and fps are clamped up rather than refused, so this start succeeds and
  // takes an id.
  const auto first = screen_capture::start_screen_capture(screen, {"window:7:0", 0, 0, 0, channel});
  // Whether the id names another window, is malformed or is negative, the start answers with the
  // same not-found error.
  for (const char* id : {"window:8:0", "screen:7:0x", "bogus", "window:-7:0"}) {
    auto other = std::make_shared<RecordingChannel>();
    std::weak_ptr<RecordingChannel> watch = other;
    const auto failed =
        screen_capture::start_screen_capture(screen, {id, 1920, 1080, 30, std::move(other)});
    ASSERT_TRUE(failed.is_error()) << id;
    EXPECT_EQ(failed.error_text(), std::string("screen source ") + id + " not found");
    EXPECT_TRUE(watch.expired()) << "the channel is released unused";
  }
  const auto second =
      screen_capture::start_screen_capture(screen, {"window:7:0", 0, 0, 0, channel});
  ASSERT_TRUE(first.is_json() && second.is_json());
  // The four failed starts took no ids, so the second success gets the number right after the
  // first.
  EXPECT_EQ(second.json().get<std::uint32_t>(), first.json().get<std::uint32_t>() + 1);
  screen_capture::stop_screen_capture({first.json().get<std::uint32_t>()});
  screen_capture::stop_screen_capture({second.json().get<std::uint32_t>()});
  // Stopping an id that never existed also answers null.
  EXPECT_TRUE(screen_capture::stop_screen_capture({4000000000U}).json().is_null());
}

TEST(ScreenCapture, AFailedSendEndsTheWorkerAndStopStillAnswersNull) {
  auto screen = capture_screen();
  // The channel takes two messages and refuses the third. That refusal must end the worker and
  // release the channel.
  auto channel = std::make_shared<RecordingChannel>(2);
  std::weak_ptr<RecordingChannel> watch = channel;
  const auto id =
      screen_capture::start_screen_capture(screen, {"window:7:0", 640, 480, 60, std::move(channel)})
          .json()
          .get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience)) << "worker kept its channel";
  EXPECT_TRUE(eventually([&] { return !has_capture_thread(id); }, kPatience));
  // captures is the fake's count of images taken. It must not grow once the worker has ended.
  const int captures = screen->captures.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(screen->captures.load(), captures) << "no capture after the page went";
  EXPECT_TRUE(screen_capture::stop_screen_capture({id}).json().is_null());
}

TEST(ScreenCapture, WorkerReportsVanishedAndFailingSources) {
  auto screen = capture_screen();
  screen->opens_left = 1;  // the start's check succeeds, the worker's open does not
  auto channel = std::make_shared<RecordingChannel>();
  auto unused = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> watch = unused;
  testing::internal::CaptureStderr();
  // The unused channel expiring marks the worker's end, so its stderr line is complete before it
  // is read.
  auto id =
      screen_capture::start_screen_capture(screen, {"window:7:0", 640, 480, 30, std::move(unused)})
          .json()
          .get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "screen-capture " + std::to_string(id) + ": source vanished before capture started\n");
  screen_capture::stop_screen_capture({id});

  screen = capture_screen();
  // Second case: the source opens but every capture fails. The worker logs and keeps trying, so
  // three failed captures pass while its thread still exists.
  screen->sources[7].error = "the window is gone";
  testing::internal::CaptureStderr();
  id = screen_capture::start_screen_capture(screen, {"window:7:0", 640, 480, 60, channel})
           .json()
           .get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return screen->captures.load() >= 3; }, kPatience));
  EXPECT_TRUE(has_capture_thread(id)) << "a source still there is tried until stopped";
  screen_capture::stop_screen_capture({id});
  err = testing::internal::GetCapturedStderr();
  const std::string line =
      "screen-capture " + std::to_string(id) + ": capture failed: the window is gone\n";
  // Only the first line is compared, since later attempts may log again before stop.
  EXPECT_EQ(err.substr(0, line.size()), line);
  // A failed capture sends nothing to the page.
  EXPECT_EQ(channel->count(), 0U);
}

TEST(ScreenCapture, ASourceThatClosesEndsTheWorkerAndReleasesTheChannel) {
  // The start's check and the worker's open succeed; the window then fails to read and is no
  // longer there when the worker looks again, as a window closed while shared.
  auto screen = capture_screen();
  // Unlike the retry case above, here the re-open after the failed read finds nothing, so the
  // worker ends and logs only the source closed line.
  screen->sources[7].error = "BadDrawable";
  screen->opens_left = 2;
  auto channel = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> watch = channel;
  testing::internal::CaptureStderr();
  const auto id =
      screen_capture::start_screen_capture(screen, {"window:7:0", 640, 480, 60, std::move(channel)})
          .json()
          .get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience))
      << "the page never learns that the share ended";
  EXPECT_TRUE(eventually([&] { return !has_capture_thread(id); }, kPatience));
  const int captures = screen->captures.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(screen->captures.load(), captures) << "no capture after the source closed";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "screen-capture " + std::to_string(id) + ": source closed: BadDrawable\n");
  EXPECT_TRUE(screen_capture::stop_screen_capture({id}).json().is_null());
}

TEST(ScreenCapture, APageThatHasNotTakenTheLastFrameGetsNoNewOneUntilItDoes) {
  auto screen = capture_screen();
  auto channel = std::make_shared<RecordingChannel>();
  // Holding before the start makes the first frame count as waiting at once, so the worker sees a
  // busy page from its first send.
  channel->hold();
  const auto id =
      screen_capture::start_screen_capture(screen, {"window:7:0", 640, 480, 60, channel})
          .json()
          .get<std::uint32_t>();
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return !m.empty(); }, kPatience));
  // Several capture periods go by while the page is busy.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(channel->count(), 1U) << "frames queue behind the page";
  // One capture and one message while held: the worker takes no image while the page has a frame
  // waiting.
  EXPECT_EQ(screen->captures.load(), 1) << "images taken that could not be sent";
  // take_all sets waiting_bytes back to 0, after which two more frames must arrive.
  channel->take_all();
  EXPECT_TRUE(channel->wait_for([](const auto& m) { return m.size() >= 3; }, kPatience))
      << "the frames did not come back once the page took the last one";
  screen_capture::stop_screen_capture({id});
}

// A fetched frame's head and JPEG, as the page reads them.
struct Fetched {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double captured_ms = 0;
  std::optional<DecodedImage> image;
};

// Reads the head the page sees: width in bytes 0..3 and height in 4..7, both little-endian, the
// capture time as a little-endian double in 8..15, and the JPEG after kFrameHeadBytes. A frame no
// longer than the head fails the check and returns with no image.
Fetched read_fetched(const shell::Bytes& frame) {
  Fetched out;
  EXPECT_GT(frame.size(), screen_capture::kFrameHeadBytes);
  if (frame.size() <= screen_capture::kFrameHeadBytes) return out;
  // Assembles bytes least significant first, so 80 07 00 00 gives 0x0780 = 1920.
  const auto le = [&frame](std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{frame[at + i]} << (8 * i);
    return value;
  };
  out.width = static_cast<std::uint32_t>(le(0, 4));
  out.height = static_cast<std::uint32_t>(le(4, 4));
  // bit_cast reinterprets the 64 bits as a double, compared below with wall_ms() milliseconds.
  out.captured_ms = std::bit_cast<double>(le(8, 8));
  out.image = decode_jpeg(shell::Bytes(
      frame.begin() + static_cast<std::ptrdiff_t>(screen_capture::kFrameHeadBytes), frame.end()));
  return out;
}

// Milliseconds since the epoch on the system clock, the clock the frames' capture times are
// compared with.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ScreenCapture, FetchedFramesGoToTheOutletWithTheirHeadAndTheChannelNamesIt) {
  auto screen = capture_screen();
  auto outlet = std::make_shared<RecordingOutlet>();
  auto channel = std::make_shared<RecordingChannel>(SIZE_MAX, outlet);
  // Taken before the start, so every capture time must be at or after it.
  const double before = wall_ms();
  // Built as a named object so fetch_frames can be set before it is moved into the start.
  screen_capture::StartScreenCaptureArgs args{"window:7:0", 1920, 1080, 60, channel};
  args.fetch_frames = true;
  const auto started = screen_capture::start_screen_capture(screen, std::move(args));
  ASSERT_TRUE(started.is_json()) << started.error_text();
  const auto id = started.json().get<std::uint32_t>();
  // Waits on the outlet, since fetched frames never go through the channel.
  ASSERT_TRUE(outlet->wait_for(3, kPatience));
  screen_capture::stop_screen_capture({id});

  // The channel's only message says where the frames are; they come only there.
  const auto messages = channel->messages();
  // With fetch_frames the channel gets just one message naming the outlet path, and no frame
  // messages.
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], nlohmann::json({{"captureId", id}, {"frames", outlet->path()}}));
  std::vector<std::uint32_t> colours;
  double last = 0;
  for (const auto& frame : outlet->frames()) {
    const Fetched fetched = read_fetched(frame);
    EXPECT_EQ(fetched.width, 1728U);
    EXPECT_EQ(fetched.height, 1080U);
    // Capture times never go backwards and lie between the start and the moment each frame is
    // read.
    EXPECT_GE(fetched.captured_ms, std::max(before, last));
    EXPECT_LE(fetched.captured_ms, wall_ms());
    last = fetched.captured_ms;
    ASSERT_TRUE(fetched.image.has_value());
    EXPECT_EQ(fetched.image->width, 1728);
    EXPECT_EQ(fetched.image->height, 1080);
    colours.push_back(fetched.image->pixel(800, 500));
  }
  EXPECT_TRUE(close_to(colours[0], 0xFF0000, 8));
  EXPECT_TRUE(close_to(colours[2], 0x00FF00, 8));
}

TEST(ScreenCapture, FramesToAnOutletKeepTheirPaceAndEndWhenThePageWent) {
  auto screen = capture_screen();
  // The page fetches nothing and goes after the sixth frame (its outlet refuses the seventh).
  auto outlet = std::make_shared<RecordingOutlet>(6);
  auto channel = std::make_shared<RecordingChannel>(SIZE_MAX, outlet);
  std::weak_ptr<RecordingChannel> watch = channel;
  screen_capture::StartScreenCaptureArgs args{"window:7:0", 640, 480, 20, std::move(channel)};
  args.fetch_frames = true;
  const auto started = std::chrono::steady_clock::now();
  const auto id =
      screen_capture::start_screen_capture(screen, std::move(args)).json().get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience)) << "worker kept its channel";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outlet->count(), 6U);
  // Seven captures for six frames: the seventh image was taken, its offer refused, and nothing was
  // captured after that.
  EXPECT_EQ(screen->captures.load(), 7) << "one image per frame, and none after the page went";
  // Six periods of 50 ms at least: the pace is the capture's, not as fast as it can go.
  EXPECT_GE(took, 250ms);
  EXPECT_TRUE(eventually([&] { return !has_capture_thread(id); }, kPatience));
  EXPECT_TRUE(screen_capture::stop_screen_capture({id}).json().is_null());
}

TEST(ScreenCapture, FetchingFramesNeedsAPageThatCanFetchThem) {
  auto screen = capture_screen();
  const auto start = [&screen](std::shared_ptr<RecordingChannel> channel, bool fetch) {
    screen_capture::StartScreenCaptureArgs args{"window:7:0", 640, 480, 30, std::move(channel)};
    args.fetch_frames = fetch;
    return screen_capture::start_screen_capture(screen, std::move(args));
  };
  const auto first = start(std::make_shared<RecordingChannel>(), false);
  // No outlet to be had, or the page gone before it heard where the frames are: no capture runs.
  for (const std::size_t accepts : {SIZE_MAX, std::size_t{0}}) {
    // SIZE_MAX with no outlet means open_frame_outlet gives null. 0 with an outlet means the
    // channel refuses the message naming the outlet path.
    auto channel = std::make_shared<RecordingChannel>(
        accepts, accepts == 0 ? std::make_shared<RecordingOutlet>() : nullptr);
    std::weak_ptr<RecordingChannel> watch = channel;
    const auto failed = start(std::move(channel), true);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error_text(), "the page cannot fetch frames");
    EXPECT_TRUE(watch.expired()) << "the channel is released unused";
  }
  const auto second = start(std::make_shared<RecordingChannel>(), false);
  ASSERT_TRUE(first.is_json() && second.is_json());
  const auto first_id = first.json().get<std::uint32_t>();
  const auto second_id = second.json().get<std::uint32_t>();
  // Only the start whose page had gone took an id, as one whose thread could not start does.
  EXPECT_EQ(second_id, first_id + 2);
  // first_id + 1 went to the refused start, yet no worker thread ever carried that id.
  EXPECT_FALSE(has_capture_thread(first_id + 1));
  screen_capture::stop_screen_capture({first_id});
  screen_capture::stop_screen_capture({second_id});
}

TEST(ScreenCapture, StopAllJoinsEveryWorker) {
  auto screen = capture_screen();
  std::vector<std::uint32_t> ids;
  ids.reserve(3);
  for (int i = 0; i < 3; ++i) {
    ids.push_back(screen_capture::start_screen_capture(
                      screen, {"window:7:0", 640, 480, 5, std::make_shared<RecordingChannel>()})
                      .json()
                      .get<std::uint32_t>());
  }
  // Returns the number of captures stopped, three here, and 0 on a second call once none are left.
  EXPECT_EQ(screen_capture::stop_all_screen_captures(), 3U);
  for (auto id : ids) {
    EXPECT_FALSE(has_capture_thread(id));
  }
  EXPECT_EQ(screen_capture::stop_all_screen_captures(), 0U);
}

// --- Audio conversion -------------------------------------------------------------------------

template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  // Copies the values' bytes in host order, the raw packet form these tests feed to the conversion
  // and the fake device.
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Block align is channels * bits / 8, so two 16-bit channels give 4 bytes per frame and two 24-bit
// channels give 6.
DeviceFormat format_of(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       SampleType type) {
  return {channels, rate, bits, static_cast<std::uint32_t>(channels * bits / 8), type};
}

TEST(AudioConversion, SampleTypesChannelsAndRates) {
  using screen_audio::convert_packet;
  // Stereo float at 48 kHz goes out unchanged.
  const std::vector<float> stereo{0.5F, -0.25F, 1.0F, -1.0F};
  EXPECT_EQ(convert_packet(bytes_of(stereo), format_of(2, 48000, 32, SampleType::floating)),
            stereo);
  // Mono is doubled to both sides.
  EXPECT_EQ(convert_packet(bytes_of(std::vector<float>{0.1F, 0.2F}),
                           format_of(1, 48000, 32, SampleType::floating)),
            (std::vector<float>{0.1F, 0.1F, 0.2F, 0.2F}));
  // 5.1 keeps the first two channels of each frame.
  std::vector<float> six;
  for (int f = 0; f < 2; ++f) {
    for (int c = 0; c < 6; ++c) {
      six.push_back(static_cast<float>(f * 10 + c));
    }
  }
  // Frames 0 and 1 hold f*10+c, so keeping channels 0 and 1 of each gives 0, 1, 10, 11.
  EXPECT_EQ(convert_packet(bytes_of(six), format_of(6, 48000, 32, SampleType::floating)),
            (std::vector<float>{0, 1, 10, 11}));
  // 16-bit integers: 32767 is 1.0, -32768 a little below -1.
  const auto ints = convert_packet(bytes_of(std::vector<std::int16_t>{32767, -32768, 0, 16384}),
                                   format_of(2, 48000, 16, SampleType::integer));
  ASSERT_EQ(ints.size(), 4U);
  EXPECT_FLOAT_EQ(ints[0], 1.0F);
  // -1.0000305 is -32768/32767, which shows 16-bit samples are divided by 32767.
  EXPECT_NEAR(ints[1], -1.0000305F, 1e-6);
  EXPECT_FLOAT_EQ(ints[2], 0.0F);
  // 32-bit integers scale by 2^-31.
  const auto wide = convert_packet(bytes_of(std::vector<std::int32_t>{1 << 30, -(1 << 30)}),
                                   format_of(2, 48000, 32, SampleType::integer));
  // 2^30 over 2^31 is exactly 0.5, so exact equality holds.
  EXPECT_EQ(wide, (std::vector<float>{0.5F, -0.5F}));
  // 24-bit packed: silence of the right length (4 frames of 6 bytes).
  EXPECT_EQ(convert_packet(std::vector<std::uint8_t>(24, 0x7F),
                           format_of(2, 48000, 24, SampleType::integer)),
            std::vector<float>(8, 0.0F));
  // Nothing to send.
  EXPECT_TRUE(
      convert_packet(bytes_of(stereo), format_of(0, 48000, 32, SampleType::floating)).empty());
  // Zero channels and an empty packet give nothing. In the next check, 8 bytes are shorter than
  // one 24-byte frame of six floats and also give nothing.
  EXPECT_TRUE(convert_packet({}, format_of(2, 48000, 32, SampleType::floating)).empty());
  EXPECT_TRUE(convert_packet(bytes_of(std::vector<float>{1, 2}),
                             format_of(6, 48000, 32, SampleType::floating))
                  .empty());
}

// 441 frames at 44.1 kHz are 10 ms, which become 480 frames at 48 kHz. Left ramps up and right
// down so both channels are checked.
TEST(AudioConversion, ResamplesEachPacketLinearlyOnItsOwn) {
  std::vector<float> ramp;
  for (int f = 0; f < 441; ++f) {
    ramp.push_back(static_cast<float>(f));
    ramp.push_back(static_cast<float>(-f));
  }
  const auto out =
      screen_audio::convert_packet(bytes_of(ramp), format_of(2, 44100, 32, SampleType::floating));
  ASSERT_EQ(out.size(), 480U * 2);
  EXPECT_FLOAT_EQ(out[0], 0.0F);  // starts at the packet's first frame
  EXPECT_FLOAT_EQ(out[1], 0.0F);
  for (std::size_t j = 1; j < 480; ++j) {
    // Output frame j reads source position j*44100/48000. For j = 100 that is 91.875, between
    // frames 91 and 92. Positions past the last frame, 440, hold its value.
    const double pos = static_cast<double>(j) * 44100.0 / 48000.0;
    EXPECT_NEAR(out[2 * j], std::min(pos, 440.0), 1e-3);
    EXPECT_NEAR(out[2 * j + 1], -std::min(pos, 440.0), 1e-3);
  }
  // Upsampling a 2-frame packet from 8 kHz: 12 frames, the tail holds the last frame.
  const auto up = screen_audio::convert_packet(bytes_of(std::vector<float>{0, 0, 6, 6}),
                                               format_of(2, 8000, 32, SampleType::floating));
  // Two frames at 8 kHz scale by 6 to 12 frames. Frame 1 sits at 1/6 of the way from 0 to 6,
  // giving 1.0. Frame 11 lies past the last source frame and holds 6.
  ASSERT_EQ(up.size(), 24U);
  EXPECT_FLOAT_EQ(up[2], 1.0F);
  EXPECT_FLOAT_EQ(up[22], 6.0F);
}

TEST(AudioConversion, FrameMessageEncodesLittleEndianFloats) {
  // Sample rate and channel count in the message are always 48000 and 2, whatever the device
  // format was.
  const auto frame = screen_audio::make_audio_frame(9, {1.0F, -0.5F});
  EXPECT_EQ(frame, (shell::Json{{"captureId", 9},
                                {"sampleRate", 48000},
                                {"channels", 2},
                                {"samplesBase64", "AACAPwAAAL8="}}));
}

// --- Audio worker -----------------------------------------------------------------------------

capture_platform::LoopbackOpener fake_device(const std::shared_ptr<FakeDeviceScript>& script) {
  // Each call makes a new FakeLoopback on the shared script, so the test can read the script's
  // fields after the worker has used the device.
  return [script] {
    return capture_platform::LoopbackOpenResult{std::make_unique<FakeLoopback>(script), {}};
  };
}

TEST(AudioCapture, SendsOneFramePerPacketAndStopJoins) {
  auto script = std::make_shared<FakeDeviceScript>();
  // Mono 16-bit at 44.1 kHz passes through all three conversions. Each 441-sample packet becomes
  // 480 stereo frames, 480*2*4 = 3840 bytes.
  script->format = format_of(1, 44100, 16, SampleType::integer);
  script->packets.push_back(bytes_of(std::vector<std::int16_t>(441, 16384)));
  script->packets.push_back(bytes_of(std::vector<std::int16_t>(441, -16384)));
  auto channel = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> watch = channel;
  const auto started = screen_audio::start_system_audio_capture(fake_device(script), {channel});
  ASSERT_TRUE(started.is_json());
  const auto id = started.json().get<std::uint32_t>();
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return m.size() >= 2; }, kPatience));
  EXPECT_TRUE(has_audio_thread(id));
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->thread_name, "screen-audio-" + std::to_string(id));
  }
  const auto frames = channel->messages();
  channel.reset();
  EXPECT_TRUE(screen_audio::stop_system_audio_capture({id}).json().is_null());
  EXPECT_TRUE(watch.expired());
  // released shows the device was let go when the worker ended.
  EXPECT_TRUE(script->released.load());
  EXPECT_FALSE(has_audio_thread(id));

  ASSERT_EQ(frames.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[i]["captureId"], id);
    EXPECT_EQ(frames[i]["sampleRate"], 48000);
    EXPECT_EQ(frames[i]["channels"], 2);
    const auto bytes = base64_decode(frames[i]["samplesBase64"]);
    ASSERT_EQ(bytes.size(), 480U * 2 * 4);
    float first = 0;
    std::memcpy(&first, bytes.data(), 4);
    // 16384 over 32767 is about 0.50002, so the first sample of each frame is near +0.5 then -0.5,
    // in packet order.
    EXPECT_NEAR(first, i == 0 ? 0.5F : -0.5F, 1e-4);
  }
}

TEST(AudioCapture, AFailedSendEndsTheWorker) {
  auto script = std::make_shared<FakeDeviceScript>();
  script->format = format_of(2, 48000, 32, SampleType::floating);
  script->packets.push_back(bytes_of(std::vector<float>(960, 0.25F)));
  script->repeat_last = true;
  // Three messages are taken and the fourth send fails. That must end the worker even though the
  // device keeps repeating packets.
  auto channel = std::make_shared<RecordingChannel>(3);
  std::weak_ptr<RecordingChannel> watch = channel;
  const auto id = screen_audio::start_system_audio_capture(fake_device(script), {channel})
                      .json()
                      .get<std::uint32_t>();
  ASSERT_TRUE(channel->wait_for([](const auto& m) { return m.size() >= 3; }, kPatience));
  channel.reset();
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience));
  EXPECT_TRUE(script->released.load());
  EXPECT_TRUE(eventually([&] { return !has_audio_thread(id); }, kPatience));
  EXPECT_TRUE(screen_audio::stop_system_audio_capture({id}).json().is_null());
  // A second stop of the same id also answers null.
  EXPECT_TRUE(screen_audio::stop_system_audio_capture({id}).json().is_null());
}

TEST(AudioCapture, SetupAndReadFailuresGoToStandardError) {
  auto channel = std::make_shared<RecordingChannel>();
  std::weak_ptr<RecordingChannel> watch = channel;
  testing::internal::CaptureStderr();
  // Setup fails: the worker still gets an id, logs the failing step and its error, and ends,
  // releasing the channel.
  const auto failing = [] {
    return capture_platform::LoopbackOpenResult{nullptr, {"get_mixformat", "Unsupported format"}};
  };
  const auto first = screen_audio::start_system_audio_capture(failing, {std::move(channel)})
                         .json()
                         .get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return watch.expired(); }, kPatience));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "screen-audio " + std::to_string(first) + ": get_mixformat: Unsupported format\n");

  auto script = std::make_shared<FakeDeviceScript>();
  script->format = format_of(2, 48000, 32, SampleType::floating);
  script->packets.push_back(bytes_of(std::vector<float>(960, 0.25F)));
  script->read_error = "device gone";
  channel = std::make_shared<RecordingChannel>();
  testing::internal::CaptureStderr();
  const auto second = screen_audio::start_system_audio_capture(fake_device(script), {channel})
                          .json()
                          .get<std::uint32_t>();
  // The failed setup still took an id, so ids stay consecutive.
  EXPECT_EQ(second, first + 1);
  // A second failed read means the first one has been reported and the thread went on.
  ASSERT_TRUE(eventually([&] { return script->failed_reads >= 2; }, kPatience));
  // A read failure is logged and the worker keeps reading.
  EXPECT_TRUE(has_audio_thread(second)) << "read failures do not end it";
  screen_audio::stop_system_audio_capture({second});
  err = testing::internal::GetCapturedStderr();
  const std::string line =
      "screen-audio " + std::to_string(second) + ": read_from_device: device gone\n";
  EXPECT_EQ(err.substr(0, line.size()), line);
  EXPECT_EQ(channel->count(), 0U);
  EXPECT_TRUE(screen_audio::stop_system_audio_capture({first}).json().is_null());
}

TEST(AudioCapture, TwoCapturesAreIndependent) {
  auto make_script = [] {
    auto script = std::make_shared<FakeDeviceScript>();
    script->format = format_of(2, 48000, 32, SampleType::floating);
    script->packets.push_back(bytes_of(std::vector<float>(960, 0.25F)));
    script->repeat_last = true;
    return script;
  };
  auto a = std::make_shared<RecordingChannel>();
  auto b = std::make_shared<RecordingChannel>();
  const auto id_a = screen_audio::start_system_audio_capture(fake_device(make_script()), {a})
                        .json()
                        .get<std::uint32_t>();
  const auto id_b = screen_audio::start_system_audio_capture(fake_device(make_script()), {b})
                        .json()
                        .get<std::uint32_t>();
  EXPECT_EQ(id_b, id_a + 1);
  screen_audio::stop_system_audio_capture({id_a});
  const std::size_t before = b->count();
  // More than two new frames after a's stop show b keeps running, rather than just finishing a
  // frame already under way.
  ASSERT_TRUE(b->wait_for([&](const auto& m) { return m.size() > before + 2; }, kPatience));
  EXPECT_FALSE(has_audio_thread(id_a));
  EXPECT_TRUE(has_audio_thread(id_b));
  // Only b was still registered, so one capture is stopped.
  EXPECT_EQ(screen_audio::stop_all_audio_captures(), 1U);
  EXPECT_FALSE(has_audio_thread(id_b));
}

// --- Registry ---------------------------------------------------------------------------------

TEST(Registry, ReplacingAnEntryDetachesTheOldThreadAndUnknownIdsAreIgnored) {
  // Inserting a second entry under id 5 leaves the first thread running on its own: stop sets only
  // the new flag and joins the new thread. Both lambdas capture locals by reference, so the test
  // sets the old flag itself and waits for that thread to finish before the scope ends.
  capture_platform::CaptureRegistry registry;
  auto old_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> old_done{false};
  registry.insert(5, {old_flag, std::thread([&] {
                        while (!old_flag->load()) {
                          std::this_thread::sleep_for(1ms);
                        }
                        old_done = true;
                      })});
  auto new_flag = std::make_shared<std::atomic<bool>>(false);
  registry.insert(5, {new_flag, std::thread([&] {
                        while (!new_flag->load()) {
                          std::this_thread::sleep_for(1ms);
                        }
                      })});
  // An id that was never inserted is ignored without touching entry 5.
  capture_platform::stop_capture(registry, 6);  // ignored
  EXPECT_TRUE(registry.contains(5));
  capture_platform::stop_capture(registry, 5);
  EXPECT_TRUE(new_flag->load());
  EXPECT_FALSE(old_flag->load()) << "the replaced worker keeps running on its own";
  EXPECT_FALSE(registry.contains(5));
  old_flag->store(true);
  ASSERT_TRUE(eventually([&] { return old_done.load(); }, kPatience));
}

}  // namespace
