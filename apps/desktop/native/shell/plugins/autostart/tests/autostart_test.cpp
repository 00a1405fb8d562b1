/*
 * Runs Autostart against a fresh temporary folder for each test. It covers the enable, ask and
 * disable round trip, entries switched off by hand, quoting of the Exec line, and the error when
 * the folder cannot be made.
 */
#include "autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.hpp"

namespace stdfs = std::filesystem;
using quorvin::plugins::autostart::Autostart;

namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }
  // The whole file as text; empty when it cannot be opened.
  std::string read(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  quorvin::testing::TempDir tmp_{"autostart"};
  stdfs::path dir_;
};

TEST_F(AutostartTest, EnableDisableAndAskAgain) {
  // The autostart folder does not exist yet, so enable must create it.
  const Autostart a(dir_ / "autostart", "Quorvin", "/opt/quorvin/quorvin");
  EXPECT_EQ(a.is_enabled().json(), false);
  EXPECT_FALSE(a.disable().is_error());  // nothing to remove is fine
  ASSERT_FALSE(a.enable().is_error());
  EXPECT_EQ(a.is_enabled().json(), true);
  EXPECT_EQ(a.entry_path(), dir_ / "autostart" / "Quorvin.desktop");
  const std::string entry = read(a.entry_path());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Quorvin\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/opt/quorvin/quorvin\"\n"), std::string::npos) << entry;
  ASSERT_FALSE(a.enable().is_error());  // enabling twice is fine
  ASSERT_FALSE(a.disable().is_error());
  EXPECT_EQ(a.is_enabled().json(), false);
  EXPECT_FALSE(stdfs::exists(a.entry_path()));
}

TEST_F(AutostartTest, AnEntrySwitchedOffCountsAsDisabled) {
  const Autostart a(dir_, "Quorvin", "/usr/bin/quorvin");
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(a.entry_path()) << "[Desktop Entry]\nType=Application\n" << off << "\n";
    EXPECT_EQ(a.is_enabled().json(), false) << off;
  }
  // Hidden=true under another group does not count, and an entry without a switch-off key is on.
  std::ofstream(a.entry_path()) << "[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n";
  EXPECT_EQ(a.is_enabled().json(), true);
}

TEST_F(AutostartTest, ProgramPathsWithSpecialCharactersAreQuoted) {
  const Autostart a(dir_, "Quorvin", "/home/a b/$HOME/\"q\"\\x", {"--flag"});
  // Traced through quote_arg: $ gets a backslash, then that backslash is doubled, giving \\$. A
  // quote gives \\", and the lone backslash becomes two, then four. The space needs nothing inside
  // the quotes.
  EXPECT_EQ(a.exec_line(), R"("/home/a b/\\$HOME/\\"q\\"\\\\x" "--flag")");
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeFailsClearly) {
  // A regular file where a folder should be makes create_directories fail.
  std::ofstream(dir_ / "file") << "x";
  const Autostart a(dir_ / "file" / "autostart", "Quorvin", "/usr/bin/quorvin");
  const auto r = a.enable();
  ASSERT_TRUE(r.is_error());
  EXPECT_NE(r.error_text().find("cannot create"), std::string::npos) << r.error_text();
}

}  // namespace
