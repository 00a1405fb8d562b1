#pragma once

// Run-time settings of localbase. Sources, later ones winning: built-in local defaults, the
// settings file (JSON, `<data folder>/localbase.json` or LOCALBASE_CONFIG), the environment
// (LOCALBASE_*). Secrets are never built in: the JWT secret and the anon and service keys are
// generated on first use into `<data folder>/secrets.json` (mode 0600) unless given.

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace localbase {

struct Settings {
  std::string bind_address = "127.0.0.1";  // loopback only
  int port = 54400;                        // LOCALBASE_PORT
  std::string database_url = "postgresql://postgres@127.0.0.1:5432/postgres";
  std::string data_dir = ".localbase";  // LOCALBASE_DATA_DIR
  std::string storage_dir;              // default <data_dir>/storage
  std::string mail_dir;                 // default <data_dir>/mail
  std::string public_url;               // default http://127.0.0.1:<port>
  std::string site_url = "http://localhost:1420";
  // Redirect targets that auth links may go to: exact URLs or prefixes ending in '*'.
  std::vector<std::string> redirect_allow = {"http://localhost:1420/*", "http://127.0.0.1:1420/*"};

  std::string jwt_secret;
  std::string anon_key;
  std::string service_role_key;

  int jwt_expiry_seconds = 3600;
  int otp_expiry_seconds = 3600;
  int otp_resend_interval_seconds = 60;
  int otp_max_failed_attempts = 5;
  int refresh_reuse_interval_seconds = 10;
  // Code requests and failed code checks allowed per hour, per address and per client address.
  int otp_requests_per_hour = 10;
  int otp_requests_per_hour_per_ip = 200;
  int otp_failed_checks_per_hour = 15;
  int otp_failed_checks_per_hour_per_ip = 60;
  // How often sign-ups that were never confirmed and whose codes are spent or expired go (s).
  int sweep_interval_seconds = 60;
  // Qualified name of the before-user-created hook function, empty when none.
  std::string hook_before_user_created;

  std::size_t max_body_bytes = 8U << 20;     // REST, auth, functions
  std::size_t max_upload_bytes = 50U << 20;  // storage uploads
  int db_pool_size = 16;
  int max_connections = 10000;
  // Client connections from one address (HTTP and WebSocket each), so that one client cannot
  // take every slot; near the overall cap, idle kept-alive connections close early.
  int max_connections_per_address = 256;
  // Time from a request's first byte to the end of its head, and the longest wait for the next
  // request on a kept-alive connection (s).
  int head_timeout_seconds = 10;
  int idle_timeout_seconds = 75;
  // Time for a whole body (or answer), plus one second per MiB of its size (s).
  int body_timeout_seconds = 30;
  int io_threads = 0;     // threads moving bytes; 0 = chosen from the number of cores
  int max_workers = 128;  // threads running handlers
  // Requests waiting for a worker: how long one may wait before it is answered 503 instead.
  int worker_queue_wait_seconds = 10;
  // The largest JSON answer REST builds; a bigger one is refused with a clear error.
  std::size_t max_answer_bytes = 32U << 20;
  // Realtime: a client silent this long is dropped (clients beat every 25 s); the replication
  // slot the change feed owns (default localbase_realtime_<port>).
  int realtime_heartbeat_timeout_seconds = 60;
  std::string realtime_slot;
  // How often the session of every open channel is asked about (ms); sign-outs and bans that the
  // database tells of close channels at once.
  int realtime_session_check_ms = 10000;

  std::string functions_dir;  // supabase/functions of the project
  // Edge function calls relayed at once (one caller gets a quarter), and the longest a relay may
  // take before it is answered 504 (the hosted wall-clock limit).
  int max_function_calls = 64;
  int function_timeout_seconds = 150;
  std::string deno_path = "deno";
  // Extra environment for edge functions (e.g. their secrets), from the settings file's
  // "functions_env" object and LOCALBASE_FUNCTIONS_ENV_FILE (KEY=VALUE lines).
  std::map<std::string, std::string> functions_env;

  bool print_mail = true;  // print sign-in codes on standard error
};

struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads file and environment; generates missing secrets. Throws SettingsError.
// Call once at start, on the main thread.
Settings load_settings();

// Same, with explicit inputs (for tests): `env` stands for the process environment.
Settings load_settings(const std::map<std::string, std::string>& env);

}  // namespace localbase
