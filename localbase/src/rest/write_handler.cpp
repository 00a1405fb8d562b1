// POST (insert, upsert), PATCH and DELETE on tables and views.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "rest/handler.hpp"

namespace localbase::rest {
namespace {

ApiError bad_body(const std::string& details) {
  return {400, "PGRST102", "Empty or invalid json", details};
}

// Raised for any columns=, on_conflict= or body key that is not a column of the relation.
ApiError unknown_column(const Relation& rel, const std::string& col) {
  return {400, "PGRST204",
          "Could not find the '" + col + "' column of '" + rel.name + "' in the schema cache"};
}

// `"a","b"` or `a,b`: the columns= and on_conflict= lists.
std::vector<std::string> column_list(const std::string& text, const std::string& what) {
  // Quoted names may contain commas; unquoted names end at the next comma and are not trimmed. For
  // example, `"a","b"` and `a,b` both give [a, b]. `"a` fails with an unclosed quote, `a,` with a
  // trailing comma, `a,,b` with an empty name, and `"a"x` with a missing comma.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string name;
    if (text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') name.push_back(text[i++]);
      if (i >= text.size()) throw parse_error(what + " parameter", text, "unclosed quote");
      ++i;
    } else {
      while (i < text.size() && text[i] != ',') name.push_back(text[i++]);
    }
    if (name.empty()) throw parse_error(what + " parameter", text, "empty column name");
    out.push_back(std::move(name));
    if (i < text.size()) {
      if (text[i] != ',') throw parse_error(what + " parameter", text, "expected \",\"");
      ++i;
      if (i == text.size()) throw parse_error(what + " parameter", text, "trailing \",\"");
    }
  }
  return out;
}

// Comma-separated quoted identifiers, each preceded by prefix, so ({"id"}, "t0.") gives t0.
// followed by the quoted id.
std::string joined(const std::vector<std::string>& cols, const std::string& prefix = "") {
  std::string s;
  for (const auto& c : cols) s += (s.empty() ? "" : ", ") + prefix + quote_ident(c);
  return s;
}

nlohmann::json parse_body(const std::string& body) {
  // Parsing with exceptions off yields a discarded value instead of throwing, which is turned into
  // PGRST102 here.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) throw bad_body("The request body is not valid JSON");
  return doc;
}

// Columns named by the body: the keys of the object, or the union of the keys of the rows.
std::vector<std::string> body_keys(const nlohmann::json& doc) {
  // Keys are kept in first-seen order without duplicates. For example,
  // [{"n":10,"label":"ten"},{"n":11}] gives [n, label], and an empty array gives no keys.
  std::vector<std::string> keys;
  auto add = [&](const nlohmann::json& obj) {
    if (!obj.is_object()) throw bad_body("Every row must be a JSON object");
    for (const auto& [k, v] : obj.items()) {
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
  };
  if (doc.is_array()) {
    for (const auto& row : doc) add(row);
  } else {
    add(doc);
  }
  return keys;
}

// Stored values go into the Location header; nothing but unreserved characters stays raw.
std::string percent_encode(const std::string& text) {
  // Each byte outside the unreserved set becomes %XX in uppercase hex. CR (13) becomes %0D and a
  // space becomes %20, so stored values cannot break the Location header.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string table_sql(const Call& call, const Relation& rel) {
  return quote_ident(call.cache.schema) + "." + quote_ident(rel.name);
}

// The filters of a PATCH or DELETE, as a WHERE clause over alias t0.
std::string where_clause(const Call& call, const Relation& rel, Params& params) {
  // Row limits and ordering have no meaning for these statements, so they are rejected with
  // PGRST100 before any SQL is built.
  for (const auto& [key, value] : call.params) {
    if (key == "limit" || key == "offset" || key == "order") {
      throw ApiError(400, "PGRST100",
                     "\"" + key + "\" is not supported on " + call.req.method + " requests");
    }
  }
  RootSource source;
  source.name = rel.name;
  source.columns = &rel.columns;
  source.from_sql = table_sql(call, rel) + " AS t0";
  // The same filter builder as reads is used with an empty select, so PATCH and DELETE accept the
  // same filter syntax.
  auto node = build_read(call.cache, source, {}, call.params);
  // read_sql writes "SELECT 1 ... FROM ... WHERE ..."; keep only what follows WHERE.
  std::string sql = read_sql(*node, source, params, true);
  std::size_t where = sql.find(" WHERE ");
  // With no filters there is no WHERE, so the statement applies to every row the policies allow.
  return where == std::string::npos ? std::string() : sql.substr(where);
}

std::string insert_sql(const Call& call, const Relation& rel, const nlohmann::json& doc,
                       Params& params) {
  // columns= takes priority over the body keys. The body is still walked so that non-object rows
  // are rejected either way.
  std::vector<std::string> cols =
      call.columns ? column_list(*call.columns, "columns") : body_keys(doc);
  if (call.columns) (void)body_keys(doc);
  for (const auto& c : cols) {
    if (rel.column(c) == nullptr) throw unknown_column(rel, c);
  }
  // The body is sent once as a parameter and referenced three times. A single object is wrapped
  // into an array so every branch below reads a list of rows.
  std::string body = params.add(call.req.body);
  std::string rows = "(CASE WHEN pg_catalog.json_typeof(" + body + "::json) = 'array' THEN " +
                     body + "::json ELSE pg_catalog.json_build_array(" + body + "::json) END)";
  std::string table = table_sql(call, rel);
  std::string sql = "INSERT INTO " + table + " AS t0";
  // With no columns named, each element inserts a row made up entirely of defaults.
  if (cols.empty()) {
    sql += " SELECT FROM pg_catalog.json_array_elements(" + rows + ") AS _r";
  } else if (call.prefs.missing_default) {
    std::string items;
    for (const auto& c : cols) {
      const Column* col = rel.column(c);
      std::string fallback = col->default_expr ? *col->default_expr : "NULL";
      items.append(items.empty() ? "" : ", ").append("CASE WHEN (_r.value::jsonb) ? ");
      items.append(params.add(c)).append(" THEN (pg_catalog.json_populate_record(NULL::");
      items.append(table).append(", _r.value)).").append(quote_ident(c));
      items.append(" ELSE ").append(fallback).append(" END");
    }
    sql += " (" + joined(cols) + ") SELECT " + items + " FROM pg_catalog.json_array_elements(" +
           rows + ") AS _r";
  } else {
    // Keys absent from a row become NULL through json_populate_recordset.
    sql += " (" + joined(cols) + ") SELECT " + joined(cols) +
           " FROM pg_catalog.json_populate_recordset(NULL::" + table + ", " + rows + ") AS _r";
  }
  if (call.prefs.resolution != Resolution::None) {
    // Without on_conflict the primary key is the conflict target, and with neither the upsert is
    // refused.
    std::vector<std::string> target =
        call.on_conflict ? column_list(*call.on_conflict, "on_conflict") : rel.primary_key;
    for (const auto& c : target) {
      if (rel.column(c) == nullptr) throw unknown_column(rel, c);
    }
    if (target.empty()) {
      throw ApiError(400, "PGRST100",
                     "An upsert into '" + rel.name + "' needs on_conflict or a primary key");
    }
    sql += " ON CONFLICT (" + joined(target) + ")";
    // When the insert names no columns, the merge sets the target columns from EXCLUDED so that
    // the DO UPDATE still has assignments.
    std::vector<std::string> set_cols = cols.empty() ? target : cols;
    if (call.prefs.resolution == Resolution::IgnoreDuplicates) {
      sql += " DO NOTHING";
    } else {
      sql += " DO UPDATE SET ";
      for (std::size_t i = 0; i < set_cols.size(); ++i) {
        sql +=
            (i ? ", " : "") + quote_ident(set_cols[i]) + " = EXCLUDED." + quote_ident(set_cols[i]);
      }
    }
  }
  return sql;
}

std::string update_sql(const Call& call, const Relation& rel, const nlohmann::json& doc,
                       Params& params, bool& empty) {
  // Arrays are refused because one update applies a single set of values to every matching row.
  if (!doc.is_object()) throw bad_body("A PATCH body must be one JSON object");
  std::vector<std::string> cols = body_keys(doc);
  for (const auto& c : cols) {
    if (rel.column(c) == nullptr) throw unknown_column(rel, c);
  }
  std::string where = where_clause(call, rel, params);
  // An empty object yields SQL with no assignments. The caller sees the flag and never runs that
  // statement.
  empty = cols.empty();
  std::string table = table_sql(call, rel);
  std::string sql = "UPDATE " + table + " AS t0 SET ";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    sql += (i ? ", " : "") + quote_ident(cols[i]) + " = _b." + quote_ident(cols[i]);
  }
  // The body becomes the one-row source _b, and each listed column of t0 is set from it.
  sql += " FROM pg_catalog.json_populate_record(NULL::" + table + ", " + params.add(call.req.body) +
         "::json) AS _b" + where;
  return sql;
}

}  // namespace

