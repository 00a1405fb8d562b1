#pragma once

// One command call from the page, as the invoke handler and the plugins receive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "shell/channel.hpp"
#include "shell/command.hpp"

namespace shell {

// The call's body: a JSON value (normally an object keyed by argument name) or raw bytes.
using CallBody = std::variant<Json, Bytes>;

// The one-shot answer of a call. Copyable; every copy answers the same call, the first answer
// wins and later ones are ignored. Any thread, at any time, also after the handler returned.
class Reply {
 public:
  using Sink = std::function<void(CommandResult)>;
  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

  void operator()(CommandResult result) const {
    if (!state_) return;
    Sink sink;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->answered) return;
      state_->answered = true;
      sink = std::move(state_->sink);
    }
    if (sink) sink(std::move(result));
  }

  // Any thread. True once an answer was given.
  [[nodiscard]] bool answered() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->answered;
  }

 private:
  struct State {
    std::mutex mutex;
    Sink sink;
    bool answered = false;
  };
  std::shared_ptr<State> state_;
};

// Opens a channel to the calling page for a callback id the page created. Any thread.
using ChannelOpener = std::function<StreamChannelPtr(std::uint32_t callback_id)>;

class CommandCall {
 public:
  CommandCall(std::string name, CallBody body, std::string window_label, Reply reply,
              ChannelOpener open_channel, std::uint64_t document = 0)
      : name_(std::move(name)),
        body_(std::move(body)),
        window_label_(std::move(window_label)),
        reply_(std::move(reply)),
        open_channel_(std::move(open_channel)),
        document_(document) {}

  // The command name; for a plugin, the part after "plugin:<name>|".
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const CallBody& body() const { return body_; }
  [[nodiscard]] bool is_raw() const { return std::holds_alternative<Bytes>(body_); }
  // Label of the window whose page made the call.
  [[nodiscard]] const std::string& window_label() const { return window_label_; }
  // Which document of that window made it: every load of the window's page is a new one, numbered
  // upwards (0 when the caller is no page). What a call leaves open belongs to its document.
  [[nodiscard]] std::uint64_t document() const { return document_; }

  // Answers the call (once; any thread).
  void reply(CommandResult result) const { reply_(std::move(result)); }
  // A copy of the reply handle, for answering later from elsewhere.
  [[nodiscard]] const Reply& replier() const { return reply_; }
  // A channel to the calling page; null when the page has gone.
  [[nodiscard]] StreamChannelPtr open_channel(std::uint32_t callback_id) const {
    return open_channel_ ? open_channel_(callback_id) : nullptr;
  }

 private:
  std::string name_;
  CallBody body_;
  std::string window_label_;
  Reply reply_;
  ChannelOpener open_channel_;
  std::uint64_t document_ = 0;
};

// The program's handler of every call whose name does not begin "plugin:". Main thread. Gives
// true when it took the call (it answers now or later); false leaves the call unanswered and
// the shell rejects it with "Command {name} not found".
using InvokeHandler = std::function<bool(const CommandCall& call)>;

}  // namespace shell
