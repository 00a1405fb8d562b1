#include "sql_connection.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <shell/fatal.hpp>
#include <stdexcept>
#include <string_view>

#include "sql_statement.hpp"

namespace quorvin::plugins::sql {

namespace {

using Clock = std::chrono::steady_clock;

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

constexpr const char* kClosed = "the database was closed";
constexpr Milliseconds kBusyWait{5000};
constexpr int kMaxValueBytes = 64 << 20;
constexpr int kMaxQueryBytes = 4 << 20;

bool only_blanks(const char* p) {
  for (; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

}  // namespace

struct Connection::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished_cv;
  std::deque<Connection::Waiting> jobs;
  bool opened = false;
  bool stopping = false;
  bool finished = false;
  std::string open_error;
  sqlite3* db = nullptr;  // guarded by mutex for sqlite3_interrupt from other threads

  std::atomic<bool> closing{false};
  std::atomic<Milliseconds::rep> default_limit_ms{0};
  // Worker thread only.
  Clock::time_point deadline = Clock::time_point::max();
  Milliseconds running_limit{0};
  bool timed_out = false;
  bool preparing = false;         // a statement of the caller's is being prepared
  std::string denied;             // what the authorizer refused while preparing
  std::size_t waiting_bytes = 0;  // guarded by mutex: what the waiting jobs hold
};

namespace {

using State = Connection::State;

// Refuses what would reach files other than the connection's own: attaching a database and
// moving SQLite's temporary or data folders. Every ATTACH the caller writes is refused, whatever
// names its file (a text, a bound value, an expression: the authorizer sees the name only when it
// is a plain text). Attaches that SQLite makes itself while a statement runs are allowed only
// for a private temporary database (plain VACUUM's scratch copy); VACUUM INTO's target, whatever
// names it, is a file elsewhere.
int authorize(void* user, int action, const char* a, const char* /*b*/, const char* /*c*/,
              const char* /*d*/) {
  auto& state = *static_cast<State*>(user);
  const std::string_view first = a != nullptr ? a : "";
  if (action == SQLITE_ATTACH && (state.preparing || a == nullptr || !first.empty())) {
    state.denied = "attaching other database files (ATTACH, VACUUM INTO) is not allowed";
    return SQLITE_DENY;
  }
  if (action == SQLITE_PRAGMA &&
      (first == "temp_store_directory" || first == "data_store_directory")) {
    state.denied = "PRAGMA " + std::string(first) + " is not allowed";
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Called every few thousand steps of a statement: nonzero stops it.
int progress(void* user) {
  auto& state = *static_cast<State*>(user);
  if (state.closing.load()) return 1;
  if (Clock::now() > state.deadline) {
    state.timed_out = true;
    return 1;
  }
  return 0;
}

// Waits for another connection's lock in short steps, and not at all once closing.
int busy(void* user, int attempt) {
  auto& state = *static_cast<State*>(user);
  constexpr Milliseconds kStep{10};
  if (state.closing.load() || attempt * kStep >= kBusyWait) return 0;
  std::this_thread::sleep_for(kStep);
  return 1;
}

std::string statement_error(sqlite3* db, State& state, int rc) {
  if (rc == SQLITE_INTERRUPT) {
    if (state.closing.load()) return kClosed;
    if (state.timed_out) {
      return "the query was stopped after its time limit of " +
             std::to_string(state.running_limit.count()) + " ms";
    }
  }
  if (rc == SQLITE_AUTH && !state.denied.empty()) return state.denied;
  return sqlite3_errmsg(db);
}

SqlResult run_query(sqlite3* db, State& state, const std::string& query, const Json& values,
                    bool want_rows) {
  Json rows = Json::array();
  long long changes = 0;
  const char* sql = query.c_str();
  bool ran = false;
  while (!only_blanks(sql)) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    state.denied.clear();
    state.preparing = true;
    const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, &tail);
    state.preparing = false;
    if (prepared != SQLITE_OK) return {nullptr, statement_error(db, state, prepared)};
    StmtPtr stmt(raw);
    sql = tail;
    if (!stmt) continue;  // a comment only
    if (want_rows && ran) return {nullptr, "select takes exactly one statement"};
    ran = true;
    if (std::string err = bind_values(stmt.get(), values); !err.empty()) return {nullptr, err};
    const long long before = sqlite3_total_changes64(db);
    const StepResult stepped =
        step_all(stmt.get(), want_rows ? &rows : nullptr, want_rows ? kMaxResultBytes : 0);
    if (stepped.too_large) {
      return {nullptr, "the result is larger than " + std::to_string(kMaxResultBytes >> 20) +
                           " MiB; select fewer rows or columns"};
    }
    if (stepped.rc != SQLITE_DONE) return {nullptr, statement_error(db, state, stepped.rc)};
    // sqlite3_changes64 counts the statement's own rows, not those of triggers; it keeps the
    // previous value after statements that change nothing, hence the total as a guard.
    if (sqlite3_total_changes64(db) != before) changes += sqlite3_changes64(db);
  }
  if (!ran) return {nullptr, "empty query"};
  if (want_rows) return {std::move(rows), {}};
  return {Json::array({changes, sqlite3_last_insert_rowid(db)}), {}};
}

std::string open_database(const std::filesystem::path& file, State& state, sqlite3*& db) {
  const int rc = sqlite3_open_v2(
      file.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  if (rc != SQLITE_OK) {
    return "cannot open database " + file.string() + ": " +
           (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  sqlite3_busy_handler(db, busy, &state);
  // WAL for concurrent readers; recursive triggers so that INSERT OR REPLACE fires the delete
  // triggers of the row it replaces (keeps full-text indexes in step with their tables).
  for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;",
                             "PRAGMA recursive_triggers=ON;"}) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::string("cannot set up database: ") + sqlite3_errmsg(db);
    }
  }
  // No statement may damage the file's structure, however it is written. (The schema stays
  // trusted: the page's triggers keep its full-text index, a virtual table, in step.)
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // No value or statement text larger than these: a statement cannot make SQLite build a value
  // of gigabytes (randomblob, printf, zeroblob).
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kMaxQueryBytes);
  sqlite3_set_authorizer(db, authorize, &state);
  sqlite3_progress_handler(db, 1000, progress, &state);
  return {};
}

// The worker: opens, runs the jobs in order, closes. Holds the state, so it may outlive the
// connection object when close() stopped waiting for it.
void work(const std::shared_ptr<State>& shared, const std::filesystem::path& file) {
  shell::set_current_thread_name("sql-connection");
  State& state = *shared;
  sqlite3* db = nullptr;
  const std::string error = open_database(file, state, db);
  {
    std::lock_guard lock(state.mutex);
    state.open_error = error;
    state.opened = true;
    if (error.empty()) state.db = db;
  }
  state.wake.notify_all();
  for (;;) {
    Connection::Waiting waiting;
    {
      std::unique_lock lock(state.mutex);
      state.wake.wait(lock, [&state] { return state.stopping || !state.jobs.empty(); });
      if (state.stopping || state.jobs.empty()) break;
      waiting = std::move(state.jobs.front());
      state.jobs.pop_front();
      state.waiting_bytes -= waiting.bytes;
    }
    // A statement that waited past the bound is answered without running: its caller has long
    // given up, or floods the database.
    if (Clock::now() - waiting.queued > Connection::kMaxWait) {
      waiting.job(state, "the statement waited too long for the database; try again later");
    } else {
      waiting.job(state, nullptr);
    }
  }
  {
    std::lock_guard lock(state.mutex);
    state.db = nullptr;
  }
  sqlite3_close_v2(db);
  {
    std::lock_guard lock(state.mutex);
    state.finished = true;
  }
  state.finished_cv.notify_all();
}

}  // namespace