Result handle_write(const Call& call) {
  const Relation* rel = call.cache.relation(call.target);
  if (rel == nullptr) throw relation_not_found(call);
  const std::string& method = call.req.method;
  Params params;
  std::string dml;
  bool nothing_to_do = false;
  if (method == "POST") {
    // Empty bodies are caught here so they get their own detail message instead of the generic
    // invalid-JSON one.
    if (call.req.body.empty()) throw bad_body("The request body is empty");
    dml = insert_sql(call, *rel, parse_body(call.req.body), params);
  } else if (method == "PATCH") {
    if (call.req.body.empty()) throw bad_body("The request body is empty");
    dml = update_sql(call, *rel, parse_body(call.req.body), params, nothing_to_do);
  } else {
    // Any method other than POST and PATCH builds a DELETE.
    dml = "DELETE FROM " + table_sql(call, *rel) + " AS t0" + where_clause(call, *rel, params);
  }

  Rows rows;
  std::optional<std::string> location;
  ReturnPref ret = call.prefs.ret;
  if (nothing_to_do) {
    rows.body = "[]";
  } else if (ret == ReturnPref::Representation) {
    RootSource source;
    source.name = rel->name;
    source.columns = &rel->columns;
    source.relation_for_embeds = rel->name;
    // The returned rows come from the statement's RETURNING inside a CTE, so select and embeds
    // work on the written rows as if they were read from the table.
    source.from_sql = "pgrst_mutation AS t0";
    source.max_embed_rows = call.max_rows;
    source.max_answer_bytes = static_cast<long long>(call.max_answer_bytes);
    auto node = build_read(call.cache, source, call.select, {});
    std::string inner = read_sql(*node, source, params, false);
    std::string sql =
        "WITH pgrst_mutation AS (" + dml + " RETURNING t0.*) " +
        rows_statement(inner, "NULL::bigint", call.single ? BodyShape::Single : BodyShape::Array,
                       call.max_answer_bytes);
    rows = run_rows(call, sql, params);
  } else if (ret == ReturnPref::HeadersOnly && method == "POST" && !rel->primary_key.empty()) {
    std::string sql =
        "WITH pgrst_mutation AS (" + dml + " RETURNING " + joined(rel->primary_key, "t0.") + ") " +
        rows_statement("SELECT * FROM pgrst_mutation", "NULL::bigint", BodyShape::Single, 0);
    rows = run_rows(call, sql, params);
    auto first = nlohmann::json::parse(rows.body, nullptr, false);
    // The Location is set only when the reply parsed as one object.
    if (first.is_object()) {
      std::string loc = "/" + percent_encode(rel->name) + "?";
      for (std::size_t i = 0; i < rel->primary_key.size(); ++i) {
        const auto& v = first[rel->primary_key[i]];
        loc.append(i ? "&" : "").append(percent_encode(rel->primary_key[i])).append("=eq.");
        loc.append(percent_encode(v.is_string() ? v.get<std::string>() : v.dump()));
      }
      location = loc;
    }
  } else {
    // Without a representation, only the affected-row count is needed.
    rows.count = run_command(call, dml, params);
  }

  // These checks run after the statement has executed. Throwing means no Result is returned, so no
  // commit flag reaches the caller.
  if (call.single && rows.count != 1) throw single_object_error(rows.count);
  if (call.prefs.strict && call.prefs.max_affected && rows.count > *call.prefs.max_affected) {
    throw ApiError(400, "PGRST124", "Query result exceeds max-affected preference constraint",
                   "The query affects " + std::to_string(rows.count) + " rows");
  }
  std::optional<long long> total;
  if (call.prefs.count != CountPref::None) total = rows.count;
  bool representation = ret == ReturnPref::Representation;
  // POST always answers 201. Others answer 200 with a body and 204 without one.
  int status = method == "POST" ? 201 : representation ? 200 : 204;
  http::Response res = json_response(call, status, representation ? rows.body : std::string());
  if (!representation) res.headers.erase("content-type");
  res.headers["content-range"] =
      representation ? content_range(0, rows.count, total) : content_range(0, 0, total);
  if (location) res.headers["location"] = *location;
  add_preference_applied(call, res);
  // The second value is the commit flag; tx=rollback clears it even on success.
  return {std::move(res), !call.prefs.tx_rollback};
}

}  // namespace localbase::rest
