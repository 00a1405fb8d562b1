/*
 * Turns failures into the REST error shape. parse_error builds the 400 PGRST100 error for text
 * that does not parse. from_pg_result reads a failed libpq result into an ApiError, taking its
 * HTTP status from the SQLSTATE rules in status_for_sqlstate. error_response renders any ApiError
 * as a JSON body and adds headers that depend on the status.
 */
#include "rest/errors.hpp"

#include <nlohmann/json.hpp>

namespace localbase::rest {

ApiError parse_error(const std::string& what, const std::string& input,
                     const std::string& details) {
  return {400, "PGRST100", "failed to parse " + what + " (" + input + ")", details};
}

// Order matters: exact codes are checked first, then the PT form, then class prefixes. Any class
// not listed falls through to 400, e.g. "22P02" gives 400.
int status_for_sqlstate(const std::string& s, bool authenticated) {
  auto starts = [&](const char* prefix) { return s.rfind(prefix, 0) == 0; };
  if (s == "23503" || s == "23505") return 409;
  if (s == "25006") return 405;
  if (s == "42501") return authenticated ? 403 : 401;
  if (s == "42883" || s == "42P01") return 404;
  if (s == "42P17" || s == "53400" || s == "21000") return 500;
  if (s == "P0001") return 400;
  // "PTxxx" carries its own HTTP status in its last three characters. "PT418" gives 418, while
  // "PT9A9" (not all digits) or "PT042" (42, outside 100–599) gives 500.
  if (starts("PT") && s.size() == 5) {
    int code = 0;
    for (char c : s.substr(2)) {
      if (c < '0' || c > '9') return 500;
      code = code * 10 + (c - '0');
    }
    return code >= 100 && code <= 599 ? code : 500;
  }
  if (starts("08") || starts("53")) return 503;
  if (starts("0L") || starts("0P") || starts("28")) return 403;
  for (const char* prefix :
       {"09", "25", "2D", "38", "39", "3B", "40", "54", "55", "57", "58", "F0", "HV", "P0", "XX"}) {
    if (starts(prefix)) return 500;
  }
  return 400;
}

// Each absent or empty field falls back in its own way. A null result, or no SQLSTATE, gives
// "XX000", which the "XX" prefix maps to 500; a missing message gives "database error"; a missing
// detail or hint stays nullopt.
ApiError from_pg_result(const PGresult* res, bool authenticated) {
  auto field = [&](int code) -> std::optional<std::string> {
    const char* v = res ? PQresultErrorField(res, code) : nullptr;
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  std::string sqlstate = field(PG_DIAG_SQLSTATE).value_or("XX000");
  std::string message = field(PG_DIAG_MESSAGE_PRIMARY).value_or("database error");
  return {status_for_sqlstate(sqlstate, authenticated), sqlstate, message,
          field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT)};
}

http::Response error_response(const ApiError& err) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  nlohmann::json body = {{"code", err.code},
                         {"details", opt(err.details)},
                         {"hint", opt(err.hint)},
                         {"message", err.message}};
  // error_handler_t::replace swaps invalid UTF-8 in database text for a replacement character, so
  // dump does not throw while an error answer is being built.
  auto res = http::Response::json(
      err.status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // A 401 tells the client to retry with a bearer token, and a 503 asks it to wait five seconds.
  if (err.status == 401) res.headers["www-authenticate"] = "Bearer";
  if (err.status == 503) res.headers["retry-after"] = "5";
  return res;
}

}  // namespace localbase::rest
