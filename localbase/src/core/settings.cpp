/*
 * Builds the run-time Settings in a fixed order. load_settings first picks the data folder from
 * the environment and reads the optional JSON settings file. apply_keys then pulls each key
 * through Source, where a non-empty environment value beats the file value and both beat the
 * built-in default. Paths and the public URL that default from other keys are derived after that.
 * Last, ensure_secrets takes the JWT secret and keys from the settings, from secrets.json or by
 * generating them, and checks that they fit together; every bad value ends as a SettingsError.
 */
#include "core/settings.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/crypto.hpp"
#include "core/jwt.hpp"

extern char** environ;  // NOLINT

namespace localbase {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Parses the whole text as an int within [lo, hi] inclusive, and trailing characters count as
// failure. So "80x" (2 of 3 characters used) or "70000" for a port becomes a SettingsError naming
// `name`, which callers pass as the environment variable name even when the value came from the
// file.
int to_int(const std::string& name, const std::string& text, int lo, int hi) {
  try {
    std::size_t used = 0;
    int v = std::stoi(text, &used);
    if (used != text.size() || v < lo || v > hi) throw std::out_of_range(name);
    return v;
  } catch (const std::exception&) {
    throw SettingsError(name + " must be a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ", got '" + text + "'");
  }
}

// Splits on commas and trims spaces (not tabs) from each item, dropping blank items: " a , ,b"
// gives {"a", "b"}.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    auto b = item.find_first_not_of(' ');
    auto e = item.find_last_not_of(' ');
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
  }
  return out;
}

// A file that cannot be opened reads as an empty string rather than throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes beside the target and then renames over it, so readers find either the old file or the
// complete new one. The stream is closed by its scope before chmod limits the file to its owner
// and before the rename.
void write_private_file(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw SettingsError("cannot write " + tmp.string());
    out << text;
  }
  ::chmod(tmp.c_str(), 0600);
  fs::rename(tmp, p);
}

// Each key may come from the file (as a JSON value) or the environment (as text).
struct Source {
  const json& file;
  const std::map<std::string, std::string>& env;

  // The environment wins only with a non-empty value, so an empty LOCALBASE_* variable falls back
  // to the file. File values that are not strings come back as their JSON text: 8080 gives "8080",
  // false gives "false", and an array gives its JSON, which redirect_allow parses again.
  [[nodiscard]] std::optional<std::string> text(const std::string& key,
                                                const std::string& env_name) const {
    if (auto it = env.find(env_name); it != env.end() && !it->second.empty()) return it->second;
    if (auto it = file.find(key); it != file.end()) {
      if (it->is_string()) return it->get<std::string>();
      return it->dump();
    }
    return std::nullopt;
  }
};

