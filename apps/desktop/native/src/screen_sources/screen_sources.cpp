/*
 * Turns a ScreenPlatform's monitors and windows into ScreenSource records with ids like
 * "screen:N:0" and "window:N:0", and serves JPEG thumbnails for one such id.
 * collect_screen_sources lists monitors first, then the windows that pass a size, minimised and
 * title filter. When previews are asked for, it runs open_capturer, capture, make_thumbnail_jpeg
 * and base64 for each listed source. parse_source_id and resolve_source take an id back to its
 * kind and number and open a capturer for it, which the thumbnail commands use after checking only
 * the id's form. The overloads without a platform forward to system_screen_platform().
 */
#include "screen_sources/screen_sources.hpp"

#include <limits>

#include "capture_platform/base64.hpp"
#include "capture_platform/stderr_line.hpp"
#include "screen_sources/image_pipeline.hpp"

namespace screen_sources {
namespace {

using capture_platform::CaptureUse;
using capture_platform::RgbaImage;
using capture_platform::ScreenPlatform;
using capture_platform::SourceKind;

constexpr std::string_view kScreenPrefix = "screen:";
constexpr std::string_view kWindowPrefix = "window:";
constexpr std::string_view kSuffix = ":0";
// Both prefixes are seven characters long, so once has_id_form holds, the number starts at offset
// 7.
constexpr std::size_t kPrefixLength = 7;
// Prefix plus suffix is 9 characters; requiring at least that stops the suffix's colon from being
// the prefix's own colon, which would let "screen:0" pass.
constexpr std::size_t kShortestId = 9;
// Thumbnails are fitted into this box: the tests expect a 1920x1080 screen to become 192x108 and a
// 320x240 window 144x108.
constexpr Size kThumbnailBox{192, 108};
constexpr int kThumbnailQuality = 60;
// Windows narrower than 80 or lower than 60 pixels are left out of the listing, so a 50x50 window
// is dropped.
constexpr std::uint32_t kMinWindowWidth = 80;
constexpr std::uint32_t kMinWindowHeight = 60;

// Checks only prefix, suffix and length; "window:abc:0" passes here and is rejected later by
// parse_u32.
bool has_id_form(std::string_view id) {
  return (id.starts_with(kScreenPrefix) || id.starts_with(kWindowPrefix)) &&
         id.size() >= kShortestId && id.ends_with(kSuffix);
}

// Accepts one optional '+' followed by decimal digits only, leading zeros included, so "+007"
// gives 7; a minus sign, a space or no digits at all give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value never exceeds ten times the 32-bit maximum
    // plus 9 and cannot wrap; "4294967296" fails on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

// The code points treated as white space: tab to carriage return, space, next line, no-break
// space, the ogham space mark, en quad to hair space, the line and paragraph separators, narrow
// no-break space, medium mathematical space and ideographic space.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when the UTF-8 text holds anything but white space (bytes that are not valid UTF-8
// count as content).
bool has_visible_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t code = lead;
    // The lead byte gives the sequence length and its payload bits; bytes 0x80 to 0xBF cannot
    // start a sequence and count as content.
    if (lead >= 0xF0) {
      length = 4;
      code = lead & 0x07U;
    } else if (lead >= 0xE0) {
      length = 3;
      code = lead & 0x0FU;
    } else if (lead >= 0xC0) {
      length = 2;
      code = lead & 0x1FU;
    } else if (lead >= 0x80) {
      return true;
    }
    // A sequence cut off by the end of the text counts as content instead of being read past the
    // end.
    if (i + length > text.size()) {
      return true;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0U) != 0x80U) {
        return true;
      }
      // Each continuation byte adds six bits: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break
      // space, so a title made only of that counts as blank.
      code = (code << 6U) | (next & 0x3FU);
    }
    if (!is_unicode_space(code)) {
      return true;
    }
    i += length;
  }
  // Reached only when every code point was white space, which includes empty text.
  return false;
}

