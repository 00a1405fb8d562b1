/*
 * Exposes system-wide keyboard shortcuts to the page through one X11Hotkeys instance opened at
 * setup. Each command goes through run, which first checks that the display was reachable, then
 * reads the arguments with Args and answers through call.reply. Registering opens the page's
 * stream channel and gives each shortcut a handler that sends press and release events there. The
 * instance is dropped at exit, which releases all of its grabs.
 */
#include "global_shortcut_plugin.hpp"

#include <shell/app.hpp>

#include "plugin_support.hpp"
#include "x11_hotkeys.hpp"

namespace quorvin::plugins {

namespace {

using global_shortcut::KeyState;
using shell::CommandResult;
using shell::Json;

class GlobalShortcutPlugin : public shell::Plugin {
 public:
  [[nodiscard]] std::string name() const override { return "global-shortcut"; }

  // Setup never fails. If the display cannot be reached, keys_ stays null and open_error_ is kept,
  // so each later command answers with that reason.
  std::optional<std::string> setup(shell::AppHandle& /*app*/) override {
    // Without X11 (e.g. a pure Wayland session) the commands fail with the reason instead.
    keys_ = global_shortcut::X11Hotkeys::open(nullptr, open_error_);
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    call.reply(run(call));
  }

  void exit(shell::AppHandle& /*app*/) override { keys_.reset(); }

 private:
  // Takes one string as a one-item list, or an array of strings. A non-string item, any other
  // type, or an empty array gives nullopt, e.g. [] or 5.
  static std::optional<std::vector<std::string>> shortcut_list(Args& a, const std::string& cmd) {
    const auto v = a.value("shortcuts");
    if (!v) return std::nullopt;
    std::vector<std::string> out;
    if (v->is_string()) out.push_back(v->get<std::string>());
    if (v->is_array()) {
      for (const auto& s : *v) {
        if (!s.is_string()) return std::nullopt;
        out.push_back(s.get<std::string>());
      }
    }
    if (out.empty()) {
      (void)cmd;
      return std::nullopt;
    }
    return out;
  }

  CommandResult run(const shell::CommandCall& call) {
    const std::string& cmd = call.name();
    if (!keys_) return CommandResult::error(open_error_);
    Args a(call, cmd);
    if (cmd == "is_registered") {
      const auto s = a.string("shortcut");
      if (!a.ok()) return CommandResult::error(a.error());
      return CommandResult::ok(keys_->is_registered(*s));
    }
    if (cmd != "register" && cmd != "unregister") {
      return CommandResult::error("Command plugin:global-shortcut|" + cmd + " not found");
    }
    const auto list = shortcut_list(a, cmd);
    // If Args reports no error of its own, the value was present but had the wrong shape, so the
    // shape message is given.
    if (!list) {
      return CommandResult::error(
          a.ok() ? invalid_args("shortcuts", cmd, "a list of shortcut texts is expected")
                 : a.error());
    }
    // Stops at the first text that does not parse, so the shortcuts before it in the list stay
    // unregistered.
    if (cmd == "unregister") {
      for (const auto& s : *list) {
        if (std::string err = keys_->unregister_shortcut(s); !err.empty()) {
          return CommandResult::error(err);
        }
      }
      return CommandResult::ok(nullptr);
    }
    const auto handler = a.value("handler");
    if (!handler) return CommandResult::error(a.error());
    const auto id = parse_channel_id(*handler);
    if (!id) return CommandResult::error("invalid channel " + handler->dump());
    shell::StreamChannelPtr channel = call.open_channel(*id);
    if (!channel) return CommandResult::error("the page has gone");
    // Registration is all or nothing: on the first failure, the shortcuts already taken in this
    // call are released. For example, ["F8", "F8"] fails on the second item as already registered
    // and then releases the first.
    std::vector<std::string> done;
    for (const auto& s : *list) {
      // The handler holds the channel and its own text by value, so it outlives this call and
      // reports the text as the page wrote it.
      std::string err = keys_->register_shortcut(s, [channel, s](KeyState state) {
        channel->send(
            Json{{"shortcut", s}, {"state", state == KeyState::kPressed ? "Pressed" : "Released"}});
      });
      if (!err.empty()) {
        for (const auto& d : done) keys_->unregister_shortcut(d);
        return CommandResult::error(err);
      }
      done.push_back(s);
    }
    return CommandResult::ok(nullptr);
  }

  std::unique_ptr<global_shortcut::X11Hotkeys> keys_;
  std::string open_error_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_global_shortcut_plugin() {
  return std::make_unique<GlobalShortcutPlugin>();
}

}  // namespace quorvin::plugins
