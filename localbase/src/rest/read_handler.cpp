// GET and HEAD on tables and views.

#include <algorithm>
#include <charconv>

#include "rest/handler.hpp"

namespace localbase::rest {
namespace {

// An absent last means an open range such as "5-".
struct RangeHeader {
  long long first = 0;
  std::optional<long long> last;
};

// Accepts "items=0-9", "0-9" or "5-". Both numbers must be whole and non-negative, and the end
// must not lie before the start. Anything else is a 416.
std::optional<RangeHeader> parse_range(const std::optional<std::string>& header) {
  if (!header || header->empty()) return std::nullopt;
  std::string_view text = *header;
  if (text.starts_with("items=")) text.remove_prefix(6);
  std::size_t dash = text.find('-');
  auto number = [](std::string_view s, long long& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= 0;
  };
  RangeHeader r;
  if (dash == std::string_view::npos || !number(text.substr(0, dash), r.first)) {
    throw ApiError(416, "PGRST103", "Requested range not satisfiable",
                   "The Range header must look like 0-9");
  }
  std::string_view last = text.substr(dash + 1);
  if (!last.empty()) {
    long long v = 0;
    if (!number(last, v) || v < r.first) {
      throw ApiError(416, "PGRST103", "Requested range not satisfiable",
                     "The end of the range lies before its start");
    }
    r.last = v;
  }
  return r;
}

}  // namespace

std::string content_range(long long offset, long long count, std::optional<long long> total) {
  std::string total_text = total ? std::to_string(*total) : "*";
  if (count <= 0) return "*/" + total_text;
  return std::to_string(offset) + "-" + std::to_string(offset + count - 1) + "/" + total_text;
}

// Builds the read tree, narrows its paging by Range and max_rows, then prepares either a planning
// statement or the rows statement.
TableRead::TableRead(const Call& call) : call_(call) {
  const Relation* rel = call.cache.relation(call.target);
  if (rel == nullptr) throw relation_not_found(call);
  source_.name = rel->name;
  source_.columns = &rel->columns;
  source_.relation_for_embeds = rel->name;
  source_.max_embed_rows = call.max_rows;
  source_.max_answer_bytes = static_cast<long long>(call.max_answer_bytes);
  source_.from_sql = quote_ident(call.cache.schema) + "." + quote_ident(rel->name) + " AS t0";
  root_ = build_read(call.cache, source_, call.select, call.params);

  // Range is honoured only for GET. The start can only push the offset further. The range size
  // comes from the final offset, and it can only shrink a limit already given.
  if (auto range = parse_range(call.req.header("range")); range && call.req.method == "GET") {
    root_->offset = std::max(root_->offset.value_or(0), range->first);
    if (range->last) {
      long long size = *range->last - *root_->offset + 1;
      root_->limit = root_->limit ? std::min(*root_->limit, size) : size;
    }
  }
  // A max_rows of 0 or less leaves the limit alone. Otherwise the limit becomes the smaller of the
  // two, for example limit 500 with max_rows 100 gives 100.
  if (call.max_rows > 0) {
    root_->limit = std::min(root_->limit.value_or(call.max_rows), call.max_rows);
  }

  // A planned or estimated count needs the planner's row estimate first. The rows statement is
  // built later in answer, once the plan has come back.
  if (call.prefs.count == CountPref::Planned || call.prefs.count == CountPref::Estimated) {
    planning_ = true;
    sql_ = "EXPLAIN (FORMAT JSON) " + read_sql(*root_, source_, params_, true);
    return;
  }
  prepare_rows();
}

TableRead::~TableRead() = default;

void TableRead::prepare_rows() {
  const Call& call = call_;
  // read_sql appends placeholders to params_, so the planning statement's parameters must be
  // dropped before the rows statement is numbered.
  params_ = Params();
  std::string total_sql = "NULL::bigint";
  // An estimate becomes an exact count only when the plan predicts no more than max_rows rows. For
  // example, with max_rows 100, 40 planned rows gives an exact count, and 5000 keeps the estimate.
  // With max_rows at 0 or less only 0 planned rows qualify.
  exact_ = call.prefs.count == CountPref::Exact ||
           (call.prefs.count == CountPref::Estimated && planned_ &&
            *planned_ <= std::max(call.max_rows, 0LL));
  if (exact_) {
    // The count subquery is written first and shares params_ with the rows query, so its
    // placeholders come first in the numbering.
    total_sql = "(SELECT pg_catalog.count(*) FROM (" + read_sql(*root_, source_, params_, true) +
                ") AS _pgrst_c)";
  }
  std::string inner = read_sql(*root_, source_, params_, false);
  BodyShape shape = call.head     ? BodyShape::None
                    : call.single ? BodyShape::Single
                                  : BodyShape::Array;
  // A byte bound is passed only when a limit exists, because answer_bound needs a row count.
  sql_ = rows_statement(inner, total_sql, shape, call.max_answer_bytes,
                        root_->limit ? answer_bound(*root_, *root_->limit) : std::nullopt);
}

// Returns false after a planning result, to ask for the newly built statement to be run. It
// returns true once the response is in result_.
bool TableRead::answer(const PGresult* res) {
  const Call& call = call_;
  if (planning_) {
    planning_ = false;
    planned_ = planned_count(call, res);
    prepare_rows();
    return false;
  }
  Rows rows = rows_of(call, res);
  // Without an exact count, the planner's estimate serves as the total.
  if (!exact_ && planned_) rows.total = planned_;

  if (call.single && rows.count != 1) throw single_object_error(rows.count);
  long long offset = root_->offset.value_or(0);
  int status = 200;
  if (rows.total) {
    // An offset at or past the total with no rows returned is a 416. An offset of 0 never fails
    // here, even on an empty table.
    if (offset > 0 && offset >= *rows.total && rows.count == 0) {
      throw ApiError(416, "PGRST103", "Requested range not satisfiable",
                     "An offset of " + std::to_string(offset) +
                         " was requested, but there are only " + std::to_string(*rows.total) +
                         " rows.");
    }
    // The status is 206 when the page holds fewer rows than the total, for example 10 of 100,
    // except for single-object answers.
    if (rows.count < *rows.total && !call.single) status = 206;
  }
  http::Response res_out =
      json_response(call, status, call.head ? std::string() : std::move(rows.body));
  res_out.headers["content-range"] = content_range(offset, rows.count, rows.total);
  add_preference_applied(call, res_out);
  result_ = {std::move(res_out), !call.prefs.tx_rollback};
  return true;
}

// Runs at most two statements: after the planning answer, answer clears planning_, so the second
// result always finishes or throws.
Result handle_read(const Call& call) {
  TableRead read(call);
  for (;;) {
    PgResult res = call.db.run(read.sql(), read.params());
    if (read.answer(res.get())) return read.take_result();
  }
}

}  // namespace localbase::rest
