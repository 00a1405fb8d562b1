/*
 * Handles the two self-test commands. selftest_echo answers its value argument; selftest_stream
 * reads a channel and two counts, replies at once and leaves a detached thread to send. Each known
 * name returns true, whether it answered a result or an argument error; any other name returns
 * false so the caller can try elsewhere.
 */
#include "app/test_commands.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/command_args.hpp"
#include "shell/fatal.hpp"

namespace quorvin::app {

namespace {

// Owns the channel: dropping it when done is what sends the end marker.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void stream(shell::StreamChannelPtr channel, std::uint32_t count, std::uint32_t bytes) {
  shell::set_current_thread_name("selftest-stream");
  const std::string pad(bytes, 'x');
  std::uint64_t sent = 0;
  for (;;) {
    // With a count, stops after exactly that many messages, so count 3 sends n = 0, 1, 2; count 0
    // ends only on a failed send.
    if (count != 0 && sent == count) return;
    if (!channel->send({{"n", sent}, {"pad", pad}})) {
      (void)std::fprintf(stderr, "selftest stream: send failed after %llu\n",
                         static_cast<unsigned long long>(sent));
      (void)std::fflush(stderr);
      return;
    }
    ++sent;
    // Only the unbounded stream paces itself, sending one message every 20 ms.
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool dispatch_test_command(const shell::CommandCall& call) {
  const commands::ArgReader args(call);
  if (call.name() == "selftest_echo") {
    const shell::Json* value = nullptr;
    if (auto error = args.read_value("value", value)) {
      call.reply(shell::CommandResult::error(*error));
    } else {
      call.reply(shell::CommandResult::ok(*value));
    }
    return true;
  }
  if (call.name() == "selftest_stream") {
    shell::StreamChannelPtr channel;
    std::uint32_t count = 0;
    std::uint32_t bytes = 0;
    // The first argument that fails decides the reply; the arguments after it are not read.
    if (auto error = args.read_channel("channel", channel)) {
      call.reply(shell::CommandResult::error(*error));
    } else if (auto e2 = args.read_u32("count", count)) {
      call.reply(shell::CommandResult::error(*e2));
    } else if (auto e3 = args.read_u32("bytes", bytes)) {
      call.reply(shell::CommandResult::error(*e3));
    } else {
      // The channel is moved into the thread, so it is dropped when stream returns.
      std::thread(stream, std::move(channel), count, bytes).detach();
      call.reply(shell::CommandResult::ok(nullptr));
    }
    return true;
  }
  return false;
}

}  // namespace quorvin::app
