#include "sql_plugin.hpp"

#include <shell/app.hpp>

#include "plugin_support.hpp"
#include "sql_databases.hpp"

namespace quorvin::plugins {

namespace {

using shell::CommandResult;
using shell::Json;

CommandResult to_result(const sql::SqlResult& r) {
  return r.ok() ? CommandResult::ok(r.value) : CommandResult::error(r.error);
}

class SqlPlugin : public shell::Plugin {
 public:
  [[nodiscard]] std::string name() const override { return "sql"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    databases_ = std::make_unique<sql::Databases>(app.app_local_data_dir());
    queue_ = std::make_unique<WorkQueue>();
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    const std::string& command = call.name();
    const shell::Reply& reply = call.replier();
    Args args(call, command);
    if (command == "close") {
      std::optional<std::string> db = args.optional_string("db");
      if (!args.ok()) return reply(CommandResult::error(args.error()));
      queue_->post([this, reply, db] { reply(to_result(databases_->close(db))); });
      return;
    }
    const auto db = args.string("db");
    if (!args.ok()) return reply(CommandResult::error(args.error()));
    if (command == "load") {
      queue_->post([this, reply, db = *db] { reply(to_result(databases_->load(db))); });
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
      conn->execute(*query, values, done);
    } else {
      conn->select(*query, values, done);
    }
  }

  void exit(shell::AppHandle& /*app*/) override {
    queue_.reset();
    if (databases_) databases_->close_all();
  }

 private:
  std::unique_ptr<sql::Databases> databases_;
  std::unique_ptr<WorkQueue> queue_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_sql_plugin() { return std::make_unique<SqlPlugin>(); }

}  // namespace quorvin::plugins
