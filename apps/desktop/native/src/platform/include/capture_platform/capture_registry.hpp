#pragma once

// The process-wide table of running capture workers, one for screen captures and one for audio:
// capture id -> stop flag and thread handle. The registry owns both; the worker owns its
// capture. Only insert and remove take the lock, and it is never held while a thread is joined.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace capture_platform {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct CaptureHandle {
  StopFlag stop;
  std::thread thread;
};

// Any thread.
class CaptureRegistry {
 public:
  // An entry already under `id` is replaced and its thread detached.
  void insert(std::uint32_t id, CaptureHandle handle);
  std::optional<CaptureHandle> remove(std::uint32_t id);
  std::vector<CaptureHandle> remove_all();
  [[nodiscard]] bool contains(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, CaptureHandle> entries_;
};

// Sets the flag and waits for the thread (a thread that already ended is joined at once).
// Never call from the thread itself.
void stop_and_join(CaptureHandle& handle);

// Removes `id`, then stops and joins it outside the lock; an unknown id is ignored.
void stop_capture(CaptureRegistry& registry, std::uint32_t id);

// Stops and joins every entry; returns how many there were.
std::size_t stop_all_captures(CaptureRegistry& registry);

enum class CaptureKind { screen, audio };

// The process-wide registry of that kind, created on first use and never destroyed (a static
// destructor must not meet a joinable thread). The first use also arranges that a normal exit
// stops and joins whatever still runs, should the program not have done so itself.
CaptureRegistry& process_registry(CaptureKind kind);

}  // namespace capture_platform
