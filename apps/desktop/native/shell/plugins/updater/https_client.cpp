#include "https_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quorvin::plugins::updater {

namespace {

struct Transfer {
  const DownloadSink* sink = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  std::size_t max_size = 0;
  bool started = false;
  bool too_large = false;
  CURL* curl = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->sink != nullptr) {
    if (!t->started) {
      t->started = true;
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) return 0;  // an error page is no download
      t->sink->started(length >= 0
                           ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                           : std::nullopt);
    }
    return t->sink->chunk(reinterpret_cast<const std::uint8_t*>(data), len) ? len : 0;
  }
  if (t->body->size() + len > t->max_size) {
    t->too_large = true;
    return 0;
  }
  t->body->insert(t->body->end(), data, data + len);
  return len;
}

HttpsResponse transfer(const std::string& url, const HttpsOptions& options, Transfer& t) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpsResponse r;
  if (url.rfind("https://", 0) != 0) {
    r.error = "network error: only https:// addresses are fetched (" + url + ")";
    return r;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    r.error = "network error: cannot start a transfer";
    return r;
  }
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_window_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quorvin-Updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  if (t.too_large) {
    r.error = "Could not fetch a valid release JSON from the remote: the response is too large";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    r.error = "network error: the request timed out";
  } else if (rc != CURLE_OK) {
    r.error =
        std::string("network error: ") + (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  return r;
}

}  // namespace

HttpsResponse https_get(const std::string& url, const HttpsOptions& options, std::size_t max_size) {
  std::vector<std::uint8_t> body;
  Transfer t;
  t.body = &body;
  t.max_size = max_size;
  HttpsResponse r = transfer(url, options, t);
  r.body = std::move(body);
  return r;
}

HttpsResponse https_download(const std::string& url, const HttpsOptions& options,
                             const DownloadSink& sink) {
  Transfer t;
  t.sink = &sink;
  HttpsResponse r = transfer(url, options, t);
  // An error page stops the transfer at its first byte; name the status rather than that.
  if (r.status != 200 && (r.error.empty() || r.status != 0)) {
    r.error = "network error: the download answered with HTTP status " + std::to_string(r.status);
  }
  return r;
}

}  // namespace quorvin::plugins::updater
