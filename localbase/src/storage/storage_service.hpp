#pragma once

// /storage/v1: buckets and objects as rows of schema storage under the caller's role (so the
// project's storage policies decide), bytes on disk under the storage folder.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/service_context.hpp"
#include "http/message.hpp"

namespace localbase::storage {

class StorageService {
 public:
  explicit StorageService(ServiceContext ctx);
  // Any thread, concurrently; each call takes its own pooled connection.
  http::Response handle(const http::Request& req);

  // True for requests that upload an object (their bodies are streamed to disk).
  static bool is_upload(const http::Request& req);
  // Where the server streams upload bodies: on the objects' disk, so they move into place.
  [[nodiscard]] const std::string& incoming_dir() const { return incoming_; }
  // Checks an upload before its body is read: a live session, the bucket, its size limit.
  // Answers the refusal, or nullopt. Any thread. Throws SessionEnded and pg::Error.
  std::optional<http::Response> admit_upload(const http::Request& req);

 private:
  http::Response upload(const http::Request& req, PGconn* conn, const std::string& bucket,
                        const std::string& name);
  http::Response download(const http::Request& req, PGconn* conn, const std::string& bucket,
                          const std::string& name, bool as_superuser);
  http::Response sign(const http::Request& req, PGconn* conn, const std::string& bucket,
                      const std::string& name);
  http::Response signed_get(const http::Request& req, PGconn* conn, const std::string& bucket,
                            const std::string& name);
  http::Response remove(const http::Request& req, PGconn* conn, const std::string& bucket,
                        const nlohmann::json& names);
  http::Response list(const http::Request& req, PGconn* conn, const std::string& bucket);
  http::Response buckets(const http::Request& req, PGconn* conn, const std::string& id);

  std::string signed_url(const std::string& bucket, const std::string& name, long long expires_in);
  http::Response serve_file(const http::Request& req, const std::string& bucket,
                            const std::string& version, const nlohmann::json& metadata);

  ServiceContext ctx_;
  std::filesystem::path root_;
  std::string incoming_;
};

}  // namespace localbase::storage
