#pragma once

// A small HTTPS server on 127.0.0.1 for the updater's tests, with a self-signed certificate
// made at start (its PEM file is what the tests trust). Serves fixed bodies by path.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quorvin::plugins::updater::testing {

class HttpsTestServer {
 public:
  explicit HttpsTestServer(const std::filesystem::path& folder);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  enum class Ending {
    kWhole,
    kTruncate,  // announce the full length, send half of the body, then hang up
    kStall,     // announce the full length, send half of the body, then keep the line open
  };
  void serve(const std::string& path, std::string body, Ending ending = Ending::kWhole);
  void serve(const std::string& path, std::string body, bool truncate) {
    serve(path, std::move(body), truncate ? Ending::kTruncate : Ending::kWhole);
  }
  [[nodiscard]] std::string url(const std::string& path) const;
  [[nodiscard]] std::string ca_file() const { return ca_file_.string(); }

 private:
  struct Route {
    std::string body;
    Ending ending = Ending::kWhole;
  };
  void loop();
  void handle(int fd);

  std::filesystem::path ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::thread thread_;
};

}  // namespace quorvin::plugins::updater::testing
