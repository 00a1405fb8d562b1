#pragma once

// HTTPS requests for the updater, over libcurl. Only https:// URLs (redirects included) are
// followed; certificates are always verified. Any thread; each call blocks until done.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::plugins::updater {

struct HttpsOptions {
  std::string ca_file;  // empty: the system's trust store
  long connect_timeout_s = 15;
  long low_speed_window_s = 30;  // abort when under 1 byte/s for this long
  // The whole transfer, however steadily it trickles: a server may not hold an update open.
  long total_timeout_s = 1800;
};

struct HttpsResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
  std::string error;  // set when the transfer failed (a network failure)
};

// chunk: bytes received since the previous call; false stops the transfer. started: the
// announced size, if any; called once before the first chunk.
struct DownloadSink {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<bool(const std::uint8_t* data, std::size_t size)> chunk;
};

HttpsResponse https_get(const std::string& url, const HttpsOptions& options, std::size_t max_size);
// Streams the body to the sink; the response's body stays empty.
HttpsResponse https_download(const std::string& url, const HttpsOptions& options,
                             const DownloadSink& sink);

}  // namespace quorvin::plugins::updater
