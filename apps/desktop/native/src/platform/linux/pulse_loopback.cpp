// Loopback of the default output on PulseAudio: the default sink's monitor source, recorded as
// 32-bit float in the monitor's own rate and channel layout, so the shared conversion (first two
// channels, linear resampling to 48 kHz) applies as on any other device. Each worker has its own
// main loop; nothing is shared between captures.

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "capture_platform/audio_platform.hpp"

namespace capture_platform {
namespace {

// libpulse and what it pulls in (the sound file codecs among them) load at the first capture of
// system audio, not on every start: linked, the dynamic loader maps, relocates and initialises
// them all before main.
struct PulseApi {
  // Each member has the exact type of the libpulse function it names and is filled by bind through
  // dlsym; the table is handed out only when every lookup succeeded.
  decltype(&::pa_context_connect) pa_context_connect = nullptr;
  decltype(&::pa_context_disconnect) pa_context_disconnect = nullptr;
  decltype(&::pa_context_errno) pa_context_errno = nullptr;
  decltype(&::pa_context_get_server_info) pa_context_get_server_info = nullptr;
  decltype(&::pa_context_get_sink_info_by_name) pa_context_get_sink_info_by_name = nullptr;
  decltype(&::pa_context_get_source_info_by_name) pa_context_get_source_info_by_name = nullptr;
  decltype(&::pa_context_get_state) pa_context_get_state = nullptr;
  decltype(&::pa_context_new) pa_context_new = nullptr;
  decltype(&::pa_context_unref) pa_context_unref = nullptr;
  decltype(&::pa_mainloop_dispatch) pa_mainloop_dispatch = nullptr;
  decltype(&::pa_mainloop_free) pa_mainloop_free = nullptr;
  decltype(&::pa_mainloop_get_api) pa_mainloop_get_api = nullptr;
  decltype(&::pa_mainloop_new) pa_mainloop_new = nullptr;
  decltype(&::pa_mainloop_poll) pa_mainloop_poll = nullptr;
  decltype(&::pa_mainloop_prepare) pa_mainloop_prepare = nullptr;
  decltype(&::pa_operation_get_state) pa_operation_get_state = nullptr;
  decltype(&::pa_operation_unref) pa_operation_unref = nullptr;
  decltype(&::pa_stream_connect_record) pa_stream_connect_record = nullptr;
  decltype(&::pa_stream_disconnect) pa_stream_disconnect = nullptr;
  decltype(&::pa_stream_drop) pa_stream_drop = nullptr;
  decltype(&::pa_stream_get_state) pa_stream_get_state = nullptr;
  decltype(&::pa_stream_new) pa_stream_new = nullptr;
  decltype(&::pa_stream_peek) pa_stream_peek = nullptr;
  decltype(&::pa_stream_readable_size) pa_stream_readable_size = nullptr;
  decltype(&::pa_stream_unref) pa_stream_unref = nullptr;
  decltype(&::pa_strerror) pa_strerror = nullptr;
  decltype(&::pa_usec_to_bytes) pa_usec_to_bytes = nullptr;
};

// Looks up `name` in the opened library and stores it as the member's function-pointer type; false
// when the symbol is absent, which makes pulse_api give up on the whole library.
template <typename Fn>
bool bind(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  return fn != nullptr;
}

// Null when the library is missing; loaded once, by whichever thread asks first.
const PulseApi* pulse_api() {
  // Function-local static initialisation runs the lambda once even under concurrent first calls,
  // so the library is opened and bound a single time; a null result is remembered as well, so
  // later calls return null without trying again.
  static const PulseApi* const api = []() -> const PulseApi* {
    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps libpulse's symbols out of
    // the global namespace, so they are reached through this handle.
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // Static, so the pointer returned to every caller stays valid for the process's life; the code
    // never calls dlclose, which keeps the bound addresses usable.
    static PulseApi loaded;
    // Short-circuits at the first missing symbol, leaving later members null; the whole table is
    // then withheld.
    const bool ok =
        bind(library, "pa_context_connect", loaded.pa_context_connect) &&
        bind(library, "pa_context_disconnect", loaded.pa_context_disconnect) &&
        bind(library, "pa_context_errno", loaded.pa_context_errno) &&
        bind(library, "pa_context_get_server_info", loaded.pa_context_get_server_info) &&
        bind(library, "pa_context_get_sink_info_by_name",
             loaded.pa_context_get_sink_info_by_name) &&
        bind(library, "pa_context_get_source_info_by_name",
             loaded.pa_context_get_source_info_by_name) &&
        bind(library, "pa_context_get_state", loaded.pa_context_get_state) &&
        bind(library, "pa_context_new", loaded.pa_context_new) &&
        bind(library, "pa_context_unref", loaded.pa_context_unref) &&
        bind(library, "pa_mainloop_dispatch", loaded.pa_mainloop_dispatch) &&
        bind(library, "pa_mainloop_free", loaded.pa_mainloop_free) &&
        bind(library, "pa_mainloop_get_api", loaded.pa_mainloop_get_api) &&
        bind(library, "pa_mainloop_new", loaded.pa_mainloop_new) &&
        bind(library, "pa_mainloop_poll", loaded.pa_mainloop_poll) &&
        bind(library, "pa_mainloop_prepare", loaded.pa_mainloop_prepare) &&
        bind(library, "pa_operation_get_state", loaded.pa_operation_get_state) &&
        bind(library, "pa_operation_unref", loaded.pa_operation_unref) &&
        bind(library, "pa_stream_connect_record", loaded.pa_stream_connect_record) &&
        bind(library, "pa_stream_disconnect", loaded.pa_stream_disconnect) &&
        bind(library, "pa_stream_drop", loaded.pa_stream_drop) &&
        bind(library, "pa_stream_get_state", loaded.pa_stream_get_state) &&
        bind(library, "pa_stream_new", loaded.pa_stream_new) &&
        bind(library, "pa_stream_peek", loaded.pa_stream_peek) &&
        bind(library, "pa_stream_readable_size", loaded.pa_stream_readable_size) &&
        bind(library, "pa_stream_unref", loaded.pa_stream_unref) &&
        bind(library, "pa_strerror", loaded.pa_strerror) &&
        bind(library, "pa_usec_to_bytes", loaded.pa_usec_to_bytes);
    return ok ? &loaded : nullptr;
  }();
  return api;
}

using Clock = std::chrono::steady_clock;

// Limit for each single set-up wait in run_until: the context connection, each server query and
// the stream start.
constexpr auto kSetupTimeout = std::chrono::seconds(5);
// Turned into a byte count for fragsize in connect_stream; e.g. 48 kHz stereo float gives 480
// frames × 8 bytes = 3840 bytes.
constexpr std::uint32_t kFragmentMs = 10;

// Owns one main loop, one context and one stream, all driven from the calling thread by iterating
// the loop itself. open_default_output_loopback hands it out only after open succeeded, and wait,
// next_packet_frames and read_packet rely on that, since they use stream_ and context_ without
// null checks.
class PulseLoopback final : public LoopbackCapture {
 public:
  // Keeps a reference to the table pulse_api returned, which is static and is never freed.
  explicit PulseLoopback(const PulseApi& api) : pa_(api) {}
  PulseLoopback(const PulseLoopback&) = delete;
  PulseLoopback& operator=(const PulseLoopback&) = delete;

