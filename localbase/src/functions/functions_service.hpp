#pragma once

// /functions/v1/NAME: runs the project's edge function NAME (NAME/index.ts in a functions
// folder) under deno, one worker process per function started on first use and kept, and
// relays the request to it over loopback, as the hosted platform's gateway does. The relay
// itself runs on the caller's network loop (relay.hpp); this service finds and starts workers.

#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/service_context.hpp"
#include "functions/relay.hpp"
#include "http/message.hpp"

namespace localbase::functions {

// Function names are what a folder may be called: letters, digits, '-' and '_'.
bool valid_function_name(const std::string& name);

class FunctionsService {
 public:
  explicit FunctionsService(ServiceContext ctx);
  ~FunctionsService();
  FunctionsService(const FunctionsService&) = delete;
  FunctionsService& operator=(const FunctionsService&) = delete;

  // The answer to a call that goes no further (no such function, a worker that does not
  // start), or the plan of its relay. May start the function's worker and wait for it to
  // listen, so worker threads only; concurrently.
  std::variant<http::Response, RelayPlan> prepare(const http::Request& req);
  // Bounds the relays in flight.
  CallGate& gate() { return gate_; }
  // Stops every worker, a booting one included: SIGTERM, then SIGKILL to what is still there
  // after a moment. Later requests start none. Any thread.
  void stop_all();

 private:
  struct Worker {
    pid_t pid = -1;
    int port = 0;
  };
  // The running worker of a function, started when needed; nullopt when it cannot start.
  std::optional<Worker> worker(const std::string& name, const std::string& entry);
  std::optional<std::string> find_entry(const std::string& name) const;
  std::string runner_path();

  ServiceContext ctx_;
  std::mutex mu_;
  std::atomic<bool> stopping_{false};
  std::map<std::string, Worker> workers_;
  std::string runner_;
  CallGate gate_;
};

}  // namespace localbase::functions
