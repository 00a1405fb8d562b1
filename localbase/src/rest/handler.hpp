#pragma once

// What the read, write and function handlers share: the parsed request and the running of
// the generated statement that yields (total, page count, body).

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "rest/errors.hpp"
#include "rest/grammar.hpp"
#include "rest/preferences.hpp"
#include "rest/query_string.hpp"
#include "rest/read_plan.hpp"
#include "rest/schema_cache.hpp"
#include "rest/service.hpp"
#include "rest/sql.hpp"

namespace localbase::rest {

struct Call {
  Call(const http::Request& r, const SchemaCache& c, const RequestContext& x, Executor& t)
      : req(r), cache(c), ctx(x), db(t) {}

  const http::Request& req;
  const SchemaCache& cache;
  const RequestContext& ctx;
  Executor& db;
  long long max_rows = 0;
  std::size_t max_answer_bytes = 0;
  std::string target;  // relation or function name
  Preferences prefs;
  bool single = false;
  bool head = false;
  std::vector<SelectItem> select;
  bool select_given = false;
  QueryParams params;  // everything but select, columns and on_conflict
  std::optional<std::string> columns;
  std::optional<std::string> on_conflict;

  [[nodiscard]] bool authenticated() const { return ctx.role != "anon"; }
};

enum class BodyShape { Array, Single, None, Scalars };

// SELECT <total>, count(*), <body> FROM (<inner>) AS _pgrst_t; a body longer than
// `max_bytes` (0: no cap) raises a clear error instead, stopping at the first row past it while
// the body is built. `bound`, when known, is the most the body can take: within the cap, the
// running check is left out (it costs a read of a few rows a good part of its time).
[[nodiscard]] std::string rows_statement(const std::string& inner, const std::string& total_sql,
                                         BodyShape shape, std::size_t max_bytes,
                                         std::optional<std::size_t> bound = std::nullopt);

struct Rows {
  std::optional<long long> total;
  long long count = 0;
  std::string body;
};

// Reads the answer of a rows_statement(); a database error becomes an ApiError.
[[nodiscard]] Rows rows_of(const Call& call, const PGresult* res);
// Runs a rows_statement() and reads its answer.
[[nodiscard]] Rows run_rows(const Call& call, const std::string& sql, const Params& params);

// Runs a statement that returns no rows and answers its affected-row count.
[[nodiscard]] long long run_command(const Call& call, const std::string& sql, const Params& params);

// The planner's row estimate from the answer of "EXPLAIN (FORMAT JSON) <query>".
[[nodiscard]] long long planned_count(const Call& call, const PGresult* res);

// "0-9/100", "*/0", "0-9/*".
[[nodiscard]] std::string content_range(long long offset, long long count,
                                        std::optional<long long> total);

[[nodiscard]] ApiError single_object_error(long long rows);
[[nodiscard]] ApiError relation_not_found(const Call& call);

[[nodiscard]] http::Response json_response(const Call& call, int status, std::string body);
void add_preference_applied(const Call& call, http::Response& res);

// A read of a table or view in steps: each statement is handed out for the caller to run, and
// its answer handed back, so that a caller that must not wait (a network loop) runs the same
// read as handle_read(). One statement, two with count=planned|estimated.
class TableRead {
 public:
  // Builds the read up to its first statement. Throws ApiError. `call` must outlive it.
  explicit TableRead(const Call& call);
  ~TableRead();
  TableRead(const TableRead&) = delete;
  TableRead& operator=(const TableRead&) = delete;

  // The statement to run next.
  [[nodiscard]] const std::string& sql() const { return sql_; }
  [[nodiscard]] const Params& params() const { return params_; }
  // The answer to the statement (it may be a failure): true once take_result() holds the read's
  // result, false when a next statement is ready. Throws ApiError.
  bool answer(const PGresult* res);
  [[nodiscard]] Result take_result() { return std::move(result_); }

 private:
  void prepare_rows();

  const Call& call_;
  RootSource source_;
  std::unique_ptr<ReadNode> root_;
  bool planning_ = false;
  std::optional<long long> planned_;
  bool exact_ = false;
  std::string sql_;
  Params params_;
  Result result_;
};

// A TableRead whose statements run on call.db.
[[nodiscard]] Result handle_read(const Call& call);
[[nodiscard]] Result handle_write(const Call& call);
[[nodiscard]] Result handle_rpc(const Call& call);

}  // namespace localbase::rest
