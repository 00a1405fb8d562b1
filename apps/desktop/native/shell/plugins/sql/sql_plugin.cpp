#include "sql_plugin.hpp"

#include <shell/app.hpp>
#include <shell/worker.hpp>
#include <thread>

#include "plugin_support.hpp"
#include "sql_databases.hpp"

namespace quorvin::plugins {

namespace {

using shell::CommandResult;
using shell::Json;

CommandResult to_result(const sql::SqlResult& r) {
  return r.ok() ? CommandResult::ok(r.value) : CommandResult::error(r.error);
}

constexpr std::uint64_t kLongestLimitMs = 24ull * 60 * 60 * 1000;

// Loads and closes waiting for the plugin's thread: a few hundred, none for longer than a minute.
constexpr shell::WorkerLimits kWorkerLimits{256, 0, std::chrono::minutes(1)};

// The optional "timeoutMs": a statement running longer is stopped (0 or absent: no limit of its
// own). Nothing, with the error in args, for anything but a whole number up to a day.
std::optional<sql::Milliseconds> time_limit(const Args& args) {
  const Json& body = args.json();
  const auto it = body.find("timeoutMs");
  if (it == body.end() || it->is_null()) return sql::Milliseconds(0);
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > kLongestLimitMs) {
    return std::nullopt;
  }
  return sql::Milliseconds(static_cast<sql::Milliseconds::rep>(it->get<std::uint64_t>()));
}

std::string bad_limit(const std::string& command) {
  return invalid_args(
      "timeoutMs", command,
      "a time limit in milliseconds from 0 to " + std::to_string(kLongestLimitMs) + " is expected");
}

class SqlPlugin : public shell::Plugin {
 public:
  explicit SqlPlugin(fs::ScopeRules rules) : rules_(std::move(rules)) {}
  [[nodiscard]] std::string name() const override { return "sql"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    databases_ = std::make_unique<sql::Databases>(
        app.app_local_data_dir(),
        fs::FsScope(rules_, {{"$APPLOCALDATA", app.app_local_data_dir()}}));
    worker_ = std::make_unique<shell::Worker>("sql-plugin", kWorkerLimits);
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    const std::string& command = call.name();
    const shell::Reply& reply = call.replier();
    Args args(call, command);
    if (command == "close") {
      std::optional<std::string> db = args.optional_string("db");
      if (!args.ok()) return reply(CommandResult::error(args.error()));
      worker_->run(reply, [this, db] { return to_result(databases_->close(db)); });
      return;
    }
    const auto db = args.string("db");
    if (!args.ok()) return reply(CommandResult::error(args.error()));
    const auto limit = time_limit(args);
    if (!limit) return reply(CommandResult::error(bad_limit(command)));
    if (command == "load") {
      sql::Loader loader{call.window_label(), call.document()};
      worker_->run(reply, [this, db = *db, limit = *limit, loader] {
        return to_result(databases_->load(db, limit, loader));
      });
      return;
    }
    if (command != "execute" && command != "select") {
      return reply(CommandResult::error("Command plugin:sql|" + command + " not found"));
    }
    const auto query = args.string("query");
    const Json values = args.json().value("values", Json::array());
    if (!args.ok()) return reply(CommandResult::error(args.error()));
    std::string error;
    const auto conn = databases_->find(*db, error);
    if (!conn) return reply(CommandResult::error(error));
    auto done = [reply](const sql::SqlResult& r) { reply(to_result(r)); };
    if (command == "execute") {
      conn->execute(*query, values, done, *limit);
    } else {
      conn->select(*query, values, done, *limit);
    }
  }

  // The page's databases close with it; their workers are joined off the window's thread.
  void page_gone(shell::AppHandle& /*app*/, const std::string& window_label,
                 std::uint64_t document) override {
    if (!databases_) return;
    auto closing = databases_->page_gone(window_label, document);
    if (closing.empty()) return;
    auto close = [closing = std::move(closing)] {
      for (const auto& conn : closing) conn->close(sql::Databases::kCloseWait);
    };
    if (!worker_->post(close)) std::thread(close).detach();
  }

  // Never waits long: what still runs is stopped, and a statement deaf to that is left behind.
  void exit(shell::AppHandle& /*app*/) override {
    worker_.reset();
    if (databases_) databases_->close_all(kExitWait);
  }

 private:
  static constexpr sql::Milliseconds kExitWait{500};

  fs::ScopeRules rules_;
  std::unique_ptr<sql::Databases> databases_;
  std::unique_ptr<shell::Worker> worker_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_sql_plugin(fs::ScopeRules rules) {
  return std::make_unique<SqlPlugin>(std::move(rules));
}

}  // namespace quorvin::plugins
