#pragma once

// The "display-picker" plugin: the window where the user chooses which screen or window a call
// shares. The web view of this toolkit has no picker of its own, so the page asks here.
//
//   plugin:display-picker|pick {texts: {title, share, cancel, loading, empty}}
//     answers {id, kind, name} of the chosen source, or null when the user cancelled.
//
// The sources and their previews come from the program through a lister, which runs on the
// plugin's worker: the window opens at once and fills in when the lister answers. One picker is
// open at a time; a second pick while it is open raises it and answers null. What the user
// chooses is told to the program first (ChoiceListener): a capture of it starts only from that.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shell/plugin.hpp>
#include <string>
#include <vector>

namespace quorvin::plugins {

struct PickerSource {
  std::string id;    // what the program's capture takes
  std::string kind;  // "screen" or "window"
  std::string name;
  std::optional<std::string> thumbnail_jpeg_base64;
};

// Any thread but the main one (it may take a while); lists what can be shared right now, leaving
// out the picker's own window (its native window id).
using SourceLister = std::function<std::vector<PickerSource>(std::uint64_t picker_window)>;

// Main thread. The user chose the source in the picker that a page opened: its window label and
// document (see CommandCall::document). Called before the page gets the answer.
using ChoiceListener = std::function<void(const PickerSource& source,
                                          const std::string& window_label, std::uint64_t document)>;

struct DisplayPickerOptions {
  SourceLister lister;
  ChoiceListener chosen;
};

std::unique_ptr<shell::Plugin> make_display_picker_plugin(DisplayPickerOptions options);

}  // namespace quorvin::plugins
