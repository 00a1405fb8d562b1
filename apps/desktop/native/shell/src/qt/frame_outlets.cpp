#include "src/qt/frame_outlets.hpp"

#include <QEvent>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QWebEngineUrlRequestJob>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace shell::qt {

class FrameStream;

struct FrameOutlets::StreamState {
  std::mutex mutex;
  std::deque<OutletFrame> frames;    // the front may be partly read
  std::size_t front_read = 0;        // of the front, its length included
  std::size_t taken = 0;             // bytes that went into the stream, lengths included
  std::size_t limit = kStreamBytes;  // of `taken`, after which the stream takes no more
  bool finished = false;             // takes no more frames; ends once they are read
  FrameStream* device = nullptr;     // null once the engine dropped the stream
};

namespace {

using StreamState = FrameOutlets::StreamState;

// 128 bits from the system's generator: the path is the page's only claim to the frames.
std::string fresh_token() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  std::string token;
  token.reserve(words.size() * 8);
  for (const quint32 word : words) {
    std::array<char, 9> hex{};
    (void)std::snprintf(hex.data(), hex.size(), "%08x", static_cast<unsigned>(word));
    token.append(hex.data(), 8);
  }
  return token;
}

// Under the state's mutex. Frames the engine has not begun to read.
std::size_t unstarted(const StreamState& state) {
  return state.frames.size() - (state.front_read > 0 ? 1 : 0);
}

// Under the state's mutex. Queues the frame; the oldest the engine has not begun goes when too
// many wait (into `dropped`, to be released after the lock).
void put_frame(StreamState& state, OutletFrame frame, std::vector<OutletFrame>& dropped) {
  if (unstarted(state) >= kOutletFrames) {
    const auto oldest = state.frames.begin() + (state.front_read > 0 ? 1 : 0);
    dropped.push_back(std::move(*oldest));
    state.frames.erase(oldest);
  }
  state.taken += kFrameLengthBytes + frame.bytes.size();
  state.frames.push_back(std::move(frame));
}

}  // namespace

// The engine's request job hears a device's readyRead on the main thread and passes it on to
// its reader on the engine's network thread. The main thread is the window's, which a call's
// painting keeps busy: frames that waited for its turns came in bursts, the track let many of
// them go, and each came late. The job's relay does nothing but post the wake to the engine's
// thread, safe from any thread while the job lives; so the stream calls it itself. The relay
// goes by deleteLater only, which this filter sees first; where the engine is not the one this
// expects, the device's own signal goes the main thread's way instead.
class DirectWake final : public QObject {
 public:
  // Main thread, after the job has replied with the stream.
  static std::unique_ptr<DirectWake> of(QObject* job) {
    QObject* relay = job != nullptr ? job->parent() : nullptr;
    if (relay == nullptr ||
        std::strcmp(relay->metaObject()->className(),
                    "QtWebEngineCore::URLRequestCustomJobDelegate") != 0 ||
        relay->metaObject()->indexOfSlot("slotReadyRead()") < 0) {
      return nullptr;
    }
    return std::unique_ptr<DirectWake>(new DirectWake(relay));
  }
  ~DirectWake() override {
    std::lock_guard lock(mutex_);
    if (relay_ != nullptr) relay_->removeEventFilter(this);
  }
  DirectWake(const DirectWake&) = delete;
  DirectWake& operator=(const DirectWake&) = delete;

  // Any thread. False once the relay is going.
  bool wake() {
    std::lock_guard lock(mutex_);
    if (relay_ == nullptr) return false;
    return QMetaObject::invokeMethod(relay_, "slotReadyRead", Qt::DirectConnection);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::DeferredDelete && watched == relay_) {
      std::lock_guard lock(mutex_);
      relay_ = nullptr;
    }
    return false;
  }

 private:
  explicit DirectWake(QObject* relay) : relay_(relay) { relay->installEventFilter(this); }

  std::mutex mutex_;
  QObject* relay_;
};

