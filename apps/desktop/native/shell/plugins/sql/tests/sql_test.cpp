/*
 * Tests the sql plugin's Databases and Connection against real SQLite files in a temporary folder.
 * Each test starts from a fixture that loads the message-cache database under the data folder and
 * applies the page's schema, including an fts5 index kept in step by triggers. The tests cover
 * full-text search, value binding, error text and write-ahead logging. They also cover which file
 * names and statements are refused, size and time limits, the per-connection worker threads and
 * their waiting queue, closing, and a page's databases going with it. TearDown releases the shared
 * handle and then closes every database.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sql_databases.hpp"
#include "testing/data_scope.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using quorvin::plugins::sql::Connection;
using quorvin::plugins::sql::Databases;
using quorvin::plugins::sql::Json;
using quorvin::plugins::sql::Milliseconds;

namespace {

// The message cache's schema as the page creates it.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, "
    "sender_id TEXT NOT NULL, sender_device_id TEXT, reply_to_id TEXT, edited_at TEXT, "
    "deleted_at TEXT, created_at TEXT NOT NULL, plaintext TEXT);",
    "CREATE INDEX IF NOT EXISTS idx_msgs_conv_created ON messages(conversation_id, created_at);",
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(message_id UNINDEXED, "
    "conversation_id UNINDEXED, plaintext, tokenize = 'unicode61 remove_diacritics 2');",
    "CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN INSERT INTO "
    "messages_fts (message_id, conversation_id, plaintext)VALUES (new.id, new.conversation_id, "
    "COALESCE(new.plaintext, '')); END;",
    "CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN DELETE FROM "
    "messages_fts WHERE message_id = old.id; END;",
    "CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN DELETE FROM "
    "messages_fts WHERE message_id = old.id; INSERT INTO messages_fts (message_id, "
    "conversation_id, plaintext)VALUES (new.id, new.conversation_id, COALESCE(new.plaintext, "
    "'')); END;",
};

// Nine numbered placeholders in column order. OR REPLACE lets the same id be written again; the
// replacement test relies on this.
const char* const kInsert =
    "INSERT OR REPLACE INTO messages(id, conversation_id, sender_id, sender_device_id, "
    "reply_to_id,edited_at, deleted_at, created_at, plaintext)VALUES ($1, $2, $3, $4, $5, $6, "
    "$7, $8, $9)";

// $3 caps the hit count, and the conversation filter uses the unindexed column of the fts table.
const char* const kSearch =
    "SELECT m.* FROM messages m JOIN messages_fts f ON f.message_id = m.id WHERE "
    "f.conversation_id = $1 AND messages_fts MATCH $2 ORDER BY m.created_at DESC LIMIT $3";

class SqlTest : public ::testing::Test {
 protected:
  // An ASSERT failing here ends the test before its body runs.
  void SetUp() override {
    dir_ = tmp_.path();
    dbs_ = databases();
    ASSERT_TRUE(dbs_->load("sqlite:quorvin-cache.db").ok());
    std::string err;
    conn_ = dbs_->find("sqlite:quorvin-cache.db", err);
    ASSERT_TRUE(conn_) << err;
    for (const char* s : kSchema) ASSERT_TRUE(conn_->execute_sync(s, Json::array()).ok()) << s;
  }
  // The fixture's handle is released before every database is closed.
  void TearDown() override {
    conn_.reset();
    dbs_->close_all();
  }

  // Builds a Databases rooted at the temporary data folder, where "$APPLOCALDATA" is mapped to
  // that same folder. It is a separate instance from dbs_, so the flood test counts only its own
  // databases.
  std::unique_ptr<Databases> databases() const {
    return std::make_unique<Databases>(
        dir_ / "data", quorvin::plugins::fs::FsScope(quorvin::testing::data_folder_rules(),
                                                     {{"$APPLOCALDATA", dir_ / "data"}}));
  }

  // Values follow kInsert's column order. The sender is fixed, and the optional columns are NULL.
  void put(const std::string& id, const std::string& conv, const Json& text,
           const std::string& at = "2026-01-01T00:00:00Z") {
    const auto r = conn_->execute_sync(
        kInsert, Json::array({id, conv, "u1", nullptr, nullptr, nullptr, nullptr, at, text}));
    ASSERT_TRUE(r.ok()) << r.error;
  }
  // Reads the first column of the first row, whatever its name, which fits single-column COUNT(*)
  // queries.
  long long count(const std::string& query) {
    const auto r = conn_->select_sync(query, Json::array());
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value.at(0).begin()->get<long long>();
  }
  Json search(const std::string& conv, const std::string& match) {
    const auto r = conn_->select_sync(kSearch, Json::array({conv, match, 200}));
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value;
  }

  // Declared first, so it is built before dir_ reads its path and destroyed after the databases
  // and the connection.
  quorvin::testing::TempDir tmp_{"sqltest"};
  fs::path dir_;
  std::unique_ptr<Databases> dbs_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(SqlTest, FullTextSearchFindsPrefixesIgnoringCaseAndDiacritics) {
  put("m1", "c1", "Grüße aus München");
  put("m2", "c1", "nothing here");
  put("m3", "c2", "Grüße from elsewhere");
  const Json hits = search("c1", "\"gruss\"* AND \"munch\"*");
  ASSERT_EQ(hits.size(), 0u);  // "grüße" folds to "gruße", not "gruss"
  // The prefix "gru"* matches the folded "gruße", and "munch"* matches "münchen". m3 has the same
  // word, but the conversation filter leaves it out.
  const Json hits2 = search("c1", "\"gru\"* AND \"munch\"*");
  ASSERT_EQ(hits2.size(), 1u);
  EXPECT_EQ(hits2[0]["id"], "m1");
  EXPECT_EQ(hits2[0]["plaintext"], "Grüße aus München");
  // A column bound as null comes back as JSON null.
  EXPECT_TRUE(hits2[0]["sender_device_id"].is_null());
}

TEST_F(SqlTest, ValuesWithQuotesStayValues) {
  const std::string nasty = "it's \"quoted\"'); DROP TABLE messages; --";
  // The conversation id and text both carry quotes and statement text. Bound as values, they must
  // be stored verbatim.
  put("m1", "c1'; DELETE FROM messages; --", nasty);
  const auto r = conn_->select_sync("SELECT plaintext, conversation_id FROM messages WHERE id = $1",
                                    Json::array({"m1"}));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["plaintext"], nasty);
  EXPECT_EQ(r.value[0]["conversation_id"], "c1'; DELETE FROM messages; --");
  // Exactly one row shows that neither embedded DELETE nor DROP ran.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
}

// Writes the same 100 ids twice, so the second round replaces every row.
TEST_F(SqlTest, ReplacingARowKeepsOneIndexRow) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i)
      put("m" + std::to_string(i), "c1", "hello number " + std::to_string(i));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 100);
  EXPECT_EQ(search("c1", "\"number\"* AND \"42\"*").size(), 1u);
  // A null text becomes '' through the trigger's COALESCE. The index row stays, so the count stays
  // 100, but it no longer matches "42".
  put("m42", "c1", nullptr);
  EXPECT_EQ(search("c1", "\"42\"*").size(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 100);
}

TEST_F(SqlTest, BindsEveryJsonTypeAndReadsItBack) {
  // Null values are accepted like an empty array.
  ASSERT_TRUE(conn_->execute_sync("CREATE TABLE t (a, b, c, d, e)", nullptr).ok());
  const auto w = conn_->execute_sync("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)",
                                     Json::array({nullptr, true, 42, 2.5, "x"}));
  ASSERT_TRUE(w.ok()) << w.error;
  // The test expects two numbers for a one-row insert, both 1.
  EXPECT_EQ(w.value, Json::array({1, 1}));
  const auto r = conn_->select_sync("SELECT * FROM t", Json::array());
  ASSERT_TRUE(r.ok());
  // The boolean true is stored as the integer 1 and read back as 1.
  EXPECT_EQ(r.value[0], Json({{"a", nullptr}, {"b", 1}, {"c", 42}, {"d", 2.5}, {"e", "x"}}));
  // Missing values bind NULL; a second "$1" is the same value.
  const auto m = conn_->select_sync("SELECT $1 AS x, $1 AS y, $2 AS z", Json::array({7}));
  ASSERT_TRUE(m.ok()) << m.error;
  EXPECT_EQ(m.value[0], Json({{"x", 7}, {"y", 7}, {"z", nullptr}}));
}

// BEGIN and COMMIT group the 2005 inserts into one transaction.
TEST_F(SqlTest, PruneKeepsTheNewestThousandPerConversation) {
  ASSERT_TRUE(conn_->execute_sync("BEGIN", nullptr).ok());
  for (int i = 0; i < 1005; ++i) {
    char at[32];
    (void)std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    put("a" + std::to_string(i), "big", "x", at);
  }
  // "even" uses the texts "0" to "999". Any row has at most 999 newer rows, so none reaches 1000.
  for (int i = 0; i < 1000; ++i) put("b" + std::to_string(i), "even", "x", std::to_string(i));
  ASSERT_TRUE(conn_->execute_sync("COMMIT", nullptr).ok());
  // Deletes rows with at least $1 newer rows in their conversation. In "big", a0 through a4 have
  // 1004 down to 1000 newer rows, so 5 go.
  const auto r = conn_->execute_sync(
      "DELETE FROM messages WHERE id IN (SELECT id FROM messages m WHERE (SELECT COUNT(*) FROM "
      "messages m2 WHERE m2.conversation_id = m.conversation_id AND m2.created_at > m.created_at"
      ") >= $1)",
      Json::array({1000}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value[0], 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = 'big'"), 1000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE conversation_id = 'even'"), 1000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = 'a0'"), 0);
  // 2005 index rows minus the 5 that the delete trigger removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 2000);
}

// Covers a syntax error, two statements in one select, and a :name placeholder that
// placeholder_number rejects. It also covers values given as an object rather than an array.
TEST_F(SqlTest, ErrorsComeBackAsText) {
  const auto bad = conn_->execute_sync("SELEC nonsense", nullptr);
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error.find("syntax error"), std::string::npos) << bad.error;
  EXPECT_FALSE(conn_->select_sync("SELECT 1; SELECT 2", nullptr).ok());
  EXPECT_FALSE(conn_->select_sync("SELECT :name", Json::array({1})).ok());
  EXPECT_FALSE(conn_->select_sync("SELECT $1", Json::object()).ok());
}

TEST_F(SqlTest, UsesWriteAheadLoggingInTheDataFolder) {
  const auto r = conn_->select_sync("PRAGMA journal_mode", nullptr);
  ASSERT_TRUE(r.ok());
  // The journal mode comes back as a one-column row.
  EXPECT_EQ(r.value[0]["journal_mode"], "wal");
  EXPECT_TRUE(fs::exists(dir_ / "data" / "quorvin-cache.db"));
}

// Each callback records the thread it ran on. The two connections must differ from each other and
// from the test's thread.
TEST_F(SqlTest, EachConnectionRunsOnItsOwnWorkerThread) {
  ASSERT_TRUE(dbs_->load("sqlite:other.db").ok());
  std::string err;
  auto other = dbs_->find("sqlite:other.db", err);
  std::promise<std::thread::id> a, b;
  conn_->select("SELECT 1", nullptr, [&](auto) { a.set_value(std::this_thread::get_id()); });
  other->select("SELECT 1", nullptr, [&](auto) { b.set_value(std::this_thread::get_id()); });
  const auto ta = a.get_future().get();
  const auto tb = b.get_future().get();
  EXPECT_NE(ta, tb);
  EXPECT_NE(ta, std::this_thread::get_id());
}

TEST_F(SqlTest, NamesAreCheckedLoadedAndClosed) {
  // The names cover an empty name, a parent step, an absolute path, a subfolder, another scheme, a
  // missing scheme and a bare "..".
  for (const char* bad : {"sqlite:", "sqlite:../x.db", "sqlite:/etc/x.db", "sqlite:a/b.db",
                          "postgres:x", "quorvin-cache.db", "sqlite:.."}) {
    EXPECT_FALSE(dbs_->load(bad).ok()) << bad;
  }
  // Loading a name that is already open succeeds and returns the name.
  EXPECT_EQ(dbs_->load("sqlite:quorvin-cache.db").value, "sqlite:quorvin-cache.db");
  std::string err;
  EXPECT_FALSE(dbs_->find("sqlite:never.db", err));
  EXPECT_EQ(err, "database sqlite:never.db is not loaded");
  conn_.reset();
  // The first close reports true and the second false, since the name is no longer open.
  EXPECT_EQ(dbs_->close(std::string("sqlite:quorvin-cache.db")).value, true);
  EXPECT_EQ(dbs_->close(std::string("sqlite:quorvin-cache.db")).value, false);
}

// A query that never ends on its own.
const char* const kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST_F(SqlTest, NoStatementReachesAFileOutsideItsDatabase) {
  const std::string outside = (dir_ / "outside.db").string();
  // Each case gives a statement, its values and a word its error text must contain.
  struct Case {
    std::string query;
    Json values;
    std::string why;
  };
  // Every way of naming a file: a text, a bound value, an expression, a subquery, a relative
  // name (relative to the program's folder), SQLite's own names for memory and temporary ones.
  const Case cases[] = {
      {"ATTACH DATABASE '" + outside + "' AS o", nullptr, "attaching"},
      {"ATTACH 'file:" + outside + "?mode=rwc' AS o", nullptr, "attaching"},
      {"ATTACH '" + (dir_ / "data" / "second.db").string() + "' AS o", nullptr, "attaching"},
      {"ATTACH DATABASE ? AS o", Json::array({outside}), "attaching"},
      {"ATTACH DATABASE $1 AS o", Json::array({outside}), "attaching"},
      {"ATTACH '" + dir_.string() + "/out' || 'side.db' AS o", nullptr, "attaching"},
      {"ATTACH (SELECT '" + outside + "') AS o", nullptr, "attaching"},
      {"ATTACH 'relative.db' AS o", nullptr, "attaching"},
      {"ATTACH ':memory:' AS o", nullptr, "attaching"},
      {"ATTACH '' AS o", nullptr, "attaching"},
      {"VACUUM INTO '" + outside + "'", nullptr, "VACUUM INTO"},
      {"VACUUM INTO 'relative-copy.db'", nullptr, "VACUUM INTO"},
      {"VACUUM INTO ?", Json::array({outside}), "VACUUM INTO"},
      {"VACUUM INTO '" + dir_.string() + "/out' || 'side.db'", nullptr, "VACUUM INTO"},
      {"PRAGMA temp_store_directory = '" + dir_.string() + "'", nullptr, "temp_store_directory"},
      {"PRAGMA data_store_directory = '" + dir_.string() + "'", nullptr, "data_store_directory"},
      {"SELECT load_extension('libnothing')", nullptr, "not authorized"},
  };
  // Every case must fail with its own reason, and afterwards no named file may exist.
  for (const Case& c : cases) {
    const auto r = conn_->execute_sync(c.query, c.values);
    EXPECT_FALSE(r.ok()) << c.query;
    EXPECT_NE(r.error.find(c.why), std::string::npos) << c.query << ": " << r.error;
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "second.db"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "relative-copy.db"));
  EXPECT_FALSE(fs::exists("relative.db"));
  EXPECT_FALSE(fs::exists("relative-copy.db"));
  // Only one database remains listed, so no ATTACH took effect.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_database_list"), 1);
  // What reaches no other file still works: plain VACUUM copies through a private scratch file.
  EXPECT_TRUE(conn_->execute_sync("VACUUM", nullptr).ok());
  EXPECT_TRUE(conn_->execute_sync("PRAGMA cache_size = 2000", nullptr).ok());
}

// Asks for values whose size is checked against a limit.
TEST_F(SqlTest, NoStatementMakesAValueOfGigabytes) {
  for (const char* query :
       {"SELECT length(randomblob(200000000))", "SELECT length(zeroblob(200000000))",
        "SELECT length(hex(randomblob(40000000)))"}) {
    const auto r = conn_->select_sync(query, nullptr);
    EXPECT_FALSE(r.ok()) << query;
    EXPECT_NE(r.error.find("too big"), std::string::npos) << query << ": " << r.error;
  }
  EXPECT_TRUE(conn_->select_sync("SELECT length(randomblob(1000000))", nullptr).ok());
}

TEST_F(SqlTest, APagesDatabasesCloseWithItAndFewAreOpenAtOnce) {
  using quorvin::plugins::sql::Loader;
  auto dbs = databases();
  const auto threads = [] {
    // Counts this process's threads through Linux's /proc/self/task.
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  };
  const auto before = threads();
  // A flood of loads of new names, as a hostile page makes them: only a few open, each with a
  // thread, and the rest are refused at once.
  const Loader page{"main", 3};
  int loaded = 0;
  for (int i = 0; i < 500; ++i) {
    const auto r = dbs->load("sqlite:flood-" + std::to_string(i) + ".db", {}, page);
    if (r.ok()) {
      ++loaded;
    } else {
      EXPECT_NE(r.error.find("open already"), std::string::npos) << r.error;
    }
  }
  // Exactly kMaxOpen loads succeed. The rest must fail with the "open already" text.
  EXPECT_EQ(loaded, static_cast<int>(Databases::kMaxOpen));
  EXPECT_LE(threads() - before, static_cast<long>(Databases::kMaxOpen));
  std::string err;
  // This handle is kept across page_gone to show that it fails once its database is closed.
  const auto held = dbs->find("sqlite:flood-0.db", err);
  ASSERT_TRUE(held) << err;
  // Another window's database stays when this page goes; a database loaded again by the page's
  // next document after it went is a new one.
  ASSERT_TRUE(dbs->close(std::string("sqlite:flood-1.db")).ok());
  ASSERT_TRUE(dbs->load("sqlite:other-window.db", {}, Loader{"other", 3}).ok());
  // page_gone hands back the page's connections, and the caller closes each one, waiting up to
  // kCloseWait.
  for (auto& conn : dbs->page_gone("main", 3)) conn->close(Databases::kCloseWait);
  EXPECT_EQ(held->select_sync("SELECT 1", nullptr).error, "the database was closed");
  EXPECT_FALSE(dbs->find("sqlite:flood-0.db", err));
  EXPECT_TRUE(dbs->find("sqlite:other-window.db", err));
  // Only the other window's worker may still run.
  EXPECT_LE(threads() - before, 1);
  // A load of the document that went (it was on its way) opens nothing.
  EXPECT_NE(dbs->load("sqlite:late.db", {}, page).error.find("has gone"), std::string::npos);
  // The refused load for the gone document created no file.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "late.db"));
  EXPECT_TRUE(dbs->load("sqlite:flood-0.db", {}, Loader{"main", 4}).ok());
  EXPECT_TRUE(dbs->find("sqlite:flood-0.db", err)->select_sync("SELECT 1", nullptr).ok());
  dbs->close_all();
}

TEST_F(SqlTest, AFloodOfStatementsIsRefusedBeyondWhatMayWait) {
  std::promise<void> ended;
  // With a 1500 ms limit, the endless statement holds the worker while the flood queues behind it.
  conn_->select(
      kEndless, nullptr, [&](const auto&) { ended.set_value(); }, Milliseconds(1500));
  std::atomic<int> refused{0};
  std::atomic<int> answered{0};
  // Sends 200 more statements than may wait, so at least 200 must be refused.
  const int flood = static_cast<int>(Connection::kMaxWaitingJobs) + 200;
  for (int i = 0; i < flood; ++i) {
    conn_->select("SELECT 1", nullptr, [&](const auto& r) {
      if (!r.ok() && r.error.find("too many statements wait") != std::string::npos) ++refused;
      ++answered;
    });
  }
  // Refused at once, while the endless statement still runs.
  EXPECT_GE(refused.load(), 200);
  ended.get_future().get();
  // Waits up to about 5 s for every callback, refused or answered.
  for (int i = 0; i < 500 && answered.load() < flood; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answered.load(), flood);
  // After the flood, the connection still runs statements.
  EXPECT_TRUE(conn_->select_sync("SELECT 1", nullptr).ok());
}

TEST_F(SqlTest, ADatabaseNameThatIsALinkOpensNothingOutside) {
  // The first link points to a file outside the folder that does not exist yet, the second to the
  // folder's parent, and the third to a relative name inside the folder.
  fs::create_symlink(dir_ / "elsewhere.db", dir_ / "data" / "link-out.db");
  fs::create_symlink(dir_, dir_ / "data" / "up");
  fs::create_symlink("quorvin-cache.db", dir_ / "data" / "link-in.db");
  const auto out = dbs_->load("sqlite:link-out.db");
  EXPECT_FALSE(out.ok());
  EXPECT_NE(out.error.find("forbidden path"), std::string::npos) << out.error;
  // The refused load did not create the outside target.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.db"));
  EXPECT_FALSE(dbs_->load("sqlite:up").ok());
  // A link that stays inside the folder opens its target there.
  EXPECT_TRUE(dbs_->load("sqlite:link-in.db").ok());
}

TEST_F(SqlTest, AnEndlessQueryStopsAtItsTimeLimitAndTheConnectionGoesOn) {
  // With a 200 ms limit, the error must name that limit.
  const auto r = conn_->select_sync(kEndless, nullptr, Milliseconds(200));
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("time limit of 200 ms"), std::string::npos) << r.error;
  // The stopped statement leaves the connection usable.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
  // Later statements without their own limit get 100 ms.
  conn_->set_default_limit(Milliseconds(100));
  EXPECT_NE(conn_->execute_sync(kEndless, nullptr).error.find("time limit"), std::string::npos);
  // A limit of the call's own wins over the connection's.
  EXPECT_TRUE(conn_->select_sync("SELECT 1", nullptr, Milliseconds(5000)).ok());
}

// One statement runs and one waits when the database is closed.
TEST_F(SqlTest, CloseStopsTheRunningQueryAndFailsTheWaitingOnes) {
  std::promise<std::string> running;
  std::promise<std::string> waiting;
  conn_->select(kEndless, nullptr, [&](const auto& r) { running.set_value(r.error); });
  conn_->select("SELECT 1", nullptr, [&](const auto& r) { waiting.set_value(r.error); });
  // Gives the endless statement time to start on the worker.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(dbs_->close(std::string("sqlite:quorvin-cache.db")).value, true);
  // Close must return within 2 s, so it stops the running statement rather than waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(running.get_future().get(), "the database was closed");
  EXPECT_EQ(waiting.get_future().get(), "the database was closed");
  // The handle fails at once after close.
  EXPECT_EQ(conn_->select_sync("SELECT 1", nullptr).error, "the database was closed");
  // Loading it again gives a working connection.
  ASSERT_TRUE(dbs_->load("sqlite:quorvin-cache.db").ok());
  std::string err;
  EXPECT_TRUE(dbs_->find("sqlite:quorvin-cache.db", err)->select_sync("SELECT 1", nullptr).ok());
}

TEST_F(SqlTest, ASelectLargerThanTheLimitFailsInsteadOfGrowingWithoutEnd) {
  // Builds 400 rows of 1,000,000 characters each. With a 256 MiB limit, step_all's count of
  // 1,000,016 per row passes 268,435,456 at the 269th row.
  const auto r = conn_->select_sync(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 400) "
      "SELECT printf('%.*c', 1000000, 'x') AS big FROM c",
      nullptr);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("larger than 256 MiB"), std::string::npos) << r.error;
  // The connection still works after the oversized result.
  EXPECT_TRUE(conn_->select_sync("SELECT 1", nullptr).ok());
}

}  // namespace
