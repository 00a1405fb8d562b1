#pragma once

// Plain HTTP request and response values handed between the server and the service modules,
// so that each service can be built and tested without the network layer.

#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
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
  // Set instead of `body` for bodies the server streamed to disk (storage uploads): the path of
  // a private temporary file that the server removes once the request is answered.
  std::string body_file;
  std::string remote_address;  // the client's IP address, e.g. "127.0.0.1"

  // Filled by the server once the apikey and the bearer token are verified.
  std::string role = "anon";       // "anon", "authenticated" or "service_role"
  std::string claims_json = "{}";  // the verified token's claims as JSON text

  [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// An open file sent as an answer's body without reading it into memory; the server takes the
// descriptor over, or the destructor closes it.
struct FileBody {
  int fd = -1;
  std::uint64_t size = 0;

  FileBody(int f, std::uint64_t s) : fd(f), size(s) {}
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to a new owner.
  int release() { return std::exchange(fd, -1); }
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the answer's body is this file instead of `body`.
  std::shared_ptr<FileBody> file;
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