Connection::Connection(const std::filesystem::path& file) : state_(std::make_shared<State>()) {
  worker_ = std::thread([shared = state_, file] { work(shared, file); });
  std::unique_lock lock(state_->mutex);
  state_->wake.wait(lock, [this] { return state_->opened; });
}

Connection::~Connection() { close(Milliseconds(2000)); }

const std::string& Connection::open_error() const { return state_->open_error; }

void Connection::set_default_limit(Milliseconds limit) {
  state_->default_limit_ms.store(limit.count());
}

bool Connection::post(Job job, std::size_t bytes) {
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
      lock.unlock();
      // Closed: the job finds no database and answers so.
      job(*state_, nullptr);
      return true;
    }
    // One job larger than the bytes' bound still waits when it is alone.
    if (state_->jobs.size() >= kMaxWaitingJobs ||
        (!state_->jobs.empty() && state_->waiting_bytes + bytes > kMaxWaitingBytes)) {
      return false;
    }
    state_->waiting_bytes += bytes;
    state_->jobs.push_back({std::move(job), bytes, Clock::now()});
  }
  state_->wake.notify_one();
  return true;
}

void Connection::query(std::string query, Json values, SqlCallback done, Milliseconds limit,
                       bool rows) {
  // What the job holds while it waits: the statement's text and its values, as JSON.
  const std::size_t bytes = query.size() + (values.is_null() ? 0 : values.dump().size());
  auto answer = std::make_shared<SqlCallback>(std::move(done));
  auto job = [q = std::move(query), v = std::move(values), answer, limit, rows](
                 State& state, const char* refused) {
    const SqlCallback& d = *answer;
    if (refused != nullptr) return d({nullptr, refused});
    SqlResult result;
    sqlite3* db = nullptr;
    {
      std::lock_guard lock(state.mutex);
      db = state.stopping ? nullptr : state.db;
    }
    if (db == nullptr) {
      result = {nullptr, state.open_error.empty() ? kClosed : state.open_error};
    } else {
      const Milliseconds chosen = limit.count() > 0 ? limit : Milliseconds(state.default_limit_ms);
      state.running_limit = chosen;
      state.timed_out = false;
      state.deadline = chosen.count() > 0 ? Clock::now() + chosen : Clock::time_point::max();
      try {
        result = run_query(db, state, q, v, rows);
      } catch (const std::exception& error) {
        result = {nullptr, std::string("the query failed: ") + error.what()};
      }
      state.deadline = Clock::time_point::max();
    }
    d(std::move(result));
  };
  if (!post(std::move(job), bytes)) {
    (*answer)({nullptr, "too many statements wait for this database; try again later"});
  }
}

