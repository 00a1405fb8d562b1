#pragma once

// The one error vocabulary of the REST service: every refusal becomes an ApiError, answered as
// {code, message, details, hint} with the status the hosted platform uses.

#include <libpq-fe.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "http/message.hpp"

namespace localbase::rest {

struct ApiError : std::runtime_error {
  ApiError(int status_, std::string code_, std::string message_,
           std::optional<std::string> details_ = std::nullopt,
           std::optional<std::string> hint_ = std::nullopt)
      : std::runtime_error(message_),
        status(status_),
        code(std::move(code_)),
        message(std::move(message_)),
        details(std::move(details_)),
        hint(std::move(hint_)) {}

  int status;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
};

// A query-string or select-string that does not parse (PGRST100, 400).
[[nodiscard]] ApiError parse_error(const std::string& what, const std::string& input,
                                   const std::string& details);

// The status the hosted platform answers for a PostgreSQL SQLSTATE. `authenticated` is true
// when the request ran under a role other than anon (42501 is then 403 instead of 401).
[[nodiscard]] int status_for_sqlstate(const std::string& sqlstate, bool authenticated);

// Turns a failed libpq result into an ApiError (SQLSTATE as code; message, detail, hint).
[[nodiscard]] ApiError from_pg_result(const PGresult* res, bool authenticated);

// The JSON error response.
[[nodiscard]] http::Response error_response(const ApiError& err);

}  // namespace localbase::rest
