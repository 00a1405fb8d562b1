#include "test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace capture_test {

// Once accept_limit_ messages are stored, each further send is counted as refused and dropped. A
// limit of 2 takes two messages and refuses the third and every later one. Waiters are notified in
// both cases, so a wait_for predicate wakes on refusals too.
bool RecordingChannel::send(const nlohmann::json& message) {
  std::lock_guard lock(mutex_);
  if (messages_.size() >= accept_limit_) {
    ++refused_;
    changed_.notify_all();
    return false;
  }
  messages_.push_back(message);
  // While held, each accepted message adds one to waiting_. The count is in messages, even though
  // waiting_bytes reports it.
  if (holding_) {
    ++waiting_;
  }
  changed_.notify_all();
  return true;
}

// Nonzero only between hold() and take_all(), after at least one send in that span.
std::size_t RecordingChannel::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void RecordingChannel::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

// Ends holding and clears the backlog but keeps messages_, so everything sent so far stays visible
// to messages() and count(). No waiter is notified here.
void RecordingChannel::take_all() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  waiting_ = 0;
}

// Returns a copy taken under the lock, so a caller can iterate it while a worker keeps sending.
std::vector<nlohmann::json> RecordingChannel::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t RecordingChannel::count() {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::size_t RecordingChannel::refused() {
  std::lock_guard lock(mutex_);
  return refused_;
}

// The predicate runs under mutex_ on the live vector, once at entry and again after each
// notification. It must not call other members of this channel: they lock the same non-recursive
// mutex. On timeout the result is the predicate's last value.
bool RecordingChannel::wait_for(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
}

// The frame is kept unless accept_limit_ frames are already held. A limit of 6 takes frames one to
// six and refuses the seventh, which is then destroyed with the by-value parameter.
bool RecordingOutlet::offer(shell::Bytes frame) {
  std::lock_guard lock(mutex_);
  if (frames_.size() >= accept_limit_) return false;
  frames_.push_back(std::move(frame));
  changed_.notify_all();
  return true;
}

// Frames are never removed, so this always equals count(), like a page that never fetches.
std::size_t RecordingOutlet::waiting() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

std::vector<shell::Bytes> RecordingOutlet::frames() {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::size_t RecordingOutlet::count() {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

// Unlike the channel, a refused offer does not notify, so waiting for more than accept_limit_
// frames runs to the timeout.
bool RecordingOutlet::wait_for(std::size_t frames, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= frames; });
}

// Indexes tightly packed row-major RGB, three bytes per pixel with no row padding. For a 1728-wide
// image, pixel (800, 500) starts at (500*1728+800)*3 = 2594400. x and y must lie inside the image.
std::uint32_t DecodedImage::pixel(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

std::optional<DecodedImage> decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  // Requires the JPEG start-of-image marker FF D8 before handing anything to libjpeg-turbo, so an
  // empty or failed base64 result gives nullopt at once.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    return std::nullopt;
  }
  tjhandle handle = tjInitDecompress();
  DecodedImage image;
  int subsampling = 0;
  int colourspace = 0;
  // The header is read first so that the output buffer can be sized. Subsampling and colourspace
  // are outputs the call needs but nothing uses.
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &image.width, &image.height,
                          &subsampling, &colourspace) != 0) {
    tjDestroy(handle);
    return std::nullopt;
  }
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // A pitch of 0 means width*3 bytes per row for TJPF_RGB, which matches the buffer size above and
  // the indexing in pixel().
  const int rc = tjDecompress2(handle, jpeg.data(), jpeg.size(), image.rgb.data(), image.width, 0,
                               image.height, TJPF_RGB, 0);
  // The handle is destroyed before the result is checked, so every path after a successful init
  // releases it.
  tjDestroy(handle);
  if (rc != 0) {
    return std::nullopt;
  }
  return image;
}

// The buffer starts at the text length, which is never smaller than the decoded length, and is
// then shrunk to what sodium wrote. Invalid input gives an empty vector rather than a partial one.
// With no ignore set, this includes any whitespace.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

// Compares red, green and blue separately; bits above the low 24 are ignored. With tolerance 8,
// 0x20C040 against 0x28B848 passes because each channel differs by exactly 8, while a difference
// of 9 in any one channel fails.
bool close_to(std::uint32_t colour, std::uint32_t expected, int tolerance) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((colour >> shift) & 0xFFU);
    const int b = static_cast<int>((expected >> shift) & 0xFFU);
    if (std::abs(a - b) > tolerance) {
      return false;
    }
  }
  return true;
}

