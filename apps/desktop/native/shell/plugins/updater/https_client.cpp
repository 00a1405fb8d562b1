/*
 * Fetches HTTPS addresses through libcurl, which is loaded with dlopen at the first transfer
 * rather than linked. curl_api binds the needed functions once and caches the result, even a
 * failure. https_get collects the body up to a size cap, and https_download streams it to a
 * DownloadSink. Both share transfer, which checks the scheme, sets the options and runs the
 * request. A Transfer record carries each call's state to on_data, and errors come back as text in
 * HttpsResponse.
 */
#include "https_client.hpp"

// The calls go through pointers of our own, not the header's type-checking macros.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>

namespace quorvin::plugins::updater {

namespace {

// libcurl and the TLS stack under it are some twenty libraries: linked, the dynamic loader maps,
// relocates and initialises every one of them before main on each start, though only an update
// check uses them. They load at the first transfer instead.
struct CurlApi {
  // Each pointer takes its type from the header's declaration, so calls through it are checked
  // against the real signature.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

// Casts the dlsym result to the function-pointer type. It returns false when the symbol is
// missing.
template <typename Fn>
bool bind(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  return fn != nullptr;
}

// Null when the library is missing; loaded and initialised once, by whichever thread asks first.
const CurlApi* curl_api() {
  // A function-local static is initialised once, even under concurrent callers. A null result is
  // cached too, so a missing library is never looked for again.
  static const CurlApi* const api = []() -> const CurlApi* {
    // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than
    // mid-transfer. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // Static, so the returned pointer stays valid after the lambda returns.
    static CurlApi loaded;
    // The && chain stops at the first missing symbol.
    const bool ok = bind(library, "curl_global_init", loaded.global_init) &&
                    bind(library, "curl_easy_init", loaded.easy_init) &&
                    bind(library, "curl_easy_cleanup", loaded.easy_cleanup) &&
                    bind(library, "curl_easy_setopt", loaded.easy_setopt) &&
                    bind(library, "curl_easy_getinfo", loaded.easy_getinfo) &&
                    bind(library, "curl_easy_perform", loaded.easy_perform) &&
                    bind(library, "curl_easy_strerror", loaded.easy_strerror);
    // curl_global_init runs once, before any easy handle is made.
    if (!ok || loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &loaded;
  }();
  return api;
}

// One of sink and body is set, and sink takes priority in on_data. curl and api are filled in by
// transfer before perform, because on_data calls through them.
struct Transfer {
  const DownloadSink* sink = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  std::size_t max_size = 0;
  bool started = false;
  bool too_large = false;
  CURL* curl = nullptr;
  const CurlApi* api = nullptr;
};

// Any return other than len makes libcurl abort the transfer.
std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->sink != nullptr) {
    // The first chunk arrives after the headers, so the length and status are read only then. The
    // length is -1 when the server gives none.
    if (!t->started) {
      t->started = true;
      curl_off_t length = -1;
      t->api->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      long status = 0;
      t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) return 0;  // an error page is no download
      t->sink->started(length >= 0
                           ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                           : std::nullopt);
    }
    // A sink that refuses a chunk aborts the transfer.
    return t->sink->chunk(reinterpret_cast<const std::uint8_t*>(data), len) ? len : 0;
  }
  // With max_size 1000, a body of 900 and a 200-byte chunk, 1100 > 1000, so the transfer aborts
  // and too_large is marked.
  if (t->body->size() + len > t->max_size) {
    t->too_large = true;
    return 0;
  }
  t->body->insert(t->body->end(), data, data + len);
  return len;
}

HttpsResponse transfer(const std::string& url, const HttpsOptions& options, Transfer& t) {
  HttpsResponse r;
  if (url.rfind("https://", 0) != 0) {
    r.error = "network error: only https:// addresses are fetched (" + url + ")";
    return r;
  }
  const CurlApi* api = curl_api();
  if (api == nullptr) {
    r.error = "network error: libcurl is not installed";
    return r;
  }
  t.api = api;
  // The deleter frees the easy handle on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(api->easy_init(), api->easy_cleanup);
  if (!curl) {
    r.error = "network error: cannot start a transfer";
    return r;
  }
  t.curl = curl.get();
  // Zero-filled, so an empty buffer means libcurl wrote no message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api->easy_setopt(c, CURLOPT_URL, url.c_str());
  // Both the first request and every redirect are limited to https, so a redirect to plain http is
  // refused.
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl check the certificate's name against the host.
  api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) api->easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // Aborts when fewer than 1 byte per second arrive for low_speed_window_s seconds.
  api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_window_s);
  api->easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
  // Keeps libcurl from using signals for its timeouts, which matters off the main thread.
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_USERAGENT, "Quorvin-Updater");
  api->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  api->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  // This pointer reaches on_data as its user argument.
  api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = api->easy_perform(c);
  // Read even after a failure; it stays 0 when no response came.
  api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // An abort for size ends as a write error, so too_large is checked first to give the clearer
  // message.
  if (t.too_large) {
    r.error = "Could not fetch a valid release JSON from the remote: the response is too large";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    r.error = "network error: the request timed out";
  } else if (rc != CURLE_OK) {
    r.error =
        std::string("network error: ") + (errbuf[0] != '\0' ? errbuf : api->easy_strerror(rc));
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
  // The body is moved in even when there is an error.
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
