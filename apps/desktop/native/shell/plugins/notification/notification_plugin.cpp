/*
 * Exposes desktop notifications to the page as the "notification" plugin. setup builds a notifier,
 * an icon source and a worker. handle first spends rate tokens, then gives a copy of the command
 * and its arguments to the worker, where run dispatches and replies. Every notification goes
 * through show, which requires a title, resolves the icon and cuts title and body to byte limits
 * before the notifier sends them. Permission answers all come from whether the notifier finds a
 * service, and mobile-only commands answer empty. setup must run before handle, since handle and
 * run use what it creates without checking.
 */
#include "notification_plugin.hpp"

#include <algorithm>
#include <shell/app.hpp>
#include <shell/worker.hpp>

#include "desktop_notifier.hpp"
#include "notification_content.hpp"
#include "notification_page_script.hpp"
#include "plugin_support.hpp"

namespace quorvin::plugins {

namespace {

using shell::CommandResult;
using shell::Json;

// Each call may wait on the desktop's notification service for seconds: few wait, and none long.
constexpr shell::WorkerLimits kWorkerLimits{64, 0, std::chrono::seconds(30)};

class NotificationPlugin : public shell::Plugin {
 public:
  explicit NotificationPlugin(fs::ScopeRules rules) : rules_(std::move(rules)) {}
  [[nodiscard]] std::string name() const override { return "notification"; }
  [[nodiscard]] std::optional<std::string> page_init_script() const override {
    return std::string(kNotificationPageScript);
  }

  std::optional<std::string> setup(shell::AppHandle& app) override {
    // The product name is what the notification service shows as the sending application.
    notifier_ = std::make_unique<notification::DesktopNotifier>(app.context().config.product_name);
    // Icons may come from the bundled assets or from paths the rules allow under the local data
    // folder; asset icons are copied into "notification-icons" there, so the service can load them
    // by file URL.
    icons_ = std::make_unique<notification::IconSource>(
        app.context().assets, fs::FsScope(rules_, {{"$APPLOCALDATA", app.app_local_data_dir()}}),
        app.app_local_data_dir() / "notification-icons");
    worker_ = std::make_unique<shell::Worker>("notification", kWorkerLimits);
    return std::nullopt;
  }

  void handle(shell::AppHandle& /*app*/, const shell::CommandCall& call) override {
    const std::string& command = call.name();
    const shell::Reply& reply = call.replier();
    Args args(call, command);
    Json options = args.json().value("options", Json::object());
    // Refused here, before anything waits: a flood of notifications never reaches the desktop
    // nor fills the queue.
    if (command == "notify" || command == "show" || command == "batch") {
      // A batch spends one token per entry and at least one, so an empty or malformed list still
      // costs a token; e.g. a batch of 3 with 2 tokens left spends both and is refused at the
      // third.
      const std::size_t count =
          command != "batch" ? 1 : std::max<std::size_t>(1, count_of(args.json()));
      for (std::size_t i = 0; i < count; ++i) {
        if (!rate_.take()) {
          return reply(CommandResult::error(
              "too many notifications in a short time; this one was not shown"));
        }
      }
    }
    // The lambda holds its own copies of command, options and body, so it does not depend on the
    // call object when the worker runs it.
    worker_->run(reply, [this, command, options, body = args.json()] {
      return run(command, options, body);
    });
  }

  // Releases the worker at shutdown, while the notifier and icon source it uses still exist.
  void exit(shell::AppHandle& /*app*/) override { worker_.reset(); }

 private:
  // There is no prompt: the state is "granted" exactly when the notifier finds a notification
  // service.
  [[nodiscard]] std::string state() const { return notifier_->available() ? "granted" : "denied"; }

