#pragma once

// Small helpers the plugin modules share: reading a call's arguments with the shell's error
// wording, and a worker thread for blocking work (disk, network, D-Bus) off the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shell/call.hpp>
#include <string>
#include <thread>

namespace quorvin::plugins {

// "invalid args `<arg>` for command `<command>`: <why>"
std::string invalid_args(const std::string& arg, const std::string& command,
                         const std::string& why);

// Reads the call's JSON object of arguments. Every getter gives nothing and records the first
// error when the argument is missing or of the wrong type.
class Args {
 public:
  Args(const shell::CommandCall& call, std::string command);

  std::optional<std::string> string(const std::string& key);
  std::optional<std::string> optional_string(const std::string& key);
  bool flag(const std::string& key, const std::string& inside = {}, bool fallback = false);
  std::optional<shell::Json> value(const std::string& key);
  // Bytes given as base64 text or as an array of numbers; a raw call body counts as "data".
  std::optional<shell::Bytes> bytes(const std::string& key);

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const shell::Json& json() const { return json_; }

 private:
  void fail(const std::string& key, const std::string& why);
  const shell::CommandCall& call_;
  std::string command_;
  shell::Json json_;
  std::string error_;
};

// The channel argument as the page passes it: "__CHANNEL__:<id>", or the bare id.
std::optional<std::uint32_t> parse_channel_id(const shell::Json& value);

// One worker thread running posted tasks in order. The destructor runs what is queued and
// joins. post: any thread.
class WorkQueue {
 public:
  WorkQueue();
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  void post(std::function<void()> task);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvin::plugins
