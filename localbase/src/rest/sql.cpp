/*
 * Builds pieces of generated SQL: quoted identifiers, numbered text parameters, array literals,
 * and a libpq call that sends a statement with its parameters.
 */
#include "rest/sql.hpp"

namespace localbase::rest {

// Doubles each quote, so a"b becomes "a""b".
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string Params::add(std::string value) {
  values_.push_back(std::move(value));
  // Numbered after the push, so the first value returns "$1".
  return "$" + std::to_string(values_.size());
}

PgResult exec(PGconn* conn, const std::string& sql, const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.values().size());
  for (const auto& v : params.values()) values.push_back(v.c_str());
  // Null types leave each parameter's type for the server to infer. Null lengths and formats send
  // every value as text, and format 0 asks for text results.
  return {PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                       nullptr, nullptr, 0),
          &PQclear};
}

PgResult ConnectionExecutor::run(const std::string& sql, const Params& params) {
  return exec(conn_, sql, params);
}

// Quotes and backslashes are escaped with a backslash. For example, a and x"y give {"a","x\"y"},
// and no elements give {}.
std::string array_literal(const std::vector<std::string>& elements) {
  std::string out = "{";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    for (char c : elements[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

}  // namespace localbase::rest
