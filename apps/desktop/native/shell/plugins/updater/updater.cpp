/*
 * Checks for and installs updates. check tries each endpoint until one gives an ok result.
 * check_endpoint fetches and validates the JSON manifest and compares its version with the running
 * one. download_and_install checks the key, the signature format and the version before
 * downloading, keeps the download in memory under a size cap, then verifies the minisign signature
 * and the version in its trusted comment before replacing the program file. parse_version reads
 * semantic versions and compare_versions orders them; signed_version pulls the "version:" field
 * out of a trusted comment. Errors are returned as text, and an empty string means success.
 */
#include "updater.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "fs_operations.hpp"
#include "minisign.hpp"

namespace quorvin::plugins::updater {

using nlohmann::json;

namespace {

// The manifest is capped at 1 MiB through https_get's max_size.
constexpr std::size_t kMaxManifest = 1 << 20;
// Every manifest problem, a non-200 status included, starts with this prefix; transfer failures
// return the client's own error text instead.
constexpr const char* kBadManifest = "Could not fetch a valid release JSON from the remote: ";

// core holds the three numeric fields, and pre holds the dot-separated prerelease identifiers,
// empty for a release.
struct Version {
  std::vector<unsigned long long> core;
  std::vector<std::string> pre;
};

std::optional<unsigned long long> number(const std::string& s) {
  // At most 18 digits, so stoull cannot overflow (10^18 is below 2^64); a leading zero is refused
  // except for "0" itself, so "01" gives nothing.
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoull(s);
}

// Empty pieces are kept, so "1..2" gives {"1","","2"} and "" gives {""}, which number then
// rejects.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::optional<Version> parse_version(std::string s) {
  // One leading 'v' is dropped, so "v0.12.0" equals "0.12.0".
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  // Build metadata after '+' is ignored, so "0.12.0+b7" compares equal to "0.12.0".
  s = s.substr(0, s.find('+'));
  Version v;
  // The prerelease starts at the first '-'; later dashes stay inside its identifiers, and
  // "0.12.0-" gives one empty identifier and so no version.
  const auto dash = s.find('-');
  if (dash != std::string::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    for (const auto& p : v.pre) {
      if (p.empty()) return std::nullopt;
    }
    s.resize(dash);
  }
  for (const auto& part : split(s, '.')) {
    const auto n = number(part);
    if (!n) return std::nullopt;
    v.core.push_back(*n);
  }
  // Exactly three numeric parts are required, so "0.12" gives nothing.
  if (v.core.size() != 3) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  // Vectors compare element by element, so 1.0.0 is above 0.99.99.
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  // A release ranks above any of its own prereleases: 0.12.0-rc.1 is below 0.12.0.
  if (va->pre.empty() || vb->pre.empty()) {
    return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    const auto na = number(va->pre[i]);
    const auto nb = number(vb->pre[i]);
    if (na && nb) {
      if (*na != *nb) return *na < *nb ? -1 : 1;
    } else if (na || nb) {
      return na ? -1 : 1;  // numeric identifiers sort first
    } else if (va->pre[i] != vb->pre[i]) {
      return va->pre[i] < vb->pre[i] ? -1 : 1;
    }
  }
  // When one list is a prefix of the other, the longer list is greater, so "rc" is below "rc.1".
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

// Splits on spaces and tabs and returns the first field that starts with "version:" and has text
// after it. "timestamp:1\tversion:0.11.0" gives "0.11.0"; in "version: file:x" the bare "version:"
// is skipped and nothing else matches.
std::optional<std::string> signed_version(const std::string& trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const std::size_t end = trusted_comment.find_first_of(" \t", at);
    const std::string_view field =
        std::string_view(trusted_comment).substr(at, end == std::string::npos ? end : end - at);
    if (field.starts_with(kField) && field.size() > kField.size()) {
      return std::string(field.substr(kField.size()));
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

CheckResult Updater::check_endpoint(const std::string& url) const {
  const HttpsResponse r = https_get(url, settings_.https, kMaxManifest);
  if (!r.error.empty()) return {std::nullopt, r.error};
  if (r.status != 200) {
    return {std::nullopt, kBadManifest + std::string("HTTP status ") + std::to_string(r.status)};
  }
  // Parses without exceptions; invalid JSON gives a discarded value, which is not an object and
  // fails the next check.
  const json doc = json::parse(r.body.begin(), r.body.end(), nullptr, false);
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) {
    return {std::nullopt, kBadManifest + std::string("no version")};
  }
  const std::string version = doc["version"].get<std::string>();
  const auto cmp = compare_versions(version, settings_.current_version);
  if (!cmp) return {std::nullopt, kBadManifest + std::string("bad version ") + version};
  // The same or an older version is an ok result with no update, not an error.
  if (*cmp <= 0) return {};
  const json* entry = nullptr;
  if (doc.contains("platforms") && doc["platforms"].is_object() &&
      doc["platforms"].contains(settings_.platform)) {
    entry = &doc["platforms"][settings_.platform];
  }
  if (entry == nullptr || !entry->is_object() || !entry->contains("url") ||
      !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string()) {
    return {std::nullopt, kBadManifest + std::string("no download for ") + settings_.platform};
  }
  // Optional text fields become empty when they are missing or not strings.
  const auto text = [&doc](const char* key) {
    return doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>() : std::string();
  };
  UpdateInfo u{settings_.current_version,
               version,
               text("pub_date"),
               text("notes"),
               (*entry)["url"].get<std::string>(),
               (*entry)["signature"].get<std::string>(),
               doc};
  return {std::move(u), {}};
}

CheckResult Updater::check() const {
  if (settings_.endpoints.empty()) return {std::nullopt, "no update endpoint is configured"};
  CheckResult last;
  for (const auto& url : settings_.endpoints) {
    // Returns at the first ok result, whether it offers an update or not; if none is ok, the last
    // endpoint's error is returned.
    last = check_endpoint(url);
    if (last.ok()) return last;
  }
  return last;
}

std::string Updater::download_and_install(const UpdateInfo& update,
                                          const EventSink& on_event) const {
  // Every check that needs no network comes first, so a bad key, a malformed signature or a
  // version that is not newer never starts a download.
  const auto key = parse_minisign_public_key(settings_.pubkey);
  if (!key) return "the configured update public key is invalid";
  const auto sig = parse_minisign_signature(update.signature);
  if (!sig) return "signature verification failed: the signature is malformed";
  const auto cmp = compare_versions(update.version, settings_.current_version);
  if (!cmp || *cmp <= 0) {
    return "update " + update.version + " is not newer than " + settings_.current_version;
  }
  if (settings_.install_target.empty()) return "no install target is configured";

  std::vector<std::uint8_t> data;
  bool too_large = false;
  DownloadSink sink;
  sink.started = [&](std::optional<std::uint64_t> length) {
    json e = {{"event", "Started"}, {"data", json::object()}};
    if (length) e["data"]["contentLength"] = *length;
    on_event(e);
  };
  sink.chunk = [&](const std::uint8_t* p, std::size_t n) {
    // The cap is checked before appending, so with a 100000-byte cap the chunk that would pass it
    // is refused, the transfer is stopped, and data never exceeds max_download.
    if (data.size() + n > settings_.max_download) {
      too_large = true;
      return false;  // stops the transfer: the rest is not even received
    }
    data.insert(data.end(), p, p + n);
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    return true;
  };
  const HttpsResponse r = https_download(update.url, settings_.https, sink);
  // Checked before r.error so that the size message wins over whatever error the stopped transfer
  // reports.
  if (too_large) return "the download is larger than an update can be";
  if (!r.error.empty()) return r.error;
  // Finished is sent only after a transfer without error, and before any verification.
  on_event({{"event", "Finished"}});

  if (std::string err = verify_minisign(*key, *sig, data); !err.empty()) return err;
  // A genuine but older package, offered under a newer version, is a downgrade.
  const auto vouched = signed_version(sig->trusted_comment);
  if (!vouched) return "signature verification failed: the signature names no version";
  // The version the signature vouches for must equal the offered one; otherwise a genuine older
  // package could be installed under a newer version number.
  const auto same = compare_versions(*vouched, update.version);
  if (!same || *same != 0) {
    return "signature verification failed: the package is signed as version " + *vouched +
           ", not as the offered " + update.version;
  }
  // Checked again against the signed version, so the install rests on what was signed rather than
  // only on the manifest.
  const auto newer = compare_versions(*vouched, settings_.current_version);
  if (!newer || *newer <= 0) {
    return "update " + *vouched + " is not newer than " + settings_.current_version;
  }

  // Checked: replace the program file in one rename, then make sure it can run.
  if (std::string err = fs::write_atomically(settings_.install_target, data); !err.empty()) {
    return "cannot install the update: " + err;
  }
  // Keeps the file's permission bits, setuid and sticky included, and adds owner read and execute
  // so the new program can run; if stat fails, the mode is left as it is.
  struct stat st {};
  if (::stat(settings_.install_target.c_str(), &st) == 0) {
    ::chmod(settings_.install_target.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IRUSR);
  }
  // An empty string means the update was installed.
  return {};
}

}  // namespace quorvin::plugins::updater