  // Tears down in reverse order of creation: a still-peeked fragment is dropped, then the stream
  // goes, then the context, and last the main loop the others run on. Each step is skipped when
  // open failed before creating that object.
  ~PulseLoopback() override {
    if (stream_ != nullptr) {
      if (peeked_) {
        pa_.pa_stream_drop(stream_);
      }
      pa_.pa_stream_disconnect(stream_);
      pa_.pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_.pa_context_disconnect(context_);
      pa_.pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
      pa_.pa_mainloop_free(loop_);
    }
  }

  // Runs the set-up steps in order; the first failure names its step.
  std::optional<LoopbackSetupFailure> open() {
    if (auto failure = connect_context()) {
      return failure;
    }
    std::string monitor;
    if (auto failure = find_default_monitor(monitor)) {
      return failure;
    }
    // Filled by read_source_format and used by connect_stream, so these two steps must stay in
    // this order.
    pa_sample_spec spec{};
    pa_channel_map map{};
    if (auto failure = read_source_format(monitor, spec, map)) {
      return failure;
    }
    if (auto failure = connect_stream(monitor, spec, map)) {
      return failure;
    }
    return std::nullopt;
  }

  [[nodiscard]] const DeviceFormat& format() const override { return format_; }

  // Iterates the main loop until data is readable, the stream or context fails, or the deadline
  // passes. A failure is reported once as ready, so that the caller's next_packet_frames returns
  // the error. Later calls sleep out the whole timeout and return false, so a caller polling in a
  // loop does not spin.
  bool wait(std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      if (stream_failed()) {
        if (!failure_noticed_) {
          failure_noticed_ = true;  // let the reader report it once
          return true;
        }
        std::this_thread::sleep_until(deadline);
        return false;
      }
      // A fragment that is peeked but not yet read counts as data, because read_packet must
      // consume it before the stream moves on.
      if (peeked_ || pa_.pa_stream_readable_size(stream_) > 0) {
        return true;
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        return false;
      }
      // Polls for at most the time left and dispatches what arrived; the loop then checks
      // readability again.
      iterate(std::chrono::duration_cast<std::chrono::microseconds>(left));
    }
  }