// What the engine reads a stream from, on its own thread; frames are put in from any thread.
class FrameStream final : public QIODevice {
 public:
  FrameStream(std::shared_ptr<StreamState> state, QObject* parent)
      : QIODevice(parent), state_(std::move(state)) {
    {
      std::lock_guard lock(state_->mutex);
      state_->device = this;
    }
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  ~FrameStream() override {
    std::deque<OutletFrame> left;  // released after the lock
    std::unique_ptr<DirectWake> direct;
    std::lock_guard lock(state_->mutex);
    state_->device = nullptr;
    state_->finished = true;
    left = std::move(state_->frames);
    state_->front_read = 0;
    direct = std::move(direct_);
  }
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  [[nodiscard]] bool isSequential() const override { return true; }
  // A stream: its length is not known before it ends.
  [[nodiscard]] qint64 size() const override { return 0; }
  [[nodiscard]] qint64 bytesAvailable() const override {
    std::lock_guard lock(state_->mutex);
    std::size_t bytes = 0;
    for (const auto& frame : state_->frames) bytes += kFrameLengthBytes + frame.bytes.size();
    return static_cast<qint64>(bytes - state_->front_read) + QIODevice::bytesAvailable();
  }
  [[nodiscard]] bool atEnd() const override {
    std::lock_guard lock(state_->mutex);
    return state_->finished && state_->frames.empty();
  }
  // Under the state's mutex, any thread: the engine's reader is to look again.
  void wake() {
    if (direct_ && direct_->wake()) return;
    emit readyRead();
  }
  // Main thread, once the job has replied with this stream.
  void wake_directly(std::unique_ptr<DirectWake> direct) {
    std::lock_guard lock(state_->mutex);
    direct_ = std::move(direct);
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    std::vector<OutletFrame> read;  // released after the lock
    std::size_t copied = 0;
    const auto room = static_cast<std::size_t>(std::max<qint64>(max, 0));
    std::lock_guard lock(state_->mutex);
    auto& state = *state_;
    while (copied < room && !state.frames.empty()) {
      auto& front = state.frames.front();
      const auto length = static_cast<std::uint32_t>(front.bytes.size());
      for (; state.front_read < kFrameLengthBytes && copied < room; ++state.front_read) {
        data[copied++] = static_cast<char>((length >> (8 * state.front_read)) & 0xFFU);
      }
      if (state.front_read >= kFrameLengthBytes) {
        const std::size_t at = state.front_read - kFrameLengthBytes;
        const std::size_t n = std::min(front.bytes.size() - at, room - copied);
        std::memcpy(data + copied, front.bytes.data() + at, n);
        copied += n;
        state.front_read += n;
      }
      if (state.front_read == kFrameLengthBytes + front.bytes.size()) {
        read.push_back(std::move(front));
        state.frames.pop_front();
        state.front_read = 0;
      }
    }
    // The engine takes a sequential device's end from a failed read while it says it is at its
    // end; a read of nothing means "wait for more".
    if (copied == 0 && state.finished && state.frames.empty()) return -1;
    return static_cast<qint64>(copied);
  }
  qint64 writeData(const char* /*data*/, qint64 /*len*/) override { return -1; }

 private:
  std::shared_ptr<StreamState> state_;
  std::unique_ptr<DirectWake> direct_;  // under the state's mutex
};

class FrameOutlets::Outlet final : public FrameOutlet {
 public:
  Outlet(std::shared_ptr<FrameOutlets> owner, std::shared_ptr<PageLink> link,
         std::uint64_t generation, std::string token)
      : owner_(std::move(owner)),
        link_(std::move(link)),
        generation_(generation),
        token_(std::move(token)),
        path_(std::string(kFramesPath) + token_) {}
  ~Outlet() override { owner_->close(token_); }
  Outlet(const Outlet&) = delete;
  Outlet& operator=(const Outlet&) = delete;

  [[nodiscard]] const std::string& path() const override { return path_; }
  bool offer(Bytes frame) override {
    if (!link_->alive(generation_)) return false;
    return owner_->offer(token_, std::move(frame));
  }
  [[nodiscard]] std::size_t waiting() const override { return owner_->frames_waiting(token_); }

