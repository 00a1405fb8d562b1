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
  for (const auto& [text, escaped] : cases) EXPECT_EQ(qn::escape_markup(text), escaped) << text;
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
  std::ifstream copy(data / "notification-icons" / "favicon.svg");
  std::string content;
  copy >> content;
  EXPECT_EQ(content, "<svg>");
}

}  // namespace