// Any failed step yields nothing, so the source is still listed, with a null thumbnail, and the
// listing as a whole does not fail.
std::optional<std::string> preview_base64(ScreenPlatform& platform, SourceKind kind,
                                          std::uint32_t id) {
  auto capturer = platform.open_capturer(kind, id, CaptureUse::preview);
  if (!capturer) {
    return std::nullopt;
  }
  auto image = capturer.value()->capture();
  if (!image) {
    return std::nullopt;
  }
  auto jpeg = make_thumbnail_jpeg(image.value());
  if (!jpeg) {
    return std::nullopt;
  }
  return capture_platform::base64_encode(*jpeg);
}

// The inverse of parse_source_id: window 42 becomes "window:42:0".
std::string source_id_text(SourceKind kind, std::uint32_t number) {
  return std::string(kind == SourceKind::monitor ? kScreenPrefix : kWindowPrefix) +
         std::to_string(number) + std::string(kSuffix);
}

}  // namespace

// Monitors come first, then windows. A failed enumeration is logged and only that half is skipped,
// so windows are still listed when monitors fail, and the other way round. Previews are made one
// source at a time while listing.
std::vector<ScreenSource> collect_screen_sources(ScreenPlatform& platform, bool with_previews) {
  std::vector<ScreenSource> sources;
  const auto add = [&](SourceKind kind, std::uint32_t id, std::string name, std::uint32_t width,
                       std::uint32_t height) {
    ScreenSource source{source_id_text(kind, id),
                        std::move(name),
                        kind == SourceKind::monitor ? "screen" : "window",
                        std::nullopt,
                        width,
                        height};
    if (with_previews) {
      source.thumbnail_base64 = preview_base64(platform, kind, id);
    }
    sources.push_back(std::move(source));
  };
  auto monitors = platform.monitors();
  if (!monitors) {
    capture_platform::print_stderr_line("screen sources: monitor enumeration failed: " +
                                        monitors.error());
  } else {
    // Counts every monitor, named or not, so an unnamed third monitor gets position 2 and the name
    // "Bildschirm 3".
    std::size_t position = 0;
    for (const auto& monitor : monitors.value()) {
      add(SourceKind::monitor, monitor.id, monitor_display_name(monitor.name, position++),
          monitor.width, monitor.height);
    }
  }
  auto windows = platform.windows();
  if (!windows) {
    capture_platform::print_stderr_line("screen sources: window enumeration failed: " +
                                        windows.error());
  } else {
    for (const auto& window : windows.value()) {
      // Minimised, too small or blank-titled windows are skipped before any preview is opened for
      // them.
      if (window.minimised || window.width < kMinWindowWidth || window.height < kMinWindowHeight ||
          !has_visible_text(window.title)) {
        continue;
      }
      add(SourceKind::window, window.id, window.title, window.width, window.height);
    }
  }
  return sources;
}

namespace {

shell::CommandResult list_sources(ScreenPlatform& platform, bool with_previews) {
  shell::Json list = shell::Json::array();
  for (const auto& source : collect_screen_sources(platform, with_previews)) {
    list.push_back(to_json(source));
  }
  return shell::CommandResult::ok(std::move(list));
}

// The preview of a well-formed id, or nothing for whatever reason.
std::optional<shell::Bytes> thumbnail_of(ScreenPlatform& platform, std::string_view id) {
  // Parses the id again; any failure from here on gives no thumbnail, which the callers report as
  // null or as an empty body.
  auto capturer = resolve_source(platform, id, CaptureUse::preview);
  if (!capturer) {
    return std::nullopt;
  }
  auto image = capturer->capture();
  if (!image) {
    return std::nullopt;
  }
  return make_thumbnail_jpeg(image.value());
}

}  // namespace

// The "thumbnailPng" key carries the base64 JPEG from make_thumbnail_jpeg, or null when no preview
// was asked for or none could be made.
shell::Json to_json(const ScreenSource& source) {
  return shell::Json{
      {"id", source.id},
      {"name", source.name},
      {"kind", source.kind},
      {"thumbnailPng",
       source.thumbnail_base64 ? shell::Json(*source.thumbnail_base64) : shell::Json(nullptr)},
      {"width", source.width},
      {"height", source.height},
  };
}

std::optional<SourceId> parse_source_id(std::string_view id) {
  if (!has_id_form(id)) {
    return std::nullopt;
  }
  // Cuts off the 7-character prefix and the 2-character suffix: "window:42:0" (11 characters)
  // gives substr(7, 2) = "42".
  const auto number = parse_u32(id.substr(kPrefixLength, id.size() - kPrefixLength - 2));
  if (!number) {
    return std::nullopt;
  }
  return SourceId{id.starts_with(kScreenPrefix) ? SourceKind::monitor : SourceKind::window,
                  *number};
}

