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

  static Response json(int status, std::string body) {
    Response r;
    r.status = status;
    r.headers["content-type"] = "application/json; charset=utf-8";
    r.body = std::move(body);
    return r;
  }
};

}  // namespace localbase::http
