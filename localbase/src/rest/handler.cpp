/*
 * Helpers shared by the REST handlers. rows_statement wraps a generated query so that a single
 * result row carries the total, the page count and the JSON body; rows_of and run_rows read that
 * row back. run_command reads affected-row counts and planned_count reads EXPLAIN estimates, while
 * the rest build errors, content types and headers. Database failures go through from_pg_result
 * with the call's authenticated flag, so a permission error becomes 401 or 403.
 */
#include "rest/handler.hpp"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace localbase::rest {

std::string rows_statement(const std::string& inner, const std::string& total_sql, BodyShape shape,
                           std::size_t max_bytes, std::optional<std::size_t> bound) {
  // A single plain aggregate is enough with no cap, no body, or a known bound within the cap. With
  // a cap of 1000, a bound of 800 takes this path, while a bound of 1200 or an unknown one takes
  // the checked form.
  if (max_bytes == 0 || shape == BodyShape::None || (bound && *bound <= max_bytes)) {
    std::string body;
    switch (shape) {
      case BodyShape::Array:
        body = "coalesce(pg_catalog.json_agg(_pgrst_t), '[]'::json)::text";
        break;
      case BodyShape::Single:
        body = "coalesce((pg_catalog.json_agg(_pgrst_t)->0)::text, 'null')";
        break;
      case BodyShape::None:
        body = "''::text";
        break;
      case BodyShape::Scalars:
        body = "coalesce(pg_catalog.json_agg(_pgrst_t.pgrst_scalar), '[]'::json)::text";
        break;
    }
    return "SELECT " + total_sql + ", pg_catalog.count(*), " + body + " FROM (" + inner +
           ") AS _pgrst_t";
  }
  // Each row's JSON is made once; a running sum of their sizes stops the statement at the first
  // row that takes the answer past the cap, before the rest is built.
  std::string cap = std::to_string(max_bytes);
  std::string element = shape == BodyShape::Scalars ? "pg_catalog.to_json(_pgrst_t.pgrst_scalar)"
                                                    : "pg_catalog.row_to_json(_pgrst_t)";
  // A running window sum of each row's JSON byte length. With a cap of 100 and rows of 60 and 50
  // bytes, the second row's sum is 110, so it calls answer_passes instead of yielding its JSON.
  std::string rows =
      "SELECT CASE WHEN pg_catalog.sum(pg_catalog.octet_length(_pgrst_r.j::text)) OVER (ROWS "
      "UNBOUNDED PRECEDING) > " +
      cap + " THEN localbase_rest.answer_passes(NULL, " + cap +
      "::bigint) ELSE _pgrst_r.j END AS j FROM (SELECT " + element + " AS j FROM (" + inner +
      ") AS _pgrst_t) AS _pgrst_r";
  std::string body = shape == BodyShape::Single
                         ? "coalesce((pg_catalog.json_agg(_pgrst_w.j)->0)::text, 'null')"
                         : "coalesce(pg_catalog.json_agg(_pgrst_w.j), '[]'::json)::text";
  std::string sql =
      "SELECT " + total_sql + ", pg_catalog.count(*), " + body + " FROM (" + rows + ") AS _pgrst_w";
  // The separators of the whole answer are checked where it is finished, so an oversized one
  // never leaves the database.
  return "SELECT _pgrst_a.t, _pgrst_a.n, CASE WHEN pg_catalog.octet_length(_pgrst_a.b) > " + cap +
         " THEN localbase_rest.answer_too_large(pg_catalog.octet_length(_pgrst_a.b), " + cap +
         "::bigint) ELSE _pgrst_a.b END FROM (" + sql + ") AS _pgrst_a(t, n, b)";
}

Rows rows_of(const Call& call, const PGresult* res) {
  if (PQresultStatus(res) != PGRES_TUPLES_OK) throw from_pg_result(res, call.authenticated());
  Rows rows;
  // A result that is not exactly one row of three columns gives empty Rows (no total, count 0,
  // empty body) rather than an error.
  if (PQntuples(res) != 1 || PQnfields(res) != 3) return rows;
  // A NULL total column leaves total unset.
  if (!PQgetisnull(res, 0, 0)) rows.total = std::atoll(PQgetvalue(res, 0, 0));
  rows.count = std::atoll(PQgetvalue(res, 0, 1));
  rows.body.assign(PQgetvalue(res, 0, 2), static_cast<std::size_t>(PQgetlength(res, 0, 2)));
  return rows;
}

Rows run_rows(const Call& call, const std::string& sql, const Params& params) {
  PgResult res = call.db.run(sql, params);
  return rows_of(call, res.get());
}

long long run_command(const Call& call, const std::string& sql, const Params& params) {
  PgResult res = call.db.run(sql, params);
  auto status = PQresultStatus(res.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw from_pg_result(res.get(), call.authenticated());
  }
  // atoll turns an empty PQcmdTuples string into 0.
  return std::atoll(PQcmdTuples(res.get()));
}

long long planned_count(const Call& call, const PGresult* res) {
  if (PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) < 1) {
    throw from_pg_result(res, call.authenticated());
  }
  // Parsing without exceptions turns malformed JSON into a discarded value, so any unexpected plan
  // shape yields 0.
  auto plan = nlohmann::json::parse(PQgetvalue(res, 0, 0), nullptr, false);
  if (plan.is_array() && !plan.empty() && plan[0].contains("Plan")) {
    const auto& rows = plan[0]["Plan"]["Plan Rows"];
    if (rows.is_number()) return rows.get<long long>();
  }
  return 0;
}

ApiError single_object_error(long long rows) {
  return {406, "PGRST116", "Cannot coerce the result to a single JSON object",
          "The result contains " + std::to_string(rows) + " rows"};
}

ApiError relation_not_found(const Call& call) {
  return {404, "PGRST205",
          "Could not find the table '" + call.cache.schema + "." + call.target +
              "' in the schema cache"};
}

http::Response json_response(const Call& call, int status, std::string body) {
  http::Response res;
  res.status = status;
  // A single-object request is answered with the object media type.
  res.headers["content-type"] = call.single ? "application/vnd.pgrst.object+json; charset=utf-8"
                                            : "application/json; charset=utf-8";
  res.body = std::move(body);
  return res;
}

void add_preference_applied(const Call& call, http::Response& res) {
  std::string applied;
  // Applied preferences are joined with ", ", and the header is left out when none were applied.
  for (const auto& p : call.prefs.applied) applied += (applied.empty() ? "" : ", ") + p;
  if (!applied.empty()) res.headers["preference-applied"] = applied;
}

}  // namespace localbase::rest
