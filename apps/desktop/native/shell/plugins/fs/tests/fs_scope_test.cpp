/*
 * Checks FsScope and resolve_real_path against a temporary tree. Each case is a path string, and
 * the tests assert whether check allows it, which path it resolves to and which error text it
 * gives.
 */
#include "fs_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/data_scope.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace qp = quorvin::plugins::fs;

namespace {

class FsScopeTest : public ::testing::Test {
 protected:
  // Builds a data folder, a sibling whose name starts with it, and a file outside. It also adds
  // links that lead out (to that file, to a dangling target, to the temp root, to / and to
  // /proc/self/root), one relative link that stays in, and two links that loop into each other.
  void SetUp() override {
    root_ = tmp_.path();
    data_ = root_ / "data";
    fs::create_directories(data_ / "sub");
    fs::create_directories(root_ / "data-evil");
    fs::create_directories(root_ / "config");
    std::ofstream(root_ / "secret.txt") << "x";
    fs::create_symlink(root_ / "secret.txt", data_ / "link-out");
    fs::create_symlink(root_ / "nowhere" / "new.txt", data_ / "dangling-out");
    fs::create_symlink("sub", data_ / "link-in");
    fs::create_symlink(root_, data_ / "sub" / "up");
    fs::create_symlink("loop-b", data_ / "loop-a");
    fs::create_symlink("loop-a", data_ / "loop-b");
    fs::create_symlink("/", data_ / "link-root");
    fs::create_symlink("/proc/self/root", data_ / "link-proc");
  }

  // The length 4 keeps the NUL inside the string; a plain literal would end there.
  std::string d_nul() const { return data_.string() + std::string("/a\0b", 4); }

  qp::FsScope scope() const {
    return qp::FsScope(quorvin::testing::data_folder_rules(), {{"$APPLOCALDATA", data_}});
  }

  quorvin::testing::TempDir tmp_{"fsscope"};
  fs::path root_, data_;
};

TEST_F(FsScopeTest, AllowsTheFolderAndEverythingBelowAndRefusesEscapes) {
  const auto s = scope();
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::string d = data_.string();
  // The cases cover each kind of escape: .. past the folder, a link out, and a missing part
  // followed by .. and then a link, which is still followed. The case /sub/up/data/vault.bin is
  // allowed because up leads to the temp root and data leads back inside.
  const Case cases[] = {
      {d, true},
      {d + "/", true},
      {d + "/vault.bin", true},
      {d + "/a/b/c/new.bin", true},
      {d + "/./sub/../vault.bin", true},
      {d + "/link-in/file", true},
      {d + "/missing/../vault.bin", true},
      {d + "/..", false},
      {d + "/../secret.txt", false},
      {d + "/sub/../../secret.txt", false},
      {d + "/missing/../../secret.txt", false},
      {d + "-evil/file", false},
      {d + "-evil", false},
      {d + "evil", false},
      {(root_ / "config" / ".window-state.json").string(), false},
      {d + "/link-out", false},
      {d + "/dangling-out", false},
      {d + "/sub/up/secret.txt", false},
      {d + "/sub/up/data/vault.bin", true},
      // A missing part, then "..", then a link: the link is still followed.
      {d + "/nosuch/../link-root/etc/passwd", false},
      {d + "/nosuch/../link-proc/etc/shadow", false},
      {d + "/nosuch/deeper/../../link-root", false},
      {d + "/nosuch/../sub/up/secret.txt", false},
      {d + "/nosuch/../../secret.txt", false},
      {d + "/nosuch/../link-in/file", true},
      {d + "/nosuch/../nosuch2/new.bin", true},
      // The system's own links to the root folder.
      {"/proc/self/root" + d + "/vault.bin", true},
      {"/proc/self/root/etc/passwd", false},
      {d + "/link-proc" + d + "/vault.bin", true},
      // A NUL ends the path for the system: refused wherever it stands.
      {d + std::string("/vault.bin\0/../../secret.txt", 28), false},
      {d + std::string("/link-root\0", 11), false},
      {std::string("\0", 1) + d, false},
      {"/", false},
      {"relative/path", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto r = s.check(c.path);
    // The error text is printed, so a failing case shows why it was refused.
    EXPECT_EQ(r.ok(), c.allowed) << c.path << ": " << r.error;
  }
}

TEST_F(FsScopeTest, ResolvesLinksAndExplainsRefusals) {
  const auto s = scope();
  EXPECT_EQ(s.check(data_ / "link-in" / "x").path, data_ / "sub" / "x");
  EXPECT_EQ(s.check(data_ / "nosuch/../link-in/x").path, data_ / "sub" / "x");
  // Called without the scope. link-root resets the result to /, so the rest of the path lands on
  // /etc.
  EXPECT_EQ(qp::resolve_real_path(data_ / "nosuch/../link-root/etc").path, fs::path("/etc"));
  EXPECT_NE(s.check(d_nul()).error.find("NUL"), std::string::npos);
  const auto out = s.check(data_ / "../secret.txt");
  EXPECT_NE(out.error.find("forbidden path"), std::string::npos) << out.error;
  // loop-a and loop-b point at each other, so resolution stops at the 40-hop limit.
  EXPECT_NE(s.check(data_ / "loop-a").error.find("symbolic links"), std::string::npos);
  EXPECT_NE(s.check("rel").error.find("must be absolute"), std::string::npos);
}

// The variable's folder is itself a link. compile resolves it, so paths written through either
// name resolve to the same prefix.
TEST_F(FsScopeTest, ADataFolderReachedThroughALinkStillMatches) {
  fs::create_symlink(data_, root_ / "data-link");
  const qp::FsScope s(quorvin::testing::data_folder_rules(),
                      {{"$APPLOCALDATA", root_ / "data-link"}});
  EXPECT_TRUE(s.check(data_ / "vault.bin").ok());
  EXPECT_TRUE(s.check(root_ / "data-link" / "vault.bin").ok());
  EXPECT_FALSE(s.check(root_ / "secret.txt").ok());
}

}  // namespace