// A key absent from both sources leaves the field's current value, so the built-in defaults stay
// unless overridden.
void apply_keys(Settings& s, const Source& src) {
  auto str = [&](const char* key, const char* env, std::string& field) {
    if (auto v = src.text(key, env)) field = *v;
  };
  auto num = [&](const char* key, const char* env, int& field, int lo, int hi) {
    if (auto v = src.text(key, env)) field = to_int(env, *v, lo, hi);
  };
  // Byte sizes share one range, 1024 to 1 << 30 (1 GiB), checked as an int before widening to
  // size_t.
  auto size = [&](const char* key, const char* env, std::size_t& field) {
    if (auto v = src.text(key, env)) {
      field = static_cast<std::size_t>(to_int(env, *v, 1024, 1 << 30));
    }
  };
  num("port", "LOCALBASE_PORT", s.port, 1, 65535);
  // The database URL is looked up in three places: LOCALBASE_DATABASE_URL, then the file's
  // database_url, and only when both are absent the plain DATABASE_URL variable.
  if (auto v = src.text("database_url", "LOCALBASE_DATABASE_URL")) {
    s.database_url = *v;
  } else if (auto it = src.env.find("DATABASE_URL"); it != src.env.end() && !it->second.empty()) {
    s.database_url = it->second;
  }
  str("storage_dir", "LOCALBASE_STORAGE_DIR", s.storage_dir);
  str("mail_dir", "LOCALBASE_MAIL_DIR", s.mail_dir);
  str("public_url", "LOCALBASE_PUBLIC_URL", s.public_url);
  str("site_url", "LOCALBASE_SITE_URL", s.site_url);
  // A JSON array, from the file or from an environment value that parses as one, keeps only its
  // string entries. Any other text, such as a plain URL that is not JSON, is read as a comma list.
  // Either way the built-in defaults are replaced, not extended.
  if (auto v = src.text("redirect_allow", "LOCALBASE_REDIRECT_ALLOW")) {
    auto parsed = json::parse(*v, nullptr, false);
    s.redirect_allow.clear();
    if (parsed.is_array()) {
      for (auto& e : parsed) {
        if (e.is_string()) s.redirect_allow.push_back(e.get<std::string>());
      }
    } else {
      s.redirect_allow = split_list(*v);
    }
  }
  str("jwt_secret", "LOCALBASE_JWT_SECRET", s.jwt_secret);
  str("anon_key", "LOCALBASE_ANON_KEY", s.anon_key);
  str("service_role_key", "LOCALBASE_SERVICE_ROLE_KEY", s.service_role_key);
  num("jwt_expiry_seconds", "LOCALBASE_JWT_EXPIRY", s.jwt_expiry_seconds, 60, 604800);
  num("otp_expiry_seconds", "LOCALBASE_OTP_EXPIRY", s.otp_expiry_seconds, 60, 86400);
  num("otp_resend_interval_seconds", "LOCALBASE_OTP_RESEND_INTERVAL", s.otp_resend_interval_seconds,
      0, 3600);
  num("otp_max_failed_attempts", "LOCALBASE_OTP_MAX_FAILED", s.otp_max_failed_attempts, 1, 100);
  num("refresh_reuse_interval_seconds", "LOCALBASE_REFRESH_REUSE_INTERVAL",
      s.refresh_reuse_interval_seconds, 0, 300);
  num("otp_requests_per_hour", "LOCALBASE_OTP_REQUESTS_PER_HOUR", s.otp_requests_per_hour, 0,
      1000000);
  num("otp_requests_per_hour_per_ip", "LOCALBASE_OTP_REQUESTS_PER_HOUR_PER_IP",
      s.otp_requests_per_hour_per_ip, 0, 1000000);
  num("otp_failed_checks_per_hour", "LOCALBASE_OTP_FAILED_CHECKS_PER_HOUR",
      s.otp_failed_checks_per_hour, 0, 1000000);
  num("otp_failed_checks_per_hour_per_ip", "LOCALBASE_OTP_FAILED_CHECKS_PER_HOUR_PER_IP",
      s.otp_failed_checks_per_hour_per_ip, 0, 1000000);
  num("sweep_interval_seconds", "LOCALBASE_SWEEP_INTERVAL", s.sweep_interval_seconds, 1, 86400);
  str("hook_before_user_created", "LOCALBASE_HOOK_BEFORE_USER_CREATED", s.hook_before_user_created);
  size("max_body_bytes", "LOCALBASE_MAX_BODY_BYTES", s.max_body_bytes);
  size("max_upload_bytes", "LOCALBASE_MAX_UPLOAD_BYTES", s.max_upload_bytes);
  num("db_pool_size", "LOCALBASE_DB_POOL_SIZE", s.db_pool_size, 1, 256);
  num("max_connections", "LOCALBASE_MAX_CONNECTIONS", s.max_connections, 8, 1 << 20);
  num("max_connections_per_address", "LOCALBASE_MAX_CONNECTIONS_PER_ADDRESS",
      s.max_connections_per_address, 1, 1 << 20);
  num("head_timeout_seconds", "LOCALBASE_HEAD_TIMEOUT", s.head_timeout_seconds, 1, 600);
  num("idle_timeout_seconds", "LOCALBASE_IDLE_TIMEOUT", s.idle_timeout_seconds, 1, 3600);
  num("body_timeout_seconds", "LOCALBASE_BODY_TIMEOUT", s.body_timeout_seconds, 1, 3600);
  num("io_threads", "LOCALBASE_IO_THREADS", s.io_threads, 0, 64);
  num("max_workers", "LOCALBASE_MAX_WORKERS", s.max_workers, 1, 4096);
  num("worker_queue_wait_seconds", "LOCALBASE_WORKER_QUEUE_WAIT", s.worker_queue_wait_seconds, 1,
      600);
  size("max_answer_bytes", "LOCALBASE_MAX_ANSWER_BYTES", s.max_answer_bytes);
  num("realtime_heartbeat_timeout_seconds", "LOCALBASE_REALTIME_HEARTBEAT_TIMEOUT",
      s.realtime_heartbeat_timeout_seconds, 1, 3600);
  str("realtime_slot", "LOCALBASE_REALTIME_SLOT", s.realtime_slot);
  num("realtime_session_check_ms", "LOCALBASE_REALTIME_SESSION_CHECK_MS",
      s.realtime_session_check_ms, 100, 3600000);
  str("functions_dir", "LOCALBASE_FUNCTIONS_DIR", s.functions_dir);
  str("deno_path", "LOCALBASE_DENO", s.deno_path);
  num("max_function_calls", "LOCALBASE_MAX_FUNCTION_CALLS", s.max_function_calls, 1, 65536);
  num("function_timeout_seconds", "LOCALBASE_FUNCTION_TIMEOUT", s.function_timeout_seconds, 1,
      3600);
  if (auto v = src.text("print_mail", "LOCALBASE_PRINT_MAIL")) {
    // Any value other than exactly "0" or "false" turns mail printing on, so "no" or "FALSE" still
    // print.
    s.print_mail = *v != "0" && *v != "false";
  }
  // Only the settings file can give the functions_env object, and its non-string members are
  // dropped.
  if (auto it = src.file.find("functions_env"); it != src.file.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) {
      if (v.is_string()) s.functions_env[k] = v.get<std::string>();
    }
  }
  // The env file's lines are applied after the file's object, so a key in both ends with the env
  // file's value. A line is skipped when it is empty, starts with '#', lacks '=' or starts with
  // '='. The value is everything after the first '=', untrimmed, so "A=b=c" sets A to "b=c".
  if (auto it = src.env.find("LOCALBASE_FUNCTIONS_ENV_FILE");
      it != src.env.end() && !it->second.empty()) {
    std::stringstream lines(read_file(it->second));
    std::string line;
    while (std::getline(lines, line)) {
      auto eq = line.find('=');
      if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0) continue;
      s.functions_env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
}

