#pragma once

// One open SQLite database with its own worker thread. Every statement of the connection runs
// on that thread, one after another, in the order the calls were made. Write-ahead logging is
// on. Values are always bound to placeholders ($1, $2, … or ?); a value never becomes SQL text.

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace quorvin::plugins::sql {

using Json = nlohmann::json;

// Either a JSON value or an error text (plain English, as the page shows it).
struct SqlResult {
  Json value;
  std::string error;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

using SqlCallback = std::function<void(SqlResult)>;

class Connection {
 public:
  // Opens (creating when absent) the database file. Any thread; blocks until the worker has
  // opened it. On failure open_error() is set and every later call fails with it.
  explicit Connection(const std::filesystem::path& file);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Finishes the queued statements, closes the database and joins the worker.
  ~Connection();

  [[nodiscard]] const std::string& open_error() const { return open_error_; }

  // Any thread. The callback runs on the connection's worker thread.
  // execute: every statement of the query runs in turn; the result is [rowsAffected, lastInsertId].
  void execute(std::string query, Json values, SqlCallback done);
  // select: one statement; the result is an array of row objects keyed by column name.
  void select(std::string query, Json values, SqlCallback done);

  // Blocking forms for callers that may wait (tests, exit). Never call them on the worker.
  SqlResult execute_sync(std::string query, Json values);
  SqlResult select_sync(std::string query, Json values);

 private:
  using Job = std::function<void(sqlite3*)>;
  void post(Job job);
  void run(const std::filesystem::path& file);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool opened_ = false;
  std::string open_error_;
  std::thread worker_;
};

}  // namespace quorvin::plugins::sql
