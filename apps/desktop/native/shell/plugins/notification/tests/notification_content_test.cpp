/*
 * Tests the notification content helpers: markup escaping, byte limits on text, the rate limiter's
 * burst and refill, and which icon values the icon source takes, copies or refuses. The icon test
 * builds a temporary data folder holding a file, plus a file outside it and a symlink pointing
 * out. It reads assets through a fake reader that knows only "/favicon.svg".
 */
#include "notification_content.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/data_scope.hpp"
#include "testing/temp_dir.hpp"

namespace stdfs = std::filesystem;
namespace qn = quorvin::plugins::notification;

namespace {

// Serves "<svg>" for "/favicon.svg" and nothing else, so any other asset path counts as missing.
class Assets final : public shell::AssetReader {
 public:
  [[nodiscard]] std::optional<shell::Bytes> get(std::string_view path) const override {
    if (path != "/favicon.svg") return std::nullopt;
    return shell::Bytes{'<', 's', 'v', 'g', '>'};
  }
  void for_each(const std::function<void(std::string_view, std::string_view)>&) const override {}
  [[nodiscard]] std::vector<std::string> script_hashes() const override { return {}; }
};

TEST(NotificationMarkup, TextStaysTextForADaemonThatReadsMarkup) {
  const std::map<std::string, std::string> cases{
      {"Hallo", "Hallo"},
      {"<a href=\"https://x\">klick</a>", "&lt;a href=\"https://x\"&gt;klick&lt;/a&gt;"},
      {"<img src=\"file:///etc/passwd\">", "&lt;img src=\"file:///etc/passwd\"&gt;"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&lt;", "&amp;lt;"},
      {"Grüße 👋", "Grüße 👋"},
  };
  // Only &, < and > are escaped; quotes and non-ASCII text pass unchanged, and an existing entity
  // is escaped again, so "&lt;" shows literally.
  for (const auto& [text, escaped] : cases) EXPECT_EQ(qn::escape_markup(text), escaped) << text;
}

TEST(NotificationLimits, TextsAreCutAtACharacterAndFloodsAreRefused) {
  EXPECT_EQ(qn::bounded_text("kurz", 10), "kurz");
  // Ten ASCII bytes plus two 2-byte "ä" make 14 bytes; with a limit of 13 the cut keeps the ten
  // "a" and adds the 3-byte ellipsis, exactly 13, rather than splitting an "ä".
  const std::string cut = qn::bounded_text(std::string(10, 'a') + "\xc3\xa4\xc3\xa4", 13);
  EXPECT_EQ(cut, "aaaaaaaaaa\u2026");  // the "ä" that did not fit whole is gone
  EXPECT_LE(qn::bounded_text(std::string(100000, 'x'), qn::kMaxBodyBytes).size(),
            qn::kMaxBodyBytes);

  qn::NotificationRate rate;
  const auto start = qn::NotificationRate::Clock::now();
  int shown = 0;
  // 2,000 in five seconds, as a flood comes: the burst, and one more for each refill.
  for (int i = 0; i < 2000; ++i) {
    // Call i happens at i*5/2 ms with integer division, so the 2000 calls span 0 to 4997 ms.
    if (rate.take(start + std::chrono::milliseconds(i * 5 / 2))) ++shown;
  }
  // The expected count is the full burst plus one token for each kRefill interval in five seconds.
  const auto refills = std::chrono::milliseconds(5000) / qn::NotificationRate::kRefill;
  EXPECT_EQ(shown, static_cast<int>(qn::NotificationRate::kBurst) + static_cast<int>(refills));
  // After a quiet while the burst is back, and no more.
  const auto later = start + std::chrono::minutes(5);
  shown = 0;
  // All 50 calls share one instant, so only stored tokens count: after any idle time the bucket
  // holds kBurst and no more.
  for (int i = 0; i < 50; ++i) shown += rate.take(later) ? 1 : 0;
  EXPECT_EQ(shown, static_cast<int>(qn::NotificationRate::kBurst));
}

TEST(NotificationIcon, ComesOnlyFromTheAssetsOrTheDataFolder) {
  const quorvin::testing::TempDir tmp("notification-icon");
  const stdfs::path data = tmp.path() / "data";
  stdfs::create_directories(data / "icons");
  std::ofstream(data / "icons" / "me.png") << "png";
  std::ofstream(tmp.path() / "outside.png") << "png";
  stdfs::create_symlink(tmp.path() / "outside.png", data / "link.png");
  const qn::IconSource icons(std::make_shared<Assets>(),
                             quorvin::plugins::fs::FsScope(quorvin::testing::data_folder_rules(),
                                                           {{"$APPLOCALDATA", data}}),
                             data / "notification-icons");
  const std::string in_data = (data / "icons" / "me.png").string();
  // An asset icon is expected as the file URL of its copy in the cache folder.
  const std::string cached = "file://" + (data / "notification-icons" / "favicon.svg").string();
  struct Case {
    std::string icon;
    std::string taken;  // empty: the daemon's default
    bool refused = false;
  };
  const Case cases[] = {
      {"", "", false},
      {"/favicon.svg", cached, false},
      {"app://localhost/favicon.svg", cached, false},
      {in_data, "file://" + in_data, false},
      {"file://" + in_data, "file://" + in_data, false},
      {(tmp.path() / "outside.png").string(), "", true},
      {"file://" + (tmp.path() / "outside.png").string(), "", true},
      {(data / "link.png").string(), "", true},
      {(data / "icons" / ".." / ".." / "outside.png").string(), "", true},
      {"file:///etc/passwd", "", true},
      {"file://" + in_data.substr(0, 5) + "%2e%2e", "", true},
      {"app://localhost/none.svg", "", true},
      {(data / "icons" / "missing.png").string(), "", true},
      {"dialog-information", "", true},
      {"https://example.invalid/x.png", "", true},
  };
  for (const Case& c : cases) {
    std::string refused;
    EXPECT_EQ(icons.resolve(c.icon, refused), c.taken) << c.icon;
    EXPECT_EQ(!refused.empty(), c.refused) << c.icon << ": " << refused;
  }
  // The copy made for the asset must hold the asset's bytes.
  std::ifstream copy(data / "notification-icons" / "favicon.svg");
  std::string content;
  copy >> content;
  EXPECT_EQ(content, "<svg>");
}

}  // namespace