// Spawns the window program with its stdin and stdout wired to two pipes. Commands go down in, and
// answers come back through out. If a pipe or the spawn fails, or no ready line comes within 10
// seconds, window_id_ stays 0 and ready() is false. Callers must check ready() before using the
// window.
TestWindow::TestWindow(const std::string& title, int width, int height, std::uint32_t colour) {
  std::array<int, 2> in{};
  std::array<int, 2> out{};
  if (pipe(in.data()) != 0 || pipe(out.data()) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the read end of in as stdin and the write end of out as stdout. It closes the
  // parent's ends, so that it sees end of input once this object closes to_child_.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // %06x writes six lowercase hex digits, so 0x3060C0 is passed as 3060c0, which the window
  // program parses in base 16.
  std::array<char, 16> colour_text{};
  (void)std::snprintf(colour_text.data(), colour_text.size(), "%06x", colour);
  std::string program = CAPTURE_TEST_WINDOW;
  std::string w = std::to_string(width);
  std::string h = std::to_string(height);
  // posix_spawn needs mutable char*, so the title and numbers are copied into local strings that
  // live past the call.
  std::string t = title;
  std::array<char*, 6> argv{program.data(), t.data(),           w.data(),
                            h.data(),       colour_text.data(), nullptr};
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once, so the child's exit reaches read_line as end of
  // file. The kept ends are closed by the destructor even when the spawn failed.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // The first line must be "ready <decimal id>". The number after the six-character prefix becomes
  // window_id_. Any other first line leaves the window not ready.
  if (auto line = read_line(std::chrono::seconds(10)); line && line->rfind("ready ", 0) == 0) {
    window_id_ = static_cast<std::uint32_t>(std::stoul(line->substr(6)));
  }
}

// quit() runs first, while to_child_ is still open for the quit line.
TestWindow::~TestWindow() {
  quit();
  if (to_child_ >= 0) {
    close(to_child_);
  }
  if (from_child_ >= 0) {
    close(from_child_);
  }
}

// Produces the same kind:number:0 form the source parser accepts; window 4194305 gives
// window:4194305:0.
std::string TestWindow::source_id() const { return "window:" + std::to_string(window_id_) + ":0"; }

// Succeeds only if the whole line was written and the next line read within 5 seconds equals
// answer exactly. An unexpected line is consumed and counts as failure.
bool TestWindow::command(const std::string& line, const std::string& answer) {
  const std::string text = line + "\n";
  if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return false;
  }
  auto reply = read_line(std::chrono::seconds(5));
  return reply && *reply == answer;
}

// Sends quit and polls for the exit every 20 ms, up to 100 times (about two seconds), then kills
// and reaps the child. Resetting pid_ makes a second call, such as the destructor's after an
// explicit quit(), return at once.
void TestWindow::quit() {
  if (pid_ <= 0) {
    return;
  }
  const std::string text = "quit\n";
  (void)!write(to_child_, text.data(), text.size());
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Serves lines already buffered before touching the pipe, so one read that brought two lines
// answers two calls. A timeout, poll or read error, or end of file ends with nullopt, and any
// partial line stays in buffered_.
std::optional<std::string> TestWindow::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    // The time left is recomputed every round, so several partial reads share one deadline. Less
    // than a millisecond left rounds down to 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd fd{from_child_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    std::array<char, 256> buffer{};
    const ssize_t n = read(from_child_, buffer.data(), buffer.size());
    if (n <= 0) {
      return std::nullopt;
    }
    buffered_.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Builds all samples in memory, then writes a 44-byte canonical WAV header followed by the data.
// The name contains the process id, so separate test processes sharing dir get separate files,
// while repeated calls in one process overwrite the same one.
std::string write_tone(const std::string& dir, double seconds) {
  std::string path = dir + "/quorvin-tone-" + std::to_string(getpid()) + ".wav";
  const std::uint32_t rate = 48000;
  // The frame count truncates: 1.5 seconds gives 72000 frames, stored as 144000 interleaved
  // samples with left equal to right.
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // 16383 is half the int16 range, so the peak is near 0.5 once converted to float. The phase
    // advances 440 cycles per 48000 frames.
    const auto v = static_cast<std::int16_t>(16383 * std::sin(2 * M_PI * 440 * i / rate));
    samples[2 * static_cast<std::size_t>(i)] = v;
    samples[2 * static_cast<std::size_t>(i) + 1] = v;
  }
  std::ofstream out(path, std::ios::binary);
  // Writes fields in host byte order, which matches the little-endian layout WAV expects on
  // little-endian hosts.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size counts everything after these eight bytes: 36 bytes of WAVE tag, fmt chunk and
  // data header, plus the samples. 72000 frames give 36 + 288000.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(rate);
  // The byte rate is rate times the 4-byte block of two 16-bit channels: 48000 * 4 = 192000.
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
  return path;
}

