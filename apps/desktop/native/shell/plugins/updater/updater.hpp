#pragma once

// The updater: fetches the release manifest over HTTPS, and downloads, checks and installs an
// offered update. Nothing is installed unless the download's minisign signature checks out
// against the configured key, the signature names the version that was offered, and that version
// is newer than the running one (an older signed package offered as newer is refused).
// Any thread; the calls block on the network, so run them off the main thread.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "https_client.hpp"

namespace quorvin::plugins::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS manifest URLs, tried in order
  std::string pubkey;                  // minisign public key (base64 of the key file)
  std::string current_version;         // the running program's version
  std::string platform = "linux-x86_64";
  std::filesystem::path install_target;  // the file the update replaces (the executable)
  HttpsOptions https;
  // A download past this size is stopped and fails.
  std::size_t max_download = std::size_t{1} << 30;
};

// The manifest: {version, notes, pub_date, platforms: {<platform>: {url, signature}}}, where
// signature is the minisign signature file (or its base64 form).
struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;
  nlohmann::json raw_json;
};

struct CheckResult {
  std::optional<UpdateInfo> update;  // nothing: no newer version offered
  std::string error;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// Semantic versions ("1.2.3", "v1.2.3-beta.1+build"); nothing when either is malformed.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// The version a package's signature vouches for: the "version:" field of the signature's trusted
// comment (fields apart by blanks or tabs, as in "timestamp:1700000000\tversion:0.13.0"), or
// nothing when it names none. The manifest's version is the server's word only; this one is the
// signer's.
std::optional<std::string> signed_version(const std::string& trusted_comment);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  [[nodiscard]] CheckResult check() const;

  // Download events: {"event":"Started","data":{"contentLength":N?}},
  // {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
  using EventSink = std::function<void(const nlohmann::json&)>;
  // Gives an error text, or empty once the target has been replaced.
  [[nodiscard]] std::string download_and_install(const UpdateInfo& update,
                                                 const EventSink& on_event) const;

  [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

 private:
  [[nodiscard]] CheckResult check_endpoint(const std::string& url) const;
  UpdaterSettings settings_;
};

}  // namespace quorvin::plugins::updater
