#include "capture_platform/capture_registry.hpp"

#include <array>
#include <cstdlib>

namespace capture_platform {

void CaptureRegistry::insert(std::uint32_t id, CaptureHandle handle) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id);
  if (!inserted && it->second.thread.joinable()) {
    // Only after the id counter wrapped; the old worker keeps its own stop flag.
    it->second.thread.detach();
  }
  it->second = std::move(handle);
}

std::optional<CaptureHandle> CaptureRegistry::remove(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  CaptureHandle handle = std::move(it->second);
  entries_.erase(it);
  return handle;
}

std::vector<CaptureHandle> CaptureRegistry::remove_all() {
  std::lock_guard lock(mutex_);
  std::vector<CaptureHandle> all;
  all.reserve(entries_.size());
  for (auto& [id, handle] : entries_) {
    all.push_back(std::move(handle));
  }
  entries_.clear();
  return all;
}

bool CaptureRegistry::contains(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

void stop_and_join(CaptureHandle& handle) {
  if (handle.stop) {
    handle.stop->store(true);
  }
  if (handle.thread.joinable() && handle.thread.get_id() != std::this_thread::get_id()) {
    handle.thread.join();
  }
}

void stop_capture(CaptureRegistry& registry, std::uint32_t id) {
  if (auto handle = registry.remove(id)) {
    stop_and_join(*handle);
  }
}

std::size_t stop_all_captures(CaptureRegistry& registry) {
  auto all = registry.remove_all();
  // Flag every worker first so they wind down together, then wait for each.
  for (auto& handle : all) {
    if (handle.stop) {
      handle.stop->store(true);
    }
  }
  for (auto& handle : all) {
    stop_and_join(handle);
  }
  return all.size();
}

namespace {

std::array<CaptureRegistry*, 2>& registries() {
  static std::array<CaptureRegistry*, 2> all = [] {
    std::array<CaptureRegistry*, 2> made{new CaptureRegistry(), new CaptureRegistry()};
    // Runs before the statics made earlier are destroyed; fatal exits skip it, as they should.
    (void)std::atexit([] {
      for (CaptureRegistry* registry : registries()) {
        stop_all_captures(*registry);
      }
    });
    return made;
  }();
  return all;
}

}  // namespace

CaptureRegistry& process_registry(CaptureKind kind) {
  return *registries()[kind == CaptureKind::screen ? 0 : 1];
}

}  // namespace capture_platform
