/*
 * Runs each edge function as its own Deno child process, which serves the function's module on a
 * loopback port. It turns an incoming request into that port plus ready-to-send HTTP bytes.
 * prepare checks the name, finds the module with find_entry, gets a live process from worker
 * (starting one if needed) and serializes the request. The worker map and every boot are guarded
 * by mu_, and stopping_ lets stop_all, which the destructor also runs, interrupt a boot before
 * ending and reaping every process.
 */
#include "functions/functions_service.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;  // NOLINT

namespace localbase::functions {
namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Serves the function module given as the first argument on the loopback port in
// LOCALBASE_FUNCTION_PORT by taking over the handler the module passes to Deno.serve.
constexpr const char* kRunner =
    R"TS(// Written by localbase; serves one edge function module on a loopback port.
const port = Number(Deno.env.get("LOCALBASE_FUNCTION_PORT"));
const entry = Deno.args[0];
const realServe = Deno.serve.bind(Deno);
let handler: ((req: Request, info: unknown) => Response | Promise<Response>) | undefined;
// deno-lint-ignore no-explicit-any
(Deno as any).serve = (a: any, b?: any) => {
  handler = typeof a === "function" ? a : (b ?? a?.handler);
  return realServe({ port, hostname: "127.0.0.1", onListen() {} }, (req, info) => handler!(req, info));
};
// Leave with localbase, even when it was killed.
const parent = Deno.ppid;
setInterval(() => {
  if (Deno.ppid !== parent) Deno.exit(0);
}, 1000);
await import(new URL("file://" + entry).href);
)TS";

// Binding port 0 lets the kernel pick a free loopback port, which is read back and then released.
// 0 is returned when binding fails, and worker treats that as a boot failure.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A successful connect means the worker is listening; this is the readiness test while it boots.
bool port_open(int port) {
  boost::asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(
      tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
      ec);
  return !ec;
}

// How long workers get to end by themselves at a stop.
constexpr auto kStopWait = std::chrono::milliseconds(1000);

// waitpid with WNOHANG returns 0 only while the child still runs. Once the child has exited, this
// call reaps it; later calls then return -1, as do calls for a pid that is not our child, so all
// of these read as not alive.
bool alive(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, '-' and '_', not starting with '-' or '_'. So
// "hello-world" passes while "_x" and "../x" fail, and the name stays one folder name when joined
// into a path.
bool valid_function_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '-' || name[0] == '_') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// With the defaults of 64 calls and 8 MiB bodies, the gate gets 64 and 2 × 64 × 8 MiB = 1 GiB.
FunctionsService::FunctionsService(ServiceContext ctx)
    : ctx_(ctx),
      // Room for every relay's request at its largest, and as much again for their answers.
      gate_(static_cast<std::size_t>(ctx.settings.max_function_calls),
            2 * static_cast<std::size_t>(ctx.settings.max_function_calls) *
                ctx.settings.max_body_bytes) {}

FunctionsService::~FunctionsService() { stop_all(); }

