#include "sql_connection.hpp"

#include <future>
#include <memory>

#include "sql_statement.hpp"

namespace quorvin::plugins::sql {

namespace {

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

bool only_blanks(const char* p) {
  for (; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

SqlResult run_query(sqlite3* db, const std::string& query, const Json& values, bool want_rows) {
  Json rows = Json::array();
  long long changes = 0;
  const char* sql = query.c_str();
  bool ran = false;
  while (!only_blanks(sql)) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, &tail) != SQLITE_OK) {
      return {nullptr, sqlite3_errmsg(db)};
    }
    StmtPtr stmt(raw);
    sql = tail;
    if (!stmt) continue;  // a comment only
    if (want_rows && ran) return {nullptr, "select takes exactly one statement"};
    ran = true;
    if (std::string err = bind_values(stmt.get(), values); !err.empty()) return {nullptr, err};
    const long long before = sqlite3_total_changes64(db);
    if (std::string err = step_all(db, stmt.get(), want_rows ? &rows : nullptr); !err.empty()) {
      return {nullptr, err};
    }
    // sqlite3_changes64 counts the statement's own rows, not those of triggers; it keeps the
    // previous value after statements that change nothing, hence the total as a guard.
    if (sqlite3_total_changes64(db) != before) changes += sqlite3_changes64(db);
  }
  if (!ran) return {nullptr, "empty query"};
  if (want_rows) return {std::move(rows), {}};
  return {Json::array({changes, sqlite3_last_insert_rowid(db)}), {}};
}

}  // namespace

Connection::Connection(const std::filesystem::path& file) {
  worker_ = std::thread([this, file] { run(file); });
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return opened_; });
}

Connection::~Connection() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Connection::run(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::string error;
  const int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = "cannot open database " + file.string() + ": " +
            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  } else {
    sqlite3_busy_timeout(db, 5000);
    // WAL for concurrent readers; recursive triggers so that INSERT OR REPLACE fires the delete
    // triggers of the row it replaces (keeps full-text indexes in step with their tables).
    for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;",
                               "PRAGMA recursive_triggers=ON;"}) {
      if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = std::string("cannot set up database: ") + sqlite3_errmsg(db);
        break;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    open_error_ = error;
    opened_ = true;
  }
  wake_.notify_all();

  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(error.empty() ? db : nullptr);
  }
  sqlite3_close_v2(db);
}

void Connection::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Connection::execute(std::string query, Json values, SqlCallback done) {
  post([this, q = std::move(query), v = std::move(values), d = std::move(done)](sqlite3* db) {
    d(db == nullptr ? SqlResult{nullptr, open_error_} : run_query(db, q, v, false));
  });
}

void Connection::select(std::string query, Json values, SqlCallback done) {
  post([this, q = std::move(query), v = std::move(values), d = std::move(done)](sqlite3* db) {
    d(db == nullptr ? SqlResult{nullptr, open_error_} : run_query(db, q, v, true));
  });
}

SqlResult Connection::execute_sync(std::string query, Json values) {
  std::promise<SqlResult> p;
  auto f = p.get_future();
  execute(std::move(query), std::move(values), [&p](SqlResult r) { p.set_value(std::move(r)); });
  return f.get();
}

SqlResult Connection::select_sync(std::string query, Json values) {
  std::promise<SqlResult> p;
  auto f = p.get_future();
  select(std::move(query), std::move(values), [&p](SqlResult r) { p.set_value(std::move(r)); });
  return f.get();
}

}  // namespace quorvin::plugins::sql
