/*
 * Builds the shell's start-up record from the JSON text compiled in as kAppConfigJson. The parsed
 * document is copied field by field into context.shell.config, and each entry of app.windows goes
 * through read_window. The version string is checked with parse_semver and joined with the info
 * object to form the application information, and the default icon is drawn pixel by pixel. A
 * document that does not parse, or a version that is not three dot-separated numbers, ends the
 * program through shell::fatal rather than giving a partial context.
 */
#include "context/generated_context.hpp"

#include <charconv>
#include <cmath>

#include "app_config_json.hpp"
#include "shell/fatal.hpp"

namespace quorvin::context {

namespace {

// Keys absent from the window object take the defaults passed to value(), so a window with only a
// label becomes an 800 x 600 resizable, visible, focused, decorated window loading index.html. The
// four size limits are set only when their key is present; otherwise they keep the values
// WindowSettings starts with.
shell::WindowSettings read_window(const shell::Json& w) {
  shell::WindowSettings s;
  s.label = w.at("label").get<std::string>();
  s.url = w.value("url", std::string("index.html"));
  s.title = w.value("title", std::string());
  s.width = w.value("width", 800);
  s.height = w.value("height", 600);
  if (w.contains("minWidth")) s.min_width = w.at("minWidth").get<int>();
  if (w.contains("minHeight")) s.min_height = w.at("minHeight").get<int>();
  if (w.contains("maxWidth")) s.max_width = w.at("maxWidth").get<int>();
  if (w.contains("maxHeight")) s.max_height = w.at("maxHeight").get<int>();
  s.resizable = w.value("resizable", true);
  s.visible = w.value("visible", true);
  s.focus = w.value("focus", true);
  s.decorations = w.value("decorations", true);
  s.maximized = w.value("maximized", false);
  s.fullscreen = w.value("fullscreen", false);
  s.always_on_top = w.value("alwaysOnTop", false);
  s.center = w.value("center", false);
  return s;
}

}  // namespace

std::optional<shell::SemVer> parse_semver(std::string_view text) {
  shell::SemVer v;
  // Filling the three fields through this table lets one loop parse each number, with a dot
  // required before the second and third.
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    // Each part must start with a digit, so an empty part as in "1..2", or a leading sign, gives
    // nothing.
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    auto [next, error] = std::from_chars(at, end, *parts[i]);
    // A number too large for 64 bits also ends here, as from_chars reports it out of range.
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return v;
}

shell::Image default_window_icon() {
  // A filled disc in the accent colour with a lighter ring: the program's mark at 32 x 32.
  constexpr std::uint32_t kSize = 32;
  // The buffer starts all zero, four bytes per pixel in row order, so any pixel the loop skips
  // stays fully transparent.
  shell::Image icon{kSize, kSize, std::vector<std::uint8_t>(std::size_t{kSize} * kSize * 4)};
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Distances run from pixel centres to the image centre at 16.0: pixel (16,16) gives dx = dy
      // = 0.5 and r ≈ 0.71, inside the dark disc, while pixel (0,0) gives r ≈ 21.9 and is skipped.
      const double dx = x + 0.5 - kSize / 2.0;
      const double dy = y + 0.5 - kSize / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      auto* p = &icon.rgba[(std::size_t{y} * kSize + x) * 4];
      if (r > 15.5) continue;  // transparent outside
      const bool ring = r > 9.0 && r < 12.0;
      // The tail is a narrow diagonal band toward the lower right, since y grows downward. Pixel
      // (24,24) has dx = dy = 8.5, a difference of 0 and r ≈ 12.02, so it is light although it
      // lies just outside the ring.
      const bool tail = dx > 4.0 && dy > 4.0 && std::abs(dx - dy) < 2.5 && r < 15.0;
      const bool light = ring || tail;
      p[0] = light ? 0xF4 : 0x4F;
      p[1] = light ? 0xF1 : 0x46;
      p[2] = light ? 0xFF : 0xE5;
      p[3] = 0xFF;
    }
  }
  return icon;
}

GeneratedContext build_generated_context(std::shared_ptr<const shell::AssetReader> assets) {
  // Parsing without exceptions yields a discarded value on a syntax error, which the next line
  // turns into a fatal stop.
  const auto json = shell::Json::parse(kAppConfigJson, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) shell::fatal("the built-in configuration does not parse");

  GeneratedContext context;
  auto& config = context.shell.config;
  config.product_name = json.at("productName").get<std::string>();
  config.version = json.at("version").get<std::string>();
  config.identifier = json.at("identifier").get<std::string>();
  config.dev_url = json.at("build").at("devUrl").get<std::string>();
  config.frontend_dist = json.at("build").at("frontendDist").get<std::string>();
  for (const auto& w : json.at("app").at("windows")) config.windows.push_back(read_window(w));
  const auto& csp = json.at("app").at("security").at("csp");
  // A csp that is not a string, such as null, leaves the policy unset.
  if (csp.is_string()) config.content_security_policy = csp.get<std::string>();
  config.bundle_icons = json.at("bundle").at("icon").get<std::vector<std::string>>();
  config.plugins = json.at("plugins");

  // The version is checked only after the configuration fields are read, so config.version is
  // available for the fatal message.
  auto version = parse_semver(config.version);
  if (!version) shell::fatal("the built-in version " + config.version + " does not parse");
  const auto& info = json.at("info");
  context.shell.info = shell::AppInfo{
      config.product_name, *version, info.at("authors").get<std::string>(),
      info.at("description").get<std::string>(), info.at("packageName").get<std::string>()};
  // The asset reader is moved in, leaving the caller's pointer empty.
  context.shell.assets = std::move(assets);
  context.shell.default_window_icon = default_window_icon();
  return context;
}

}  // namespace quorvin::context
