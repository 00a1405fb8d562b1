#pragma once

// Bodies of the four source commands: list_screen_sources, enumerate_screen_sources,
// capture_screen_source_thumbnail and capture_screen_source_thumbnail_bytes.
//
// The dispatcher reads the page's JSON arguments into the records below and answers with the
// returned CommandResult as it stands. Argument texts ("invalid args `...` for command `...`",
// missing keys, wrong JSON kinds) are the dispatcher's; the body texts here are ours:
// "unknown source id format: {sourceId}" and the standard-error lines.
//
// Threads: the command functions run on the calling thread to completion (the dispatcher's
// main thread); they share no state between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_platform/screen_platform.hpp"
#include "shell/command.hpp"

namespace screen_sources {

// Arguments of both thumbnail commands: {"sourceId": string}.
struct ThumbnailArgs {
  std::string source_id;
};

// One listed monitor or window; to_json gives the page's ScreenSource object
// {id, name, kind, thumbnailPng, width, height}.
struct ScreenSource {
  std::string id;    // "screen:{n}:0" or "window:{n}:0"
  std::string name;  // monitor display name or the window title as reported
  std::string kind;  // "screen" or "window"
  std::optional<std::string> thumbnail_base64;  // JPEG, despite the key's name thumbnailPng
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
shell::Json to_json(const ScreenSource& source);

// list_screen_sources: a JSON array of ScreenSource without previews.
shell::CommandResult list_screen_sources();
// enumerate_screen_sources: the same with a preview of every entry (null where none).
shell::CommandResult enumerate_screen_sources();
// The listed sources as records (the display picker shows them); previews when asked. Any
// thread.
std::vector<ScreenSource> collect_screen_sources(bool with_previews);
std::vector<ScreenSource> collect_screen_sources(capture_platform::ScreenPlatform& platform,
                                                 bool with_previews);
// capture_screen_source_thumbnail: a base64 JPEG string, null, or the malformed-id error.
shell::CommandResult capture_screen_source_thumbnail(const ThumbnailArgs& args);
// capture_screen_source_thumbnail_bytes: always a raw body, the JPEG or empty.
shell::CommandResult capture_screen_source_thumbnail_bytes(const ThumbnailArgs& args);

// The same bodies over a given platform (tests use a fake desktop).
shell::CommandResult list_screen_sources(capture_platform::ScreenPlatform& platform);
shell::CommandResult enumerate_screen_sources(capture_platform::ScreenPlatform& platform);
shell::CommandResult capture_screen_source_thumbnail(capture_platform::ScreenPlatform& platform,
                                                     const ThumbnailArgs& args);
shell::CommandResult capture_screen_source_thumbnail_bytes(
    capture_platform::ScreenPlatform& platform, const ThumbnailArgs& args);

// --- Shared with screen_capture ---

// A parsed source id: kind and number, when the id has a valid form and number.
struct SourceId {
  capture_platform::SourceKind kind = capture_platform::SourceKind::monitor;
  std::uint32_t number = 0;
};
std::optional<SourceId> parse_source_id(std::string_view id);

// Looks the id up among the live monitors or windows (windows unfiltered) and opens a capturer
// for it; nothing for a malformed id, a failed enumeration or no match.
std::unique_ptr<capture_platform::SourceCapturer> resolve_source(
    capture_platform::ScreenPlatform& platform, std::string_view id,
    capture_platform::CaptureUse use);

// The platform's name when not empty, else "Bildschirm {position + 1}".
std::string monitor_display_name(const std::string& name, std::size_t position);

// A preview no larger than 192 x 108 (never enlarged), JPEG quality 60; nothing for an empty
// image or a failed encoding.
std::optional<shell::Bytes> make_thumbnail_jpeg(const capture_platform::RgbaImage& image);

}  // namespace screen_sources
