/*
 * Tests SecureStore through its command interface, each test against a snapshot file inside a
 * temporary data folder. The fixture builds stores whose scope maps "$APPLOCALDATA" to that folder
 * and whose key function uses the password's bytes unchanged. One test saves records and a secret,
 * then reopens the file with a new store under a wrong and then the right password. The other
 * checks that paths escaping the folder, missing or out-of-range arguments, a folder in the file's
 * place and a file of junk are each refused with an error.
 */
#include "secure_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/data_scope.hpp"
#include "testing/temp_dir.hpp"

namespace stdfs = std::filesystem;
namespace qp = quorvin::plugins::fs;
using quorvin::plugins::secure_store::SecureStore;
using shell::Json;

namespace {

class SecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    data_ = root_ / "data";
    stdfs::create_directories(data_);
    path_ = (data_ / "store.bin").string();
  }

  // Each call gives a new store over the same file, so a second store knows only what the first
  // one saved. Because the key is the password's bytes, "pässwort" (UTF-8) and "passwort" give
  // different keys.
  std::unique_ptr<SecureStore> store() const {
    return std::make_unique<SecureStore>(
        qp::FsScope(quorvin::testing::data_folder_rules(), {{"$APPLOCALDATA", data_}}),
        [](std::string_view pw) { return shell::Bytes(pw.begin(), pw.end()); });
  }
  // Adds the fixture's snapshot path to the given arguments, replacing any "snapshotPath" already
  // in them.
  Json args(Json extra = Json::object()) const {
    extra["snapshotPath"] = path_;
    return extra;
  }

  quorvin::testing::TempDir tmp_{"securestore"};
  stdfs::path root_, data_;
  std::string path_;
};

TEST_F(SecureStoreTest, RecordsSurviveASaveAndOpenOnlyWithTheRightPassword) {
  auto s = store();
  ASSERT_FALSE(s->call("initialize", args({{"password", "pässwort"}})).is_error());
  ASSERT_FALSE(s->call("create_client", args({{"client", "c"}})).is_error());
  ASSERT_FALSE(
      s->call("save_store_record", args({{"client", "c"}, {"key", "k"}, {"value", {1, 2, 255}}}))
          .is_error());
  ASSERT_FALSE(
      s->call("save_secret",
              args({{"client", "c"}, {"vault", "v"}, {"recordPath", "r"}, {"secret", {9, 9}}}))
          .is_error());
  ASSERT_FALSE(s->call("save", args()).is_error());

  std::ifstream in(path_, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  // The saved file starts with an 8-byte marker.
  EXPECT_EQ(file.substr(0, 8), "QSSTORE1");
  // The record's key, quoted as JSON would write it, must not appear anywhere in the file.
  EXPECT_EQ(file.find("\"k\""), std::string::npos);  // nothing in the clear

  auto again = store();
  const auto wrong = again->call("initialize", args({{"password", "passwort"}}));
  ASSERT_TRUE(wrong.is_error());
  EXPECT_NE(wrong.error_text().find("wrong password"), std::string::npos);
  ASSERT_FALSE(again->call("initialize", args({{"password", "pässwort"}})).is_error());
  ASSERT_FALSE(again->call("load_client", args({{"client", "c"}})).is_error());
  EXPECT_EQ(again->call("get_store_record", args({{"client", "c"}, {"key", "k"}})).json(),
            Json({1, 2, 255}));
  // Removing gives back the removed value; the next get finds nothing and gives null.
  EXPECT_EQ(again->call("remove_store_record", args({{"client", "c"}, {"key", "k"}})).json(),
            Json({1, 2, 255}));
  EXPECT_TRUE(
      again->call("get_store_record", args({{"client", "c"}, {"key", "k"}})).json().is_null());
}

TEST_F(SecureStoreTest, RefusesPathsOutsideTheDataFolderAndBadArguments) {
  auto s = store();
  const std::string outside = (root_ / "store.bin").string();
  // data/up links back to the root, so a path through "up" names a file outside the data folder
  // once the link is followed.
  stdfs::create_symlink(root_, data_ / "up");
  for (const std::string& path :
       {outside, (data_ / "missing/../up/store.bin").string(),
        (data_ / "store.bin").string() + std::string("\0/../../store.bin", 17)}) {
    const auto r = s->call("initialize", {{"snapshotPath", path}, {"password", "x"}});
    ASSERT_TRUE(r.is_error()) << path;
    EXPECT_TRUE(r.error_text().find("forbidden path") != std::string::npos ||
                r.error_text().find("NUL") != std::string::npos)
        << r.error_text();
  }
  // None of the refused calls created the file outside the data folder.
  EXPECT_FALSE(stdfs::exists(outside));

  // Before initialize, reading a record is an error.
  EXPECT_TRUE(s->call("get_store_record", args({{"client", "c"}, {"key", "k"}})).is_error());
  // An empty password is accepted.
  ASSERT_FALSE(s->call("initialize", args({{"password", ""}})).is_error());
  EXPECT_TRUE(s->call("load_client", args({{"client", "missing"}})).is_error());
  EXPECT_TRUE(s->call("initialize", Json::object()).is_error());
  ASSERT_FALSE(s->call("create_client", args({{"client", "c"}})).is_error());
  // 256 does not fit in a byte, so the value is refused.
  EXPECT_TRUE(s->call("save_store_record", args({{"client", "c"}, {"key", "k"}, {"value", {256}}}))
                  .is_error());
  EXPECT_TRUE(s->call("execute_procedure", args()).is_error());
  // A folder where the file should be is an error of that call, on the plugin's worker too.
  stdfs::create_directories(data_ / "a-folder");
  const auto folder =
      s->call("initialize", {{"snapshotPath", (data_ / "a-folder").string()}, {"password", "x"}});
  ASSERT_TRUE(folder.is_error());
  EXPECT_NE(folder.error_text().find("directory"), std::string::npos) << folder.error_text();
  // A file that exists but is not a store must make initialize report it as damaged.
  std::ofstream(data_ / "junk.bin") << "not a store";
  EXPECT_NE(
      s->call("initialize", {{"snapshotPath", (data_ / "junk.bin").string()}, {"password", "x"}})
          .error_text()
          .find("damaged"),
      std::string::npos);
}

}  // namespace
