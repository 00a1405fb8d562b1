// The floor of the message cache benchmark: the statements the page sent through the SQL plugin,
// read from its trace, run on bare SQLite with the plugin's connection settings. Prints
// "name=value" lines: the median write of a batch, search p50 and p99 on the database the
// program filled, and a plain indexed lookup of the same conversations' newest rows.
//
// Usage: quorvin_cache_sql_floor TRACE FRESH_DATABASE FILLED_DATABASE

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

[[noreturn]] void fail(const std::string& what) {
  (void)std::fprintf(stderr, "cache floor: %s\n", what.c_str());
  std::exit(1);  // NOLINT(concurrency-mt-unsafe): one thread
}

DbPtr open(const std::string& path) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    fail("cannot open " + path);
  }
  DbPtr db(raw);
  // As the plugin opens its databases.
  for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;",
                             "PRAGMA recursive_triggers=ON;"}) {
    if (sqlite3_exec(db.get(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail(sqlite3_errmsg(db.get()));
    }
  }
  return db;
}

void bind(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    // "$n" takes the n-th value.
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    // A parameter named "$3" gives stoul("3") - 1 = 2, the third trace value; a number past the
    // end of the array binds the null absent value.
    const auto at = static_cast<std::size_t>(std::stoul(name + 1) - 1);
    static const Json absent;
    const Json& v = at < values.size() ? values[at] : absent;
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(stmt, i);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int(stmt, i, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(stmt, i, v.get<std::int64_t>());
    } else if (v.is_number()) {
      rc = sqlite3_bind_double(stmt, i, v.get<double>());
    } else {
      const auto& s = v.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the text, because s belongs to the trace JSON and not
      // to the statement.
      rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) fail(sqlite3_errmsg(db));
  }
}

// What the reads touched, so that they are not left out.
volatile std::size_t read_bytes = 0;

// Runs one statement to its end, reading every column of every row; the number of rows.
std::size_t run(sqlite3* db, const std::string& query, const Json& values) {
  sqlite3_stmt* raw = nullptr;
  // Each call prepares the statement anew, so the timed figures include preparing it.
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    fail(std::string(sqlite3_errmsg(db)) + " in " + query);
  }
  const StmtPtr stmt(raw);
  bind(db, stmt.get(), values);
  std::size_t rows = 0;
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(stmt.get());
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      // Asking for text makes SQLite produce each column's value as text, so its length can be
      // summed; NULL columns give null and add nothing.
      if (sqlite3_column_text(stmt.get(), c) != nullptr) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), c));
      }
    }
  }
  if (rc != SQLITE_DONE) fail(std::string(sqlite3_errmsg(db)) + " in " + query);
  // Storing into a volatile global keeps the column reads observable, so they cannot be removed as
  // dead.
  read_bytes = read_bytes + bytes;
  return rows;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value so that sorting does not reorder the caller's samples. The index is
// min(n - 1, floor(q·n)): with 50 samples, q = 0.99 gives 49 (the largest) and q = 0.5 gives 25.
// An empty vector gives 0.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at =
      std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  return v[at];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: quorvin_cache_sql_floor TRACE FRESH_DATABASE FILLED_DATABASE");
  std::ifstream in(argv[1]);
  if (!in) fail(std::string("cannot read ") + argv[1]);
  const Json trace = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));

  // Phases in their order of first appearance.
  std::vector<std::string> order;
  // Holds pointers into trace, which lives until main returns.
  std::map<std::string, std::vector<const Json*>> phases;
  for (const Json& entry : trace) {
    const auto& phase = entry.at("phase").get_ref<const std::string&>();
    // A phase goes into order only the first time it is seen; later entries of the same phase are
    // appended to it in trace order.
    if (!phases.contains(phase)) order.push_back(phase);
    phases[phase].push_back(&entry);
  }
  const auto run_phase = [&](sqlite3* db, const std::string& phase) {
    std::size_t rows = 0;
    for (const Json* e : phases[phase]) {
      rows += run(db, e->at("query").get_ref<const std::string&>(), e->at("values"));
    }
    return rows;
  };

  const DbPtr fresh = open(argv[2]);
  std::vector<double> writes;
  for (const std::string& phase : order) {
    // The schema runs untimed and before any write, provided it appears first in the trace; its
    // name then fails the "write " prefix test and the loop moves on.
    if (phase == "schema") run_phase(fresh.get(), phase);
    if (phase.rfind("write ", 0) != 0) continue;
    const auto start = Clock::now();
    run_phase(fresh.get(), phase);
    writes.push_back(ms_since(start));
  }

  const DbPtr filled = open(argv[3]);
  const std::string lookup =
      "SELECT * FROM messages WHERE conversation_id = $1 ORDER BY created_at DESC LIMIT $2";
  std::vector<double> searches;
  std::vector<double> lookups;
  std::size_t hits = 0;
  for (const std::string& phase : order) {
    if (phase.rfind("search ", 0) != 0) continue;
    auto start = Clock::now();
    hits += run_phase(filled.get(), phase);
    searches.push_back(ms_since(start));
    // The lookup binds the first and third values of the phase's first statement as its $1 and $2;
    // at() throws if there are fewer than three.
    const Json& values = phases[phase].front()->at("values");
    start = Clock::now();
    // Its rows are not added to hits, which counts only the rows of the replayed searches.
    run(filled.get(), lookup, Json::array({values.at(0), values.at(2)}));
    lookups.push_back(ms_since(start));
  }

  std::printf("sqlite_version=%s\n", sqlite3_libversion());
  std::printf("write_median_ms=%.3f\n", quantile(writes, 0.5));
  std::printf("search_p50_ms=%.3f\nsearch_p99_ms=%.3f\n", quantile(searches, 0.5),
              quantile(searches, 0.99));
  std::printf("lookup_p50_ms=%.3f\nlookup_p99_ms=%.3f\n", quantile(lookups, 0.5),
              quantile(lookups, 0.99));
  std::printf("search_hits=%zu\n", hits);
  return 0;
}