void FunctionsService::stop_all() {
  // A worker that is booting holds the lock; the flag makes it give up.
  stopping_ = true;
  // The flag is set before taking mu_ because a boot can hold mu_ through up to about 30 s of
  // waiting, and it leaves that loop early only when it sees stopping_.
  std::lock_guard lock(mu_);
  for (auto& [name, w] : workers_) {
    if (alive(w.pid)) ::kill(w.pid, SIGTERM);
  }
  // A worker busy with a request, or one that ignores SIGTERM, must not hold up the stop.
  auto deadline = std::chrono::steady_clock::now() + kStopWait;
  // The one-second deadline is shared by all workers, not given to each, so the stop waits about a
  // second at most before the remaining processes get SIGKILL and are reaped.
  for (auto& [name, w] : workers_) {
    while (alive(w.pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (alive(w.pid)) {
      ::kill(w.pid, SIGKILL);
      ::waitpid(w.pid, nullptr, 0);
    }
  }
  workers_.clear();
}

std::optional<std::string> FunctionsService::find_entry(const std::string& name) const {
  // The setting may list several folders separated by ':'; the first that has it wins.
  std::stringstream dirs(ctx_.settings.functions_dir);
  std::string dir;
  // A setting of "a::b" tries a/<name>/index.ts and then b/<name>/index.ts, skipping the empty
  // entry.
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name / "index.ts";
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return fs::absolute(p).string();
  }
  return std::nullopt;
}

std::string FunctionsService::runner_path() {
  // The runner is written once per service and its path is cached; worker calls this while holding
  // mu_.
  if (runner_.empty()) {
    fs::path p = fs::path(ctx_.settings.data_dir) / "edge-runner.ts";
    std::ofstream(p, std::ios::trunc) << kRunner;
    runner_ = fs::absolute(p).string();
  }
  return runner_;
}

std::optional<FunctionsService::Worker> FunctionsService::worker(const std::string& name,
                                                                 const std::string& entry) {
  // Holding mu_ through the whole boot means only one worker starts at a time, and a caller
  // waiting on a function that is already booting then finds it alive. A copy of the entry is
  // returned, so it stays usable after the lock is released.
  std::lock_guard lock(mu_);
  if (stopping_) return std::nullopt;
  auto it = workers_.find(name);
  // A worker whose process has exited is replaced by a fresh boot on a new port.
  if (it != workers_.end() && alive(it->second.pid)) return it->second;

  int port = free_port();
  if (port == 0) return std::nullopt;
  const Settings& s = ctx_.settings;
  std::vector<std::string> args = {s.deno_path,   "run",         "--quiet",      "--no-prompt",
                                   "--allow-net", "--allow-env", "--allow-read", "--allow-sys",
                                   runner_path(), entry};
  // The environment is built in order: the process environment without LOCALBASE_ variables, then
  // functions_env, then the SUPABASE_ values and the port. Each later value overrides an earlier
  // key of the same name.
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // The worker gets the project's settings, not localbase's own.
    if (eq != std::string::npos && kv.rfind("LOCALBASE_", 0) != 0) {
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : s.functions_env) env[k] = v;
  env["SUPABASE_URL"] = s.public_url;
  env["SUPABASE_ANON_KEY"] = s.anon_key;
  env["SUPABASE_SERVICE_ROLE_KEY"] = s.service_role_key;
  env["SUPABASE_DB_URL"] = s.database_url;
  env["LOCALBASE_FUNCTION_PORT"] = std::to_string(port);
  std::vector<std::string> env_lines;
  env_lines.reserve(env.size());
  for (const auto& [k, v] : env) {
    std::string line = k;
    line += '=';
    line += v;
    env_lines.push_back(std::move(line));
  }
  // argv and envp are built before fork and point into args and env_lines, so the child only has
  // to call exec.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_lines) envp.push_back(e.data());
  envp.push_back(nullptr);

  // If exec fails the child exits with 127, which the wait loop below sees as a dead process.
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Deno compiles the module first; allow it a while to listen.
  for (int i = 0; i < 600 && !stopping_; ++i) {
    // Up to 600 checks 50 ms apart give the module about 30 s to start listening. The loop ends
    // early when the process dies or a stop begins.
    if (port_open(port)) {
      workers_[name] = {pid, port};
      return workers_[name];
    }
    if (!alive(pid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On failure the process is killed and reaped, so no child is left behind.
  if (alive(pid)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Nothing is printed during a stop, where a failed boot is expected.
  if (!stopping_) std::cerr << "localbase: edge function " << name << " did not start\n";
  return std::nullopt;
}

std::variant<http::Response, RelayPlan> FunctionsService::prepare(const http::Request& req) {
  // Expects req.path to begin with "/functions/v1". The substring keeps the slash after "v1", so
  // "/functions/v1/hello/a" gives rest "hello/a", the name "hello" and the target "/hello/a".
  std::string rest = req.path.substr(std::string("/functions/v1/").size() - 1);
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string name = rest.substr(0, rest.find('/'));
  // Invalid names and missing modules get the same 404 body.
  if (!valid_function_name(name)) {
    return http::Response::json(
        404, R"({"code":"NOT_FOUND","message":"Requested function was not found"})");
  }
  auto entry = find_entry(name);
  if (!entry) {
    return http::Response::json(
        404, R"({"code":"NOT_FOUND","message":"Requested function was not found"})");
  }
  auto w = worker(name, *entry);
  if (!w) return relay_error(503, "BOOT_ERROR", "Function failed to start (please check logs)");

  bhttp::request<bhttp::string_body> out;
  out.version(11);
  out.method_string(req.method);
  out.target("/" + rest + (req.query.empty() ? "" : "?" + req.query));
  for (const auto& [k, v] : req.headers) {
    if (k == "host" || k == "connection" || k == "content-length" || k == "transfer-encoding") {
      continue;
    }
    out.set(k, v);
  }
  out.set(bhttp::field::host, "127.0.0.1");
  out.keep_alive(false);
  out.body() = req.body;
  out.prepare_payload();
  std::ostringstream wire;
  wire << out;
  // The caller sends these bytes to the returned port.
  return RelayPlan{w->port, std::move(wire).str()};
}

}  // namespace localbase::functions
