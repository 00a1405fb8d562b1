/*
 * Exposes Autostart as the "autostart" plugin. setup builds the single Autostart from the user's
 * autostart folder, the product name and the running program's path. handle then sends the three
 * command names to it and answers each call at once.
 */
#include "autostart_plugin.hpp"

#include <shell/app.hpp>

#include "autostart.hpp"

namespace quorvin::plugins {

namespace {

class AutostartPlugin : public shell::Plugin {
 public:
  [[nodiscard]] std::string name() const override { return "autostart"; }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    std::error_code ec;
    // The program's own path, from the Linux /proc link.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    autostart_ = std::make_unique<autostart::Autostart>(autostart::default_autostart_folder(),
                                                        app.context().config.product_name, exe);
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    const std::string& cmd = call.name();
    // autostart_ is set only by setup, which must run before any call.
    if (cmd == "is_enabled") return call.reply(autostart_->is_enabled());
    if (cmd == "enable") return call.reply(autostart_->enable());
    if (cmd == "disable") return call.reply(autostart_->disable());
    // Any other command name answers an error naming it.
    call.reply(shell::CommandResult::error("Command plugin:autostart|" + cmd + " not found"));
  }

 private:
  std::unique_ptr<autostart::Autostart> autostart_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_autostart_plugin() {
  return std::make_unique<AutostartPlugin>();
}

}  // namespace quorvin::plugins
