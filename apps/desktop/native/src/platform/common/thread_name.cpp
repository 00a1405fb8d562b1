/*
 * Names the calling thread twice: the full prefix-plus-id text stays in a thread-local string, and
 * the OS receives a form cut to Linux's 15-byte limit.
 */
#include "capture_platform/thread_name.hpp"

#include <pthread.h>

namespace capture_platform {
namespace {

// Linux limit without the terminating zero.
constexpr std::size_t kOsNameLimit = 15;

thread_local std::string full_thread_name;

}  // namespace

void name_current_thread(std::string_view prefix, std::string_view short_prefix, std::uint32_t id) {
  const std::string number = std::to_string(id);
  full_thread_name = std::string(prefix) + number;
  std::string os_name = full_thread_name;
  // E.g. "screen-capture-" and 7 make 16 bytes, so the short prefix is used instead.
  if (os_name.size() > kOsNameLimit) {
    os_name = std::string(short_prefix) + number;
    os_name.resize(std::min(os_name.size(), kOsNameLimit));
  }
  pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& current_thread_name() { return full_thread_name; }

}  // namespace capture_platform