void Connection::execute(std::string query, Json values, SqlCallback done, Milliseconds limit) {
  this->query(std::move(query), std::move(values), std::move(done), limit, false);
}

void Connection::select(std::string query, Json values, SqlCallback done, Milliseconds limit) {
  this->query(std::move(query), std::move(values), std::move(done), limit, true);
}

SqlResult Connection::execute_sync(std::string query, Json values, Milliseconds limit) {
  std::promise<SqlResult> p;
  auto f = p.get_future();
  execute(
      std::move(query), std::move(values), [&p](SqlResult r) { p.set_value(std::move(r)); }, limit);
  return f.get();
}

SqlResult Connection::select_sync(std::string query, Json values, Milliseconds limit) {
  std::promise<SqlResult> p;
  auto f = p.get_future();
  select(
      std::move(query), std::move(values), [&p](SqlResult r) { p.set_value(std::move(r)); }, limit);
  return f.get();
}

void Connection::stop() {
  std::deque<Waiting> waiting;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    state_->closing.store(true);
    waiting.swap(state_->jobs);
    // Under the lock: the worker clears db before it closes it.
    if (state_->db != nullptr) sqlite3_interrupt(state_->db);
  }
  state_->wake.notify_all();
  for (auto& w : waiting) w.job(*state_, nullptr);
}

void Connection::close(Milliseconds wait) {
  stop();
  bool finished = false;
  {
    std::unique_lock lock(state_->mutex);
    finished = state_->finished_cv.wait_for(lock, wait, [this] { return state_->finished; });
  }
  if (!worker_.joinable()) return;
  if (finished) {
    worker_.join();
  } else {
    // A statement deaf to the interrupt: the worker ends and closes the database on its own.
    worker_.detach();
  }
}

}  // namespace quorvin::plugins::sql
