#pragma once

// Names for capture worker threads. Linux keeps at most 15 bytes of a thread's name, too few
// for "screen-capture-4000000000"; the OS gets a short form ("scrcap-" + id when the full name
// does not fit) and the full name stays readable through current_thread_name() for fatal-error
// lines.

#include <cstdint>
#include <string>
#include <string_view>

namespace capture_platform {

// Calling thread only. Names the thread prefix + id, e.g. "screen-capture-" and 7.
void name_current_thread(std::string_view prefix, std::string_view short_prefix, std::uint32_t id);

// The full name given to the calling thread, or empty when none was.
const std::string& current_thread_name();

}  // namespace capture_platform