// posix_spawnp looks paplay up on PATH. A failed spawn leaves pid_ at -1, so started() is false.
// The process may end on its own before this object goes.
Player::Player(const std::string& file) {
  std::string program = "paplay";
  std::string path = file;
  std::array<char*, 3> argv{program.data(), path.data(), nullptr};
  pid_t pid = -1;
  pid_ = posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// SIGTERM followed by a blocking wait also reaps a player that had already finished.
Player::~Player() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Reads the decoded payload four bytes at a time as native floats and ignores a trailing partial
// sample. An empty or undecodable payload gives 0.
float peak_of(const nlohmann::json& frame) {
  const auto bytes = base64_decode(frame["samplesBase64"]);
  float peak = 0;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    float v = 0;
    std::memcpy(&v, bytes.data() + i, 4);
    peak = std::max(peak, std::abs(v));
  }
  return peak;
}

// display_ is null when no X server can be reached. manage() then returns false, and the
// destructor does nothing.
FakeWindowManager::FakeWindowManager() : display_(XOpenDisplay(nullptr)) {}

// Only the root's client list is removed. The hidden state set on a client window stays on that
// window.
FakeWindowManager::~FakeWindowManager() {
  if (display_ != nullptr) {
    auto* display = static_cast<Display*>(display_);
    XDeleteProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_CLIENT_LIST", False));
    XCloseDisplay(display);
  }
}

// Format-32 properties take an array of long in Xlib, hence the copy from uint32_t. XSync waits
// until the server has processed both changes, so anything that reads the properties after this
// returns sees them.
bool FakeWindowManager::manage(const std::vector<std::uint32_t>& clients, std::uint32_t hidden) {
  if (display_ == nullptr) {
    return false;
  }
  auto* display = static_cast<Display*>(display_);
  std::vector<long> list(clients.begin(), clients.end());
  XChangeProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()),
                  static_cast<int>(list.size()));
  // Replaces the window's whole state list with this single atom. hidden must name an existing
  // window, or the request fails with an X error.
  const long state = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False));
  XChangeProperty(display, hidden, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&state), 1);
  XSync(display, False);
  return true;
}

namespace {
// Atomic so counted_x_errors can read it while X calls on other threads invoke the handler.
std::atomic<int> x_errors{0};
// Returning lets the process go on after the error, where Xlib's default handler would end it.
int count_x_error(Display* /*display*/, XErrorEvent* /*event*/) {
  ++x_errors;
  return 0;
}
}  // namespace

// Process-wide, and it replaces the previous handler without ever restoring it.
void install_counting_x_error_handler() { XSetErrorHandler(count_x_error); }

int counted_x_errors() { return x_errors.load(); }

// XSync makes the failing request's error come back before the connection closes. When the
// counting handler is installed, the count has therefore grown by the time this returns.
void provoke_x_error() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return;
  }
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, 0x7FFFFFF0, &attributes);
  XSync(display, False);
  XCloseDisplay(display);
}

// Each entry of /proc/self/task is one thread, and its comm file holds the kernel's copy of the
// name, at most 15 bytes. The list is a snapshot: threads may start or end right after it is
// taken.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return names;
  }
  while (dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): its own stream
    // Skips the . and .. entries.
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

namespace {

// Rebuilds the name a worker carries: prefix plus id when that fits in 15 bytes, otherwise short
// prefix plus id cut to 15. screen-capture-7 is 16 bytes, so id 7 is looked up as scrcap-7;
// screen-audio-7 is 14 bytes and is looked up as is.
bool has_worker_thread(const std::string& prefix, const std::string& short_prefix,
                       std::uint32_t id) {
  std::string name = prefix + std::to_string(id);
  if (name.size() > 15) {
    name = (short_prefix + std::to_string(id)).substr(0, 15);
  }
  auto names = thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool has_capture_thread(std::uint32_t id) {
  return has_worker_thread("screen-capture-", "scrcap-", id);
}

bool has_audio_thread(std::uint32_t id) {
  return has_worker_thread("screen-audio-", "scraud-", id);
}

// done is checked before any sleep, so a condition that already holds returns at once. The
// deadline is only consulted after a failed check, so done always runs at least once.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace capture_test