 private:
  std::shared_ptr<FrameOutlets> owner_;
  std::shared_ptr<PageLink> link_;
  std::uint64_t generation_;
  std::string token_;
  std::string path_;
};

FrameOutletPtr FrameOutlets::open(std::shared_ptr<PageLink> link, std::uint64_t generation) {
  if (!link->alive(generation)) return nullptr;
  std::string token = fresh_token();
  {
    std::lock_guard lock(mutex_);
    entries_.emplace(token, Entry{});
  }
  return std::make_shared<Outlet>(shared_from_this(), std::move(link), generation,
                                  std::move(token));
}

std::size_t FrameOutlets::open_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool FrameOutlets::offer(const std::string& token, Bytes bytes) {
  // Taken before the lock; a frame without room is dropped, the outlet stays open.
  const std::size_t size = bytes.size();
  if (!total_->reserve(size, std::nullopt)) return true;
  std::optional<OutletFrame> frame(OutletFrame{std::move(bytes), Charge(total_, nullptr, size)});
  std::vector<OutletFrame> dropped;  // released after the locks
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(token);
  if (it == entries_.end()) return false;
  auto& entry = it->second;
  // The stream that had a frame the longest time ago, past those the engine dropped; it goes
  // last, unless it took its bytes.
  while (frame && !entry.streams.empty()) {
    std::shared_ptr<StreamState> stream = std::move(entry.streams.front());
    entry.streams.pop_front();
    bool open = false;
    {
      std::lock_guard stream_lock(stream->mutex);
      if (stream->device != nullptr && !stream->finished) {
        put_frame(*stream, std::move(*frame), dropped);
        frame.reset();
        stream->finished = stream->taken >= stream->limit;
        open = !stream->finished;
        stream->device->wake();
      }
    }
    if (open) entry.streams.push_back(std::move(stream));
  }
  if (frame) {
    if (entry.frames.size() >= kOutletFrames) {
      dropped.push_back(std::move(entry.frames.front()));
      entry.frames.pop_front();
    }
    entry.frames.push_back(std::move(*frame));
  }
  return true;
}

std::size_t FrameOutlets::frames_waiting(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(token);
  if (it == entries_.end()) return 0;
  std::size_t count = it->second.frames.size();
  for (const auto& stream : it->second.streams) {
    std::lock_guard stream_lock(stream->mutex);
    count += unstarted(*stream);
  }
  return count;
}

QIODevice* FrameOutlets::stream(const std::string& token, QObject* parent) {
  std::vector<OutletFrame> dropped;  // released after the locks
  std::shared_ptr<StreamState> ended;
  FrameStream* device = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return nullptr;
    auto& entry = it->second;
    const auto dead = [](const std::shared_ptr<StreamState>& stream) {
      std::lock_guard stream_lock(stream->mutex);
      return stream->device == nullptr || stream->finished;
    };
    std::erase_if(entry.streams, dead);
    // One too many: the one that had a frame the longest time ago ends, once read.
    if (entry.streams.size() >= kOutletStreams) {
      ended = std::move(entry.streams.front());
      entry.streams.pop_front();
    }
    auto state = std::make_shared<StreamState>();
    // The first few streams take a growing share, so that those a page opens at once end apart.
    const std::size_t nth = std::min(entry.opened, kOutletStreams - 1) + 1;
    state->limit = kStreamBytes / kOutletStreams * nth;
    ++entry.opened;
    device = new FrameStream(state, parent);
    if (entry.streams.empty()) {
      std::lock_guard stream_lock(state->mutex);
      while (!entry.frames.empty()) {
        put_frame(*state, std::move(entry.frames.front()), dropped);
        entry.frames.pop_front();
      }
    }
    entry.streams.push_back(std::move(state));
  }
  if (ended) {
    std::lock_guard stream_lock(ended->mutex);
    ended->finished = true;
    if (ended->device != nullptr) ended->device->wake();
  }
  return device;
}

bool FrameOutlets::answer(QWebEngineUrlRequestJob* job, const std::string& token) {
  QIODevice* device = stream(token, job);
  if (device == nullptr) return false;
  job->reply(QByteArrayLiteral("application/octet-stream"), device);
  // Only now: a wake reaching the engine's reader before the reply would fail the request.
  static_cast<FrameStream*>(device)->wake_directly(DirectWake::of(job));
  return true;
}

void FrameOutlets::close(const std::string& token) {
  std::deque<std::shared_ptr<StreamState>> streams;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) return;
    streams = std::move(it->second.streams);
    entries_.erase(it);
  }
  // They end once the frames already in them are read.
  for (const auto& stream : streams) {
    std::lock_guard stream_lock(stream->mutex);
    stream->finished = true;
    if (stream->device != nullptr) stream->device->wake();
  }
}

}  // namespace shell::qt