  // Peeks at the next fragment and keeps it peeked until read_packet drops it, so repeated calls
  // return the same count without consuming anything.
  Outcome<std::uint32_t> next_packet_frames() override {
    if (stream_failed()) {
      return Outcome<std::uint32_t>::failure(context_error());
    }
    while (!peeked_) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_.pa_stream_peek(stream_, &data, &size) < 0) {
        return Outcome<std::uint32_t>::failure(context_error());
      }
      // An empty read buffer means no data yet; this is a success with 0 frames, not an error.
      if (size == 0) {
        return Outcome<std::uint32_t>::success(0);
      }
      if (data == nullptr) {
        pa_.pa_stream_drop(stream_);  // a hole in the recording: nothing to send for it
        continue;
      }
      peeked_data_ = static_cast<const std::uint8_t*>(data);
      peeked_size_ = size;
      peeked_ = true;
    }
    // Counts whole frames only; e.g. 100 bytes of stereo float (block_align 8) give 12 frames, and
    // the trailing 4 bytes go when read_packet drops the fragment.
    return Outcome<std::uint32_t>::success(
        static_cast<std::uint32_t>(peeked_size_ / format_.block_align));
  }

  // Copies the peeked fragment's whole frames out of libpulse's buffer and then releases it. It
  // fails unless an earlier next_packet_frames call found data.
  Outcome<std::vector<std::uint8_t>> read_packet() override {
    if (!peeked_) {
      return Outcome<std::vector<std::uint8_t>>::failure("no packet is ready");
    }
    const std::size_t whole = peeked_size_ / format_.block_align * format_.block_align;
    std::vector<std::uint8_t> bytes(peeked_data_, peeked_data_ + whole);
    // The copy above must come first, because the drop frees the memory that peeked_data_ points
    // into.
    pa_.pa_stream_drop(stream_);
    peeked_ = false;
    return Outcome<std::vector<std::uint8_t>>::success(std::move(bytes));
  }

 private:
  // Runs one prepare, poll and dispatch round, with the poll capped at `timeout`; the 5 s set-up
  // limit is 5,000,000 µs, which fits the int argument. On any error it sleeps 1 ms, so callers
  // retrying until a deadline do not spin.
  void iterate(std::chrono::microseconds timeout) {
    if (pa_.pa_mainloop_prepare(loop_, static_cast<int>(timeout.count())) < 0 ||
        pa_.pa_mainloop_poll(loop_) < 0 || pa_.pa_mainloop_dispatch(loop_) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Iterates the loop until `done` holds or the set-up time runs out.
  template <typename Done>
  bool run_until(Done done) {
    // Each call gets its own 5 s budget; open waits in five places, so it can take up to about 25
    // s in total.
    const auto deadline = Clock::now() + kSetupTimeout;
    while (!done()) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        return false;
      }
      iterate(std::chrono::duration_cast<std::chrono::microseconds>(left));
    }
    return true;
  }

  // Drives an asynchronous query until it leaves the running state. It returns false when libpulse
  // could not start the query (null) or the time ran out, and releases the reference either way. A
  // cancelled operation also counts as done, so callers check what the callback stored.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) {
      return false;
    }
    const bool done =
        run_until([&] { return pa_.pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    pa_.pa_operation_unref(operation);
    return done;
  }

  // Gives the context's last error code as libpulse text; used for each failure that libpulse
  // itself reported.
  [[nodiscard]] std::string context_error() const {
    return pa_.pa_strerror(pa_.pa_context_errno(context_));
  }

  // True when either the stream or the context is not ready; wait and next_packet_frames test it
  // before touching the stream.
  [[nodiscard]] bool stream_failed() const {
    return pa_.pa_stream_get_state(stream_) != PA_STREAM_READY ||
           pa_.pa_context_get_state(context_) != PA_CONTEXT_READY;
  }

  // Creates this capture's own main loop and a context on it, connects, and iterates until the
  // context is ready or has failed.
  std::optional<LoopbackSetupFailure> connect_context() {
    const char* step = "connect_context";
    loop_ = pa_.pa_mainloop_new();
    if (loop_ == nullptr) {
      return LoopbackSetupFailure{step, "cannot create a main loop"};
    }
    context_ = pa_.pa_context_new(pa_.pa_mainloop_get_api(loop_), "Quorvin system audio");
    if (context_ == nullptr) {
      return LoopbackSetupFailure{step, "cannot create a context"};
    }
    // A null server name means the default server, and PA_CONTEXT_NOAUTOSPAWN keeps a missing
    // daemon from being started for this capture.
    if (pa_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return LoopbackSetupFailure{step, context_error()};
    }
    const bool settled = run_until([&] {
      const auto state = pa_.pa_context_get_state(context_);
      // PA_CONTEXT_IS_GOOD is false for failed and terminated states, which ends the wait at once
      // instead of running out the 5 s.
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) {
      return LoopbackSetupFailure{step, "timed out"};
    }
    if (pa_.pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return LoopbackSetupFailure{step, context_error()};
    }
    return std::nullopt;
  }

  // Asks the server for the default sink's name, then asks for that sink's monitor source. Each
  // callback copies its name into the string passed as user data.
  std::optional<LoopbackSetupFailure> find_default_monitor(std::string& monitor) {
    const char* step = "get_default_device";
    std::string sink;
    // A lambda that captures nothing converts to the plain function pointer libpulse expects; its
    // results come back only through the user pointer.
    auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
      if (info != nullptr && info->default_sink_name != nullptr) {
        *static_cast<std::string*>(user) = info->default_sink_name;
      }
    };
    if (!finish(pa_.pa_context_get_server_info(context_, on_server, &sink))) {
      return LoopbackSetupFailure{step, context_error()};
    }
    // An empty name covers both a server that has no default sink and a callback that brought no
    // name.
    if (sink.empty()) {
      return LoopbackSetupFailure{step, "there is no default output device"};
    }
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      // The sink query calls back once for the entry and again with eol set to end the list; only
      // the entry carries data.
      if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
        *static_cast<std::string*>(user) = info->monitor_source_name;
      }
    };
    if (!finish(pa_.pa_context_get_sink_info_by_name(context_, sink.c_str(), on_sink, &monitor))) {
      return LoopbackSetupFailure{step, context_error()};
    }
    if (monitor.empty()) {
      return LoopbackSetupFailure{step, "the output device " + sink + " has no monitor source"};
    }
    return std::nullopt;
  }

  // Reads the monitor's native rate and channel map, then asks for that same layout as
  // little-endian 32-bit float, so format_ describes float frames of 4 bytes per channel.
  std::optional<LoopbackSetupFailure> read_source_format(const std::string& monitor,
                                                         pa_sample_spec& spec,
                                                         pa_channel_map& map) {
    const char* step = "get_mixformat";
    struct Found {
      bool any = false;
      pa_sample_spec spec{};
      pa_channel_map map{};
    } found;
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      if (eol == 0 && info != nullptr) {
        auto* f = static_cast<Found*>(user);
        f->any = true;
        f->spec = info->sample_spec;
        f->map = info->channel_map;
      }
    };
    // found.any tells a completed query that matched no source apart from one that returned an
    // entry.
    if (!finish(
            pa_.pa_context_get_source_info_by_name(context_, monitor.c_str(), on_source, &found)) ||
        !found.any) {
      return LoopbackSetupFailure{step, context_error()};
    }
    // Zero channels would make block_align 0, and next_packet_frames and read_packet divide by it.
    if (found.spec.channels == 0 || found.spec.rate == 0) {
      return LoopbackSetupFailure{step, "Unsupported format"};
    }
    // Float is requested whatever the monitor's native sample format is; the rate and channel map
    // are kept as found.
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = found.spec.rate;
    spec.channels = found.spec.channels;
    map = found.map;
    format_.channels = spec.channels;
    format_.sample_rate = spec.rate;
    format_.container_bits = 32;
    // 4 bytes per float sample times the channel count: 2 channels give 8 bytes per frame.
    format_.block_align = 4U * spec.channels;
    format_.sample_type = SampleType::floating;
    return std::nullopt;
  }

  // Creates the record stream with the chosen spec and map, connects it to the monitor source by
  // name, and iterates until it is ready or has failed.
  std::optional<LoopbackSetupFailure> connect_stream(const std::string& monitor,
                                                     const pa_sample_spec& spec,
                                                     const pa_channel_map& map) {
    stream_ = pa_.pa_stream_new(context_, "system audio", &spec, &map);
    if (stream_ == nullptr) {
      return LoopbackSetupFailure{"initialize_client", context_error()};
    }
    pa_buffer_attr attr{};
    // The value (uint32_t)-1 lets the server choose; fragsize is the one value set here.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize =
        static_cast<std::uint32_t>(pa_.pa_usec_to_bytes(pa_usec_t{kFragmentMs} * 1000, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // Bound to the device that is the default now, as a later change must not move it.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_.pa_stream_connect_record(stream_, monitor.c_str(), &attr, flags) < 0) {
      return LoopbackSetupFailure{"start_stream", context_error()};
    }
    const bool settled = run_until([&] {
      const auto state = pa_.pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) {
      return LoopbackSetupFailure{"start_stream", "timed out"};
    }
    if (pa_.pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return LoopbackSetupFailure{"start_stream", context_error()};
    }
    return std::nullopt;
  }

  // A reference into pulse_api's static table, valid for the whole process.
  const PulseApi& pa_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  DeviceFormat format_;
  // Points into libpulse's buffer as returned by pa_stream_peek; valid only while peeked_ is true.
  const std::uint8_t* peeked_data_ = nullptr;
  std::size_t peeked_size_ = 0;
  // True between a peek that found data and the drop in read_packet or in the destructor.
  bool peeked_ = false;
  // Set the first time wait sees a failed stream, so the failure wakes the reader once and later
  // waits just sleep.
  bool failure_noticed_ = false;
};

}  // namespace

// Loads libpulse on first use, then opens a capture. On failure the partly opened object is
// destroyed here, which releases whatever open had created, and only the step and text come back.
LoopbackOpenResult open_default_output_loopback() {
  const PulseApi* api = pulse_api();
  // This also covers a libpulse that lacks one of the bound functions, since pulse_api returns
  // null in both cases.
  if (api == nullptr) return {nullptr, {"load_library", "libpulse is not installed"}};
  auto capture = std::make_unique<PulseLoopback>(*api);
  if (auto failure = capture->open()) {
    return {nullptr, std::move(*failure)};
  }
  return {std::move(capture), {}};
}

}  // namespace capture_platform
