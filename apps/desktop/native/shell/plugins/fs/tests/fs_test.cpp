/*
 * Tests FileOperations through a scope on a data folder that SetUp does not create, then tests
 * OpenFiles against real descriptors. The operation tests assert round trips, atomic replacement
 * that keeps the mode, the write option flags, and that every command refuses paths that escape
 * the folder. The OpenFiles test floods opens from one page and counts descriptors to show the
 * per-page cap, the owner checks, closing on page_gone and closing of idle files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fs_operations.hpp"
#include "open_files.hpp"
#include "testing/data_scope.hpp"
#include "testing/temp_dir.hpp"

namespace stdfs = std::filesystem;
namespace qp = quorvin::plugins::fs;
using quorvin::plugins::fs::FileOperations;
using quorvin::plugins::fs::WriteOptions;

namespace {

class FsOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    // Only config is created here; the data folder stays missing until a test makes it.
    data_ = root_ / "com.kelbrune.quorvin";
    stdfs::create_directories(root_ / "config");
    ops_ = std::make_unique<FileOperations>(
        qp::FsScope(quorvin::testing::data_folder_rules(), {{"$APPLOCALDATA", data_}}));
  }

  std::string d(const std::string& rel) const { return (data_ / rel).string(); }
  static std::string text(const shell::CommandResult& r) {
    return {r.bytes().begin(), r.bytes().end()};
  }
  // Counts the entries directly under the folder, to show that no temporary or stray entry is
  // left.
  std::size_t entries_in(const stdfs::path& folder) const {
    return static_cast<std::size_t>(
        std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()));
  }

  quorvin::testing::TempDir tmp_{"fsops"};
  stdfs::path root_, data_;
  std::unique_ptr<FileOperations> ops_;
};

// Different lengths and contents, so an append shows up as oldnew!.
const shell::Bytes kOld{'o', 'l', 'd'};
const shell::Bytes kNew{'n', 'e', 'w', '!'};

TEST_F(FsOperationsTest, TheVaultRoundTripWorksInsideTheFolder) {
  EXPECT_EQ(ops_->exists(data_.string()).json(), false);
  ASSERT_FALSE(ops_->mkdir(data_.string(), true).is_error());
  EXPECT_EQ(ops_->exists(data_.string()).json(), true);
  // Writes to a .tmp name and renames it over v.bin twice; the second rename must replace an
  // existing target.
  ASSERT_FALSE(ops_->write_file(d("v.bin.tmp"), kOld, {}).is_error());
  ASSERT_FALSE(ops_->rename(d("v.bin.tmp"), d("v.bin")).is_error());
  ASSERT_FALSE(ops_->write_file(d("v.bin.tmp"), kNew, {}).is_error());
  ASSERT_FALSE(ops_->rename(d("v.bin.tmp"), d("v.bin")).is_error());
  const auto r = ops_->read_file(d("v.bin"));
  ASSERT_TRUE(r.is_raw());
  EXPECT_EQ(text(r), "new!");
  EXPECT_EQ(ops_->exists(d("v.bin.tmp")).json(), false);
  EXPECT_EQ(entries_in(data_), 1u);  // no temporary file left behind
}

TEST_F(FsOperationsTest, WriteFileReplacesAtomicallyAndKeepsTheMode) {
  stdfs::create_directories(data_);
  ASSERT_FALSE(ops_->write_file(d("f"), kOld, {}).is_error());
  struct stat st {};
  ASSERT_EQ(::stat(d("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // new files are private
  ::chmod(d("f").c_str(), 0640);
  const ino_t before = st.st_ino;
  ASSERT_FALSE(ops_->write_file(d("f"), kNew, {}).is_error());
  ASSERT_EQ(::stat(d("f").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before);  // a new file renamed over the old one, not rewritten in place
  // The 0640 set by chmod survives the replacement.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(text(ops_->read_file(d("f"))), "new!");
  EXPECT_EQ(entries_in(data_), 1u);
}

TEST_F(FsOperationsTest, WriteOptionsAreHonoured) {
  stdfs::create_directories(data_);
  // create false refuses a file that does not exist, create_new refuses one that does, and append
  // keeps the old bytes before the new ones.
  WriteOptions no_create;
  no_create.create = false;
  EXPECT_TRUE(ops_->write_file(d("a"), kOld, no_create).is_error());
  ASSERT_FALSE(ops_->write_file(d("a"), kOld, {}).is_error());
  WriteOptions exclusive;
  exclusive.create_new = true;
  EXPECT_TRUE(ops_->write_file(d("a"), kNew, exclusive).is_error());
  WriteOptions append;
  append.append = true;
  ASSERT_FALSE(ops_->write_file(d("a"), kNew, append).is_error());
  EXPECT_EQ(text(ops_->read_file(d("a"))), "oldnew!");
}

TEST_F(FsOperationsTest, EveryCommandRefusesPathsOutsideTheFolder) {
  stdfs::create_directories(data_);
  std::ofstream(root_ / "config" / "outside") << "secret";
  stdfs::create_symlink(root_ / "config" / "outside", data_ / "link");
  stdfs::create_symlink(root_ / "config", data_ / "link-dir");
  const std::string outside = (root_ / "config" / "outside").string();
  const std::string sibling = data_.string() + "-other/x";
  for (const std::string& p :
       {outside, sibling, d("../config/outside"), d("link"), std::string("relative"),
        d("nosuch/../link-dir/outside"), d("nosuch/../link-dir/made-here"), d("nosuch/../link-dir"),
        d(std::string("x\0/../../config/outside", 23)), d(std::string("link-dir\0", 9))}) {
    // Each path goes through every command, with rename tried in both directions. The paths are a
    // plain outside file, a sibling that shares the folder's name as a prefix, a .. escape, a link
    // out, a relative path, a missing part then .. then a link to an outside folder, and NULs that
    // would end the path early.
    EXPECT_TRUE(ops_->exists(p).is_error()) << p;
    EXPECT_TRUE(ops_->mkdir(p, true).is_error()) << p;
    EXPECT_TRUE(ops_->read_file(p).is_error()) << p;
    EXPECT_TRUE(ops_->write_file(p, kNew, {}).is_error()) << p;
    EXPECT_TRUE(ops_->remove(p, false).is_error()) << p;
    EXPECT_TRUE(ops_->read_dir(p).is_error()) << p;
    EXPECT_TRUE(ops_->rename(d("x"), p).is_error()) << p;
    EXPECT_TRUE(ops_->rename(p, d("x")).is_error()) << p;
  }
  // The refusal carries the scope's forbidden path text.
  EXPECT_NE(ops_->read_file(outside).error_text().find("forbidden path"), std::string::npos);
  std::ifstream in(root_ / "config" / "outside");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "secret");
  // The recursive mkdir on the sibling path made nothing.
  EXPECT_FALSE(stdfs::exists(data_.string() + "-other"));
  EXPECT_EQ(entries_in(root_ / "config"), 1u);  // nothing made or moved there
}

TEST_F(FsOperationsTest, RemoveAndListAndMissingFiles) {
  ASSERT_FALSE(ops_->mkdir(d("a/b"), true).is_error());
  // A non-recursive mkdir on an existing folder fails.
  EXPECT_TRUE(ops_->mkdir(d("a/b"), false).is_error());
  ASSERT_FALSE(ops_->write_file(d("a/f"), kOld, {}).is_error());
  const auto list = ops_->read_dir(d("a"));
  ASSERT_TRUE(list.is_json());
  // Two entries: folder b and file f.
  EXPECT_EQ(list.json().size(), 2u);
  EXPECT_TRUE(ops_->read_file(d("a/none")).is_error());
  EXPECT_TRUE(ops_->remove(d("a"), false).is_error());  // not empty
  ASSERT_FALSE(ops_->remove(d("a"), true).is_error());
  EXPECT_EQ(ops_->exists(d("a")).json(), false);
  // Removing a path that no longer exists is an error, even with recursive set.
  EXPECT_TRUE(ops_->remove(d("a"), true).is_error());
}

}  // namespace

namespace {

using quorvin::plugins::fs::OpenFiles;
using quorvin::plugins::fs::PageOwner;

// Counts this process's open descriptors from /proc/self/fd. The tests compare differences between
// counts, not absolute numbers.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator()));
}

TEST(OpenFiles, APageHoldsFewFilesAndNoneOnceItHasGone) {
  const quorvin::testing::TempDir tmp("openfiles");
  const stdfs::path file = tmp.path() / "log.txt";
  OpenFiles files;
  const PageOwner page{"main", 2};
  const std::size_t before = open_descriptors();
  // A flood of opens, as a hostile page makes them: the page never holds more than its share.
  std::vector<std::uint32_t> rids;
  for (int i = 0; i < 5000; ++i) {
    // Each open past 64 evicts the page's least used file, so all 5000 opens succeed.
    const auto r = files.open(file, O_WRONLY | O_CREAT | O_APPEND, page);
    ASSERT_FALSE(r.is_error()) << r.error_text();
    rids.push_back(r.json().get<std::uint32_t>());
  }
  EXPECT_EQ(files.size(), OpenFiles::kMaxPerPage);
  EXPECT_LE(open_descriptors() - before, OpenFiles::kMaxPerPage);
  // The newest stay usable; the least used went first.
  EXPECT_EQ(files.write(rids.back(), {'a'}, page).json(), 1);
  // The first id was evicted first. Opens made in the same clock tick tie on used, and the strict
  // comparison in open then keeps the lowest id, which comes first in the map.
  EXPECT_TRUE(files.write(rids.front(), {'b'}, page).is_error());
  // Another page, or the next document of the same window, cannot write to them.
  EXPECT_TRUE(files.write(rids.back(), {'c'}, PageOwner{"main", 3}).is_error());
  EXPECT_TRUE(files.write(rids.back(), {'c'}, PageOwner{"other", 2}).is_error());
  const auto other = files.open(file, O_RDONLY, PageOwner{"other", 1});
  ASSERT_FALSE(other.is_error());

  // The page reloads: its files close; an open of it still on its way opens nothing.
  files.page_gone("main", 2);
  // Only the other page's file remains.
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(open_descriptors() - before, 1u);
  EXPECT_TRUE(files.write(rids.back(), {'d'}, page).is_error());
  // A document at or below the one marked gone is refused before open(2) runs, so the count stays
  // 1.
  EXPECT_TRUE(files.open(file, O_RDONLY, page).is_error());
  EXPECT_EQ(open_descriptors() - before, 1u);
  // Its next document opens files again.
  EXPECT_FALSE(files.open(file, O_RDONLY, PageOwner{"main", 3}).is_error());

  // A file left unused past the idle limit closes when the next one opens.
  const auto later = OpenFiles::Clock::now() + OpenFiles::kIdleLimit + std::chrono::minutes(1);
  // Opening at a time past the idle limit closes every file used before then, both main 3's and
  // the other page's, leaving only the new one.
  ASSERT_FALSE(files.open(file, O_RDONLY, PageOwner{"main", 3}, later).is_error());
  EXPECT_EQ(files.size(), 1u);
  EXPECT_TRUE(
      files.write(other.json().get<std::uint32_t>(), {'e'}, PageOwner{"other", 1}).is_error());
  files.close_all();
  // close_all brings the descriptor count back to where it started.
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
