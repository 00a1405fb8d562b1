#pragma once

// Shared pieces of the capture tests: a recording channel, a JPEG decoder, a child process
// showing a test window, and a look at the process's thread names.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/channel.hpp"

namespace capture_test {

// How long a test waits for what must happen. A wait ends as soon as it has happened, so this
// only bounds a broken run; a loaded machine (tests side by side, other builds) is slow, not
// wrong.
inline constexpr std::chrono::seconds kPatience{60};

// Keeps every frame offered, as a page that never fetches them; refuses once `accept_limit` were
// taken (the page gone).
class RecordingOutlet final : public shell::FrameOutlet {
 public:
  explicit RecordingOutlet(std::size_t accept_limit = SIZE_MAX) : accept_limit_(accept_limit) {}

  [[nodiscard]] const std::string& path() const override { return path_; }
  bool offer(shell::Bytes frame) override;
  [[nodiscard]] std::size_t waiting() const override;

  std::vector<shell::Bytes> frames();
  std::size_t count();
  bool wait_for(std::size_t frames, std::chrono::milliseconds timeout);

 private:
  const std::string path_ = "/frames-of-the-test";
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<shell::Bytes> frames_;
  std::size_t accept_limit_;
};

// Keeps every message; refuses sends once `accept_limit` messages were taken (the page gone).
// Opens `outlet` as its frame outlet, when there is one.
class RecordingChannel final : public shell::StreamChannel {
 public:
  explicit RecordingChannel(std::size_t accept_limit = SIZE_MAX,
                            std::shared_ptr<RecordingOutlet> outlet = nullptr)
      : outlet_(std::move(outlet)), accept_limit_(accept_limit) {}

  bool send(const nlohmann::json& message) override;
  [[nodiscard]] std::size_t waiting_bytes() const override;
  [[nodiscard]] shell::FrameOutletPtr open_frame_outlet() override { return outlet_; }

  // A page that is busy: what is sent from now on waits until take_all().
  void hold();
  void take_all();

  std::vector<nlohmann::json> messages();
  std::size_t count();
  std::size_t refused();
  // Waits until `done(messages)` holds; false when `timeout` passed first.
  bool wait_for(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<RecordingOutlet> outlet_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> messages_;
  std::size_t accept_limit_;
  std::size_t refused_ = 0;
  bool holding_ = false;
  std::size_t waiting_ = 0;  // messages sent while held, not yet taken
};

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  [[nodiscard]] std::uint32_t pixel(int x, int y) const;  // 0xRRGGBB
};

std::optional<DecodedImage> decode_jpeg(const std::vector<std::uint8_t>& jpeg);
std::vector<std::uint8_t> base64_decode(const std::string& text);

// True when the colour is within `tolerance` of `expected` in every channel.
bool close_to(std::uint32_t colour, std::uint32_t expected, int tolerance = 40);

// The program tests/capture/test_window.cpp as a child process.
class TestWindow {
 public:
  TestWindow(const std::string& title, int width, int height, std::uint32_t colour);
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow();

  [[nodiscard]] bool ready() const { return window_id_ != 0; }
  [[nodiscard]] std::uint32_t id() const { return window_id_; }
  [[nodiscard]] std::string source_id() const;
  // Sends one command line and waits for the program's answer line.
  bool command(const std::string& line, const std::string& answer);
  void quit();

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  std::uint32_t window_id_ = 0;
};

// Plays a window manager's part in the X server: publishes _NET_CLIENT_LIST and marks one
// client hidden; the list goes away with the object.
class FakeWindowManager {
 public:
  FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;
  ~FakeWindowManager();
  bool manage(const std::vector<std::uint32_t>& clients, std::uint32_t hidden);

 private:
  void* display_;
};

// Writes a 440 Hz stereo tone at half amplitude as a 16-bit 48 kHz WAV file into `dir`.
std::string write_tone(const std::string& dir, double seconds);

// paplay playing a file into the default output, stopped when the object goes.
class Player {
 public:
  explicit Player(const std::string& file);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();
  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// The largest absolute sample of an AudioFrame message.
float peak_of(const nlohmann::json& frame);

// Stands in for a toolkit's own X error handler: counts the errors that reach it.
void install_counting_x_error_handler();
int counted_x_errors();
// Makes one failing X request on a connection of its own (a query of a window that is not).
void provoke_x_error();

// Names (comm) of this process's threads right now.
std::vector<std::string> thread_names();
// Whether the worker thread of that screen or audio capture exists now, by its OS name
// ("screen-audio-7", or the short form when the full name exceeds 15 bytes).
bool has_capture_thread(std::uint32_t id);
bool has_audio_thread(std::uint32_t id);

// Polls `done` every 10 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace capture_test
