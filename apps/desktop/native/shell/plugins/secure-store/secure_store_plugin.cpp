/*
 * Wraps the secure store as the "secure-store" plugin. setup creates the store, with the local
 * data folder bound to "$APPLOCALDATA" in its rules, and a worker. handle passes each command with
 * its JSON arguments to the worker, which calls the store and replies.
 */
#include "secure_store_plugin.hpp"

#include <shell/app.hpp>
#include <shell/worker.hpp>

#include "plugin_support.hpp"

namespace quorvin::plugins {

namespace {

class SecureStorePlugin : public shell::Plugin {
 public:
  SecureStorePlugin(secure_store::KeyFunction key, fs::ScopeRules rules)
      : key_(std::move(key)), rules_(std::move(rules)) {}
  [[nodiscard]] std::string name() const override { return "secure-store"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    store_ = std::make_unique<secure_store::SecureStore>(
        fs::FsScope(rules_, {{"$APPLOCALDATA", app.app_local_data_dir()}}), key_);
    worker_ = std::make_unique<shell::Worker>("secure-store");
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    const shell::Reply& reply = call.replier();
    const auto* body = std::get_if<shell::Json>(&call.body());
    // A body that is not JSON becomes an empty object, which the store refuses for lacking
    // snapshotPath.
    shell::Json args = body != nullptr ? *body : shell::Json::object();
    // Key derivation is slow by design: off the main thread.
    worker_->run(reply, [this, name = call.name(), args] { return store_->call(name, args); });
  }

  // Releases the worker at shutdown, while the store it calls still exists.
  void exit(shell::AppHandle& /*app*/) override { worker_.reset(); }

 private:
  secure_store::KeyFunction key_;
  fs::ScopeRules rules_;
  std::unique_ptr<secure_store::SecureStore> store_;
  std::unique_ptr<shell::Worker> worker_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_secure_store_plugin(secure_store::KeyFunction key_function,
                                                        fs::ScopeRules rules) {
  return std::make_unique<SecureStorePlugin>(std::move(key_function), std::move(rules));
}

}  // namespace quorvin::plugins