  CommandResult show(const Json& options) const {
    if (!options.is_object() || !options.contains("title") || !options["title"].is_string()) {
      return CommandResult::error(
          "invalid args `options` for command `notify`: a title is expected");
    }
    // Missing or non-string fields read as empty, so a notification without a body gets an empty
    // body.
    const auto text = [&options](const char* key) {
      return options.contains(key) && options[key].is_string() ? options[key].get<std::string>()
                                                               : std::string();
    };
    // An icon from elsewhere is left out; the notification still shows, with the default icon.
    std::string refused;
    // resolve gives an empty string when it refuses an icon, which leaves the choice to the
    // service's default icon.
    const std::string icon = icons_->resolve(text("icon"), refused);
    // Text is cut at a character boundary and ends in an ellipsis, so the title stays within
    // kMaxTitleBytes and the body within kMaxBodyBytes.
    const auto r = notifier_->notify(
        notification::bounded_text(text("title"), notification::kMaxTitleBytes),
        notification::bounded_text(text("body"), notification::kMaxBodyBytes), icon);
    if (!r.ok()) return CommandResult::error(r.error);
    // The page gets the notifier's id, which cancel later takes to close it.
    return CommandResult::ok(r.id);
  }

  CommandResult run(const std::string& command, const Json& options, const Json& body) const {
    if (command == "is_permission_granted") return CommandResult::ok(notifier_->available());
    // request_permission asks nothing; it reports the same state as permission_state.
    if (command == "request_permission" || command == "permission_state") {
      return CommandResult::ok(state());
    }
    if (command == "check_permissions") return CommandResult::ok(Json{{"display", state()}});
    if (command == "notify" || command == "show") return show(options);
    if (command == "batch") {
      // The list is read from the whole argument object, beside options rather than inside it.
      const Json list = body.value("notifications", Json::array());
      if (!list.is_array()) {
        return CommandResult::error(
            invalid_args("notifications", command, "a list of notifications is expected"));
      }
      for (const auto& n : list) {
        // The first invalid entry ends the batch with its error; entries before it have already
        // been shown.
        if (CommandResult r = show(n); r.is_error()) return r;
      }
      return CommandResult::ok(nullptr);
    }
    if (command == "cancel" || command == "remove_active") {
      const Json ids = body.value("notifications", Json::array());
      if (!ids.is_array()) {
        return CommandResult::error(
            invalid_args("notifications", command, "a list of notification ids is expected"));
      }
      // Every id is checked before any is closed, so one bad id leaves all of them open.
      for (const auto& id : ids) {
        if (!parse_resource_id(id)) {
          return CommandResult::error(invalid_resource_id("notifications", command));
        }
      }
      // Reached only after parse_resource_id has accepted every id in the list.
      for (const auto& id : ids) notifier_->close(id.get<std::uint32_t>());
      return CommandResult::ok(nullptr);
    }
    // Android and iOS notions: channels, pending lists, action types and listeners have no
    // counterpart on this desktop; they answer empty.
    if (command == "get_active" || command == "get_pending" || command == "list_channels") {
      return CommandResult::ok(Json::array());
    }
    if (command == "create_channel" || command == "delete_channel" ||
        command == "register_action_types" || command == "register_listener") {
      return CommandResult::ok(nullptr);
    }
    // Unknown commands get the not-found message with the full "plugin:notification|" name.
    return CommandResult::error("Command plugin:notification|" + command + " not found");
  }

  // Gives 0 when "notifications" is missing or not an array; handle turns that into a single
  // token.
  static std::size_t count_of(const Json& body) {
    const auto it = body.find("notifications");
    return it != body.end() && it->is_array() ? it->size() : 0;
  }

  fs::ScopeRules rules_;
  // Read and changed only in handle, before any work is given to the worker.
  notification::NotificationRate rate_;
  std::unique_ptr<notification::DesktopNotifier> notifier_;
  std::unique_ptr<notification::IconSource> icons_;
  std::unique_ptr<shell::Worker> worker_;
};

}  // namespace

// The rules are moved into the plugin and only bound to the data folder in setup, once it is
// known.
std::unique_ptr<shell::Plugin> make_notification_plugin(fs::ScopeRules rules) {
  return std::make_unique<NotificationPlugin>(std::move(rules));
}

}  // namespace quorvin::plugins
