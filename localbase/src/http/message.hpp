#pragma once

// Plain HTTP request and response values handed between the server and the service modules,
// so that each service can be built and tested without the network layer.

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace localbase::http {

// Header names are stored lower-case.
using Headers = std::map<std::string, std::string>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded path without the query, e.g. "/rest/v1/messages"
  std::string query;   // raw query string without '?', still percent-encoded
  Headers headers;
  std::string body;

  // Filled by the server once the apikey and the bearer token are verified.
  std::string role = "anon";       // "anon", "authenticated" or "service_role"
  std::string claims_json = "{}";  // the verified token's claims as JSON text

  [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // For a response produced inside a request transaction: roll back even though the status is
  // below 400 (e.g. a write whose result was refused afterwards). Statuses of 400 and more
  // always roll back.
  bool rollback = false;

  static Response json(int status, std::string body) {
    Response r;
    r.status = status;
    r.headers["content-type"] = "application/json; charset=utf-8";
    r.body = std::move(body);
    return r;
  }
};

}  // namespace localbase::http
