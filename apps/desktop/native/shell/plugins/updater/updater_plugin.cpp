/*
 * Builds an Updater from the "updater" object of the app config and runs its network calls on a
 * worker named "updater", handing each offered update to the page under a numeric resource id.
 * check stores the offered UpdateInfo in pending_ under a new rid, and download_and_install only
 * looks that rid up, so the page can install only what an earlier check returned, never a manifest
 * it supplies itself. Download events go to a page channel. On success the reply is sent first and
 * then, if restart is on, the new executable is spawned and exit is requested. mutex_ guards
 * pending_ and next_rid_ between handle and the check running on the worker.
 */
#include "updater_plugin.hpp"

#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <shell/app.hpp>
#include <shell/worker.hpp>

#include "plugin_support.hpp"
#include "updater.hpp"

// The current environment, passed unchanged to the program spawned by restart.
extern char** environ;  // NOLINT: POSIX

namespace quorvin::plugins {

namespace {

using shell::CommandResult;
using shell::Json;

class UpdaterPlugin : public shell::Plugin {
 public:
  [[nodiscard]] std::string name() const override { return "updater"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    const Json cfg = app.context().config.plugins.value("updater", Json::object());
    updater::UpdaterSettings s;
    // Endpoints that are not strings are skipped. A missing pubkey or caFile becomes an empty
    // string.
    for (const auto& e : cfg.value("endpoints", Json::array())) {
      if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
    }
    s.pubkey = cfg.value("pubkey", std::string());
    s.current_version = app.context().config.version;
    s.https.ca_file = cfg.value("caFile", std::string());
    std::error_code ec;
    // On failure ec is set and self is an empty path, which becomes the install target unless
    // installTarget is configured.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // installTarget is used only when it is a string. Any other type falls back to the running
    // executable.
    s.install_target = cfg.contains("installTarget") && cfg["installTarget"].is_string()
                           ? std::filesystem::path(cfg["installTarget"].get<std::string>())
                           : self;
    restart_ = cfg.value("restart", true);
    updater_ = std::make_unique<updater::Updater>(std::move(s));
    worker_ = std::make_unique<shell::Worker>("updater");
    return std::nullopt;
  }

  void handle(shell::AppHandle& app, const shell::CommandCall& call) override {
    const shell::Reply& reply = call.replier();
    const std::string& cmd = call.name();
    if (cmd == "check") {
      // The check blocks on the network, so it runs on the worker and answers through reply from
      // there.
      worker_->run(reply, [this] { return check(); });
      return;
    }
    if (cmd != "download_and_install" && cmd != "download" && cmd != "install") {
      return reply(CommandResult::error("Command plugin:updater|" + cmd + " not found"));
    }
    // download and install alone are refused, so nothing gets installed without going through the
    // checked download in the same call.
    if (cmd != "download_and_install") {
      return reply(
          CommandResult::error("use download_and_install: an update is installed only "
                               "together with its checked download"));
    }
    Args a(call, cmd);
    const auto rid = a.value("rid");
    const auto on_event = a.value("onEvent");
    if (!a.ok()) return reply(CommandResult::error(a.error()));
    const auto channel_id = parse_channel_id(*on_event);
    if (!channel_id) return reply(CommandResult::error("invalid channel " + on_event->dump()));
    const auto id = parse_resource_id(*rid);
    if (!id) return reply(CommandResult::error(invalid_resource_id("rid", cmd)));
    // The entry is copied out under the lock and left in pending_, so the worker works on its own
    // copy and the same rid can be sent again.
    std::optional<updater::UpdateInfo> update;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = pending_.find(*id); it != pending_.end()) update = it->second;
    }
    if (!update) return reply(CommandResult::error("no update with that resource id"));
    shell::StreamChannelPtr channel = call.open_channel(*channel_id);
    shell::AppHandle* handle = &app;
    // The lambda holds copies of the update, reply and channel. handle points at the app, which
    // restart needs after the reply.
    const bool queued = worker_->post([this, reply, channel, update, handle] {
      const CommandResult result = shell::run_guarded([&] {
        const std::string err = updater_->download_and_install(*update, [&](const Json& e) {
          if (channel) channel->send(e);
        });
        return err.empty() ? CommandResult::ok(nullptr) : CommandResult::error(err);
      });
      // The reply goes out before restart, so the page gets its answer before the exit is
      // requested.
      const bool installed = !result.is_error();
      reply(result);
      if (installed && restart_) restart(*handle);
    });
    // If post refuses the job, the lambda never runs and this is the only reply.
    if (!queued) reply(CommandResult::error("the updater is busy or closing"));
  }

  void exit(shell::AppHandle& /*app*/) override { worker_.reset(); }

 private:
  // A check with nothing newer replies null and stores nothing. Each offer takes the next rid: the
  // first gets 1, the second 2.
  CommandResult check() {
    const auto r = updater_->check();
    if (!r.ok()) return CommandResult::error(r.error);
    if (!r.update) return CommandResult::ok(nullptr);
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_rid_++;
    pending_[rid] = *r.update;
    return CommandResult::ok(Json{{"rid", rid},
                                  {"currentVersion", r.update->current_version},
                                  {"version", r.update->version},
                                  {"date", r.update->date},
                                  {"body", r.update->body},
                                  {"rawJson", r.update->raw_json}});
  }

  // The new program starts beside the old one, which then ends normally (saving its state).
  void restart(shell::AppHandle& app) const {
    // The target starts with only its own path as argv[0] and this process's environment. Exit is
    // requested only if the spawn succeeded, so a failed spawn leaves the old program running.
    const std::string target = updater_->settings().install_target.string();
    char* argv[] = {const_cast<char*>(target.c_str()), nullptr};  // NOLINT: posix_spawn's type
    pid_t pid = 0;
    if (posix_spawn(&pid, target.c_str(), nullptr, nullptr, argv, environ) == 0) {
      app.request_exit(0);
    }
  }

  std::unique_ptr<updater::Updater> updater_;
  std::unique_ptr<shell::Worker> worker_;
  bool restart_ = true;
  std::mutex mutex_;
  // Offered updates by rid, filled by check and read by download_and_install.
  std::map<std::uint32_t, updater::UpdateInfo> pending_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace quorvin::plugins