// Returns null both for an id that does not parse and for one the platform cannot open; the
// platform's error text is dropped.
std::unique_ptr<capture_platform::SourceCapturer> resolve_source(ScreenPlatform& platform,
                                                                 std::string_view id,
                                                                 CaptureUse use) {
  const auto parsed = parse_source_id(id);
  if (!parsed) {
    return nullptr;
  }
  auto capturer = platform.open_capturer(parsed->kind, parsed->number, use);
  if (!capturer) {
    return nullptr;
  }
  return std::move(capturer.value());
}

// position counts from 0, so an unnamed first monitor becomes "Bildschirm 1".
std::string monitor_display_name(const std::string& name, std::size_t position) {
  if (!name.empty()) {
    return name;
  }
  return "Bildschirm " + std::to_string(position + 1);
}

std::optional<shell::Bytes> make_thumbnail_jpeg(const RgbaImage& image) {
  // An empty image is refused before fit_into and the encoder see it.
  if (image.width == 0 || image.height == 0) {
    return std::nullopt;
  }
  const Size own{image.width, image.height};
  const Size fitted = fit_into(own, kThumbnailBox);
  JpegEncoder encoder;
  // When fit_into leaves the size unchanged, the image is encoded as it is and the resize is
  // skipped.
  auto jpeg = fitted == own ? encoder.encode(image, kThumbnailQuality)
                            : encoder.encode(resize_triangle(image, fitted), kThumbnailQuality);
  if (!jpeg) {
    return std::nullopt;
  }
  return std::move(jpeg.value());
}

shell::CommandResult list_screen_sources(ScreenPlatform& platform) {
  return list_sources(platform, false);
}

shell::CommandResult enumerate_screen_sources(ScreenPlatform& platform) {
  return list_sources(platform, true);
}

// A malformed id is an error, but a well-formed one whose source cannot be opened or captured is
// ok with null: "nonsense" gives an error, while "window:1:0" with no such window gives null.
shell::CommandResult capture_screen_source_thumbnail(ScreenPlatform& platform,
                                                     const ThumbnailArgs& args) {
  if (!has_id_form(args.source_id)) {
    return shell::CommandResult::error("unknown source id format: " + args.source_id);
  }
  auto jpeg = thumbnail_of(platform, args.source_id);
  if (!jpeg) {
    return shell::CommandResult::ok(nullptr);
  }
  return shell::CommandResult::ok(capture_platform::base64_encode(*jpeg));
}

// This form never reports an error to the caller: a malformed id is only logged on standard error,
// and both that case and a failed capture give an empty body.
shell::CommandResult capture_screen_source_thumbnail_bytes(ScreenPlatform& platform,
                                                           const ThumbnailArgs& args) {
  if (!has_id_form(args.source_id)) {
    capture_platform::print_stderr_line(
        "capture_screen_source_thumbnail_bytes: unknown id format: " + args.source_id);
    return shell::CommandResult::raw({});
  }
  auto jpeg = thumbnail_of(platform, args.source_id);
  return shell::CommandResult::raw(jpeg ? std::move(*jpeg) : shell::Bytes{});
}

// These overloads run the commands against the process's system screen platform.
shell::CommandResult list_screen_sources() {
  return list_screen_sources(*capture_platform::system_screen_platform());
}

shell::CommandResult enumerate_screen_sources() {
  return enumerate_screen_sources(*capture_platform::system_screen_platform());
}

std::vector<ScreenSource> collect_screen_sources(bool with_previews) {
  return collect_screen_sources(*capture_platform::system_screen_platform(), with_previews);
}

shell::CommandResult capture_screen_source_thumbnail(const ThumbnailArgs& args) {
  return capture_screen_source_thumbnail(*capture_platform::system_screen_platform(), args);
}

shell::CommandResult capture_screen_source_thumbnail_bytes(const ThumbnailArgs& args) {
  return capture_screen_source_thumbnail_bytes(*capture_platform::system_screen_platform(), args);
}

}  // namespace screen_sources