// Signs a key whose only varying claim is `role`; the expiry is 10 × 365 × 24 × 3600 = 315,360,000
// seconds after the issue time.
std::string make_key(const std::string& role, const std::string& secret) {
  long long iat = jwt::now_seconds();
  // Ten years, like the keys of a hosted project.
  return jwt::sign({{"iss", "supabase"},
                    {"ref", "localbase"},
                    {"role", role},
                    {"iat", iat},
                    {"exp", iat + 10LL * 365 * 24 * 3600}},
                   secret);
}

// Fills missing secrets from (or into) <data_dir>/secrets.json.
void ensure_secrets(Settings& s) {
  fs::path file = fs::path(s.data_dir) / "secrets.json";
  json stored = json::object();
  // A secrets.json that exists but is not a JSON object stops start-up instead of being
  // overwritten.
  if (fs::exists(file)) {
    stored = json::parse(read_file(file), nullptr, false);
    if (!stored.is_object()) throw SettingsError(file.string() + " is not a JSON object");
  }
  bool changed = false;
  // A field set by the settings keeps its value and is not written to secrets.json. Otherwise a
  // stored string is used, and only a field found in neither place is generated and stored,
  // marking the file for rewrite.
  auto fill = [&](const char* key, std::string& field, auto make) {
    if (!field.empty()) return;
    if (auto it = stored.find(key); it != stored.end() && it->is_string()) {
      field = it->get<std::string>();
      return;
    }
    field = make();
    stored[key] = field;
    changed = true;
  };
  // The secret is filled first because the two keys below are signed with it; in another order
  // they would be signed with an empty secret.
  fill("jwt_secret", s.jwt_secret, [] { return crypto::random_token(48); });
  fill("anon_key", s.anon_key, [&] { return make_key("anon", s.jwt_secret); });
  fill("service_role_key", s.service_role_key,
       [&] { return make_key("service_role", s.jwt_secret); });
  // The file is written before the checks below, so generated values are kept on disk whatever
  // those checks find.
  if (changed) write_private_file(file, stored.dump(2) + "\n");
  if (s.jwt_secret.size() < 32)
    throw SettingsError("the JWT secret must have 32 characters or more");
  // Each key must pass jwt::verify against the secret at the current time. A JWT secret given in
  // the settings, paired with keys stored in secrets.json from a different secret, ends here with
  // a SettingsError.
  for (const auto* key : {&s.anon_key, &s.service_role_key}) {
    if (!jwt::verify(*key, s.jwt_secret, jwt::now_seconds()).claims) {
      throw SettingsError("the anon or service key is not signed with the JWT secret");
    }
  }
}

}  // namespace

Settings load_settings(const std::map<std::string, std::string>& env) {
  Settings s;
  // The data folder is settled first because the default settings file and secrets.json both live
  // in it.
  if (auto it = env.find("LOCALBASE_DATA_DIR"); it != env.end() && !it->second.empty()) {
    s.data_dir = it->second;
  }
  std::error_code ec;
  fs::create_directories(s.data_dir, ec);
  if (ec) throw SettingsError("cannot create the data folder " + s.data_dir + ": " + ec.message());

  fs::path config = fs::path(s.data_dir) / "localbase.json";
  // An explicit LOCALBASE_CONFIG must exist, while the default localbase.json is optional and an
  // absent one counts as an empty object.
  if (auto it = env.find("LOCALBASE_CONFIG"); it != env.end() && !it->second.empty()) {
    config = it->second;
    if (!fs::exists(config)) throw SettingsError("settings file " + config.string() + " not found");
  }
  json file = json::object();
  if (fs::exists(config)) {
    file = json::parse(read_file(config), nullptr, false);
    if (!file.is_object()) throw SettingsError(config.string() + " is not a JSON object");
  }
  apply_keys(s, Source{file, env});
  if (s.storage_dir.empty()) s.storage_dir = (fs::path(s.data_dir) / "storage").string();
  if (s.mail_dir.empty()) s.mail_dir = (fs::path(s.data_dir) / "mail").string();
  if (s.public_url.empty()) s.public_url = "http://127.0.0.1:" + std::to_string(s.port);
  while (!s.public_url.empty() && s.public_url.back() == '/') s.public_url.pop_back();
  fs::create_directories(s.storage_dir, ec);
  fs::create_directories(s.mail_dir, ec);
  ensure_secrets(s);
  return s;
}

Settings load_settings() {
  std::map<std::string, std::string> env;
  // Entries without '=' are dropped and each is split at its first '=', so "A=b=c" maps A to
  // "b=c".
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return load_settings(env);
}

}  // namespace localbase
