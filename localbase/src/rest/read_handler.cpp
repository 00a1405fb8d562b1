// GET and HEAD on tables and views.

#include <algorithm>
#include <charconv>

#include "rest/handler.hpp"

namespace localbase::rest {
namespace {

struct RangeHeader {
  long long first = 0;
  std::optional<long long> last;
};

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

Result handle_read(const Call& call) {
  const Relation* rel = call.cache.relation(call.target);
  if (rel == nullptr) throw relation_not_found(call);
  RootSource source;
  source.name = rel->name;
  source.columns = &rel->columns;
  source.relation_for_embeds = rel->name;
  source.max_embed_rows = call.max_rows;
  source.from_sql = quote_ident(call.cache.schema) + "." + quote_ident(rel->name) + " AS t0";
  auto root = build_read(call.cache, source, call.select, call.params);

  if (auto range = parse_range(call.req.header("range")); range && call.req.method == "GET") {
    root->offset = std::max(root->offset.value_or(0), range->first);
    if (range->last) {
      long long size = *range->last - *root->offset + 1;
      root->limit = root->limit ? std::min(*root->limit, size) : size;
    }
  }
  if (call.max_rows > 0) root->limit = std::min(root->limit.value_or(call.max_rows), call.max_rows);

  Params params;
  std::string total_sql = "NULL::bigint";
  std::optional<long long> planned;
  if (call.prefs.count == CountPref::Planned || call.prefs.count == CountPref::Estimated) {
    Params plan_params;
    std::string count_sql = read_sql(*root, source, plan_params, true);
    planned = planned_count(call, count_sql, plan_params);
  }
  bool exact =
      call.prefs.count == CountPref::Exact || (call.prefs.count == CountPref::Estimated &&
                                               planned && *planned <= std::max(call.max_rows, 0LL));
  if (exact) {
    total_sql = "(SELECT pg_catalog.count(*) FROM (" + read_sql(*root, source, params, true) +
                ") AS _pgrst_c)";
  }
  std::string inner = read_sql(*root, source, params, false);
  BodyShape shape = call.head     ? BodyShape::None
                    : call.single ? BodyShape::Single
                                  : BodyShape::Array;
  Rows rows =
      run_rows(call, rows_statement(inner, total_sql, shape, call.max_answer_bytes), params);
  if (!exact && planned) rows.total = planned;

  if (call.single && rows.count != 1) throw single_object_error(rows.count);
  long long offset = root->offset.value_or(0);
  int status = 200;
  if (rows.total) {
    if (offset > 0 && offset >= *rows.total && rows.count == 0) {
      throw ApiError(416, "PGRST103", "Requested range not satisfiable",
                     "An offset of " + std::to_string(offset) +
                         " was requested, but there are only " + std::to_string(*rows.total) +
                         " rows.");
    }
    if (rows.count < *rows.total && !call.single) status = 206;
  }
  http::Response res = json_response(call, status, call.head ? std::string() : rows.body);
  res.headers["content-range"] = content_range(offset, rows.count, rows.total);
  add_preference_applied(call, res);
  return {std::move(res), !call.prefs.tx_rollback};
}

}  // namespace localbase::rest
