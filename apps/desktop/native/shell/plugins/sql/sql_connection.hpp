#pragma once

// One open SQLite database with its own worker thread. Every statement of the connection runs
// on that thread, one after another, in the order the calls were made. Write-ahead logging is
// on. Values are always bound to placeholders ($1, $2, … or ?); a value never becomes SQL text.
//
// What a statement may do is limited: it cannot attach databases (ATTACH in any form, VACUUM
// INTO) nor point SQLite's temporary or data files elsewhere, so it reaches no file outside the
// connection's own, and no value it makes grows past 64 MiB. A running statement can be stopped:
// by a time limit, by close, at exit. What waits for the worker is bounded in count, bytes and
// time (see kMaxWaitingJobs).

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace quorvin::plugins::sql {

using Json = nlohmann::json;
using Milliseconds = std::chrono::milliseconds;

// Either a JSON value or an error text (plain English, as the page shows it).
struct SqlResult {
  Json value;
  std::string error;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

using SqlCallback = std::function<void(SqlResult)>;

// The most a select may give: its rows' text and bytes, counted as they are read.
inline constexpr std::size_t kMaxResultBytes = std::size_t{256} << 20;

class Connection {
 public:
  // Opens (creating when absent) the database file, never through a link. Any thread; blocks
  // until the worker has opened it. On failure open_error() is set and every later call fails
  // with it.
  explicit Connection(const std::filesystem::path& file);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // close() with a short wait.
  ~Connection();

  [[nodiscard]] const std::string& open_error() const;

  // Any thread. The callback runs on the connection's worker thread, or at once on the calling
  // thread when the connection is closed. A limit of zero takes the connection's default.
  // execute: every statement of the query runs in turn; the result is [rowsAffected, lastInsertId].
  void execute(std::string query, Json values, SqlCallback done, Milliseconds limit = {});
  // select: one statement; the result is an array of row objects keyed by column name.
  void select(std::string query, Json values, SqlCallback done, Milliseconds limit = {});

  // Blocking forms for callers that may wait (tests). Never call them on the worker.
  SqlResult execute_sync(std::string query, Json values, Milliseconds limit = {});
  SqlResult select_sync(std::string query, Json values, Milliseconds limit = {});

  // Any thread. The time limit of statements that bring none of their own; zero: none.
  void set_default_limit(Milliseconds limit);

  // Any thread. Stops the running statement and fails the waiting ones with "the database was
  // closed"; the worker then closes the database. Later calls do nothing.
  void stop();
  // One thread. stop(), then waits at most `wait` for the worker; a worker still busy then
  // closes the database by itself when it can.
  void close(Milliseconds wait);

  // What may wait for one connection at the most, and for how long: a statement that waited
  // longer is answered with an error instead of running.
  static constexpr std::size_t kMaxWaitingJobs = 1024;
  static constexpr std::size_t kMaxWaitingBytes = std::size_t{64} << 20;
  static constexpr Milliseconds kMaxWait{60000};

  // What the connection shares with its worker; known only to its implementation.
  struct State;
  // refused: the job is not to run, only to answer with that text (null: run it).
  using Job = std::function<void(State& state, const char* refused)>;
  struct Waiting {
    Job job;
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point queued;
  };

 private:
  // False when too much waits already (the job is then dropped unanswered).
  bool post(Job job, std::size_t bytes);
  void query(std::string query, Json values, SqlCallback done, Milliseconds limit, bool rows);

  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace quorvin::plugins::sql
