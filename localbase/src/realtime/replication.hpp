#pragma once

// Logical replication over libpq's streaming protocol: a connection in replication mode, a
// logical slot streamed with START_REPLICATION, and the standby status updates that tell the
// server which positions it may forget. The wire pieces are pure functions; a stream object is
// used by one thread at a time.

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace localbase::realtime {

// A WAL position.
using Lsn = std::uint64_t;

// "16/B374D848" and back; nullopt for anything that is not that form.
std::string lsn_text(Lsn lsn);
std::optional<Lsn> parse_lsn(std::string_view text);

// One message of the replication copy stream.
struct StreamMessage {
  enum class Kind { kData, kKeepalive };
  Kind kind = Kind::kData;
  // Data: where the decoded message belongs (for a commit, the end of the commit record).
  Lsn wal_start = 0;
  // The server's end of WAL when it sent this.
  Lsn wal_end = 0;
  // Keepalive: the server wants a status update now.
  bool reply_requested = false;
  // Data: the output plugin's text (valid until the stream reads again).
  std::string_view data;
};

// Decodes an XLogData ('w') or primary keepalive ('k') message; nullopt for anything else.
std::optional<StreamMessage> parse_stream_message(std::string_view bytes);

// A standby status update ('r'): everything up to `flushed` is processed and may be forgotten.
// `now_us` is microseconds since the Unix epoch.
std::string status_update(Lsn received, Lsn flushed, std::int64_t now_us, bool reply_requested);

// Microseconds since the Unix epoch (the wall clock status updates carry).
std::int64_t wall_clock_us();

struct ReplicationError {
  std::string message;
};

class ReplicationStream {
 public:
  using Options = std::vector<std::pair<std::string, std::string>>;

  // Connects in replication mode to the database `conninfo` names (a URL or key=value text).
  // Throws ReplicationError when the server cannot be reached.
  explicit ReplicationStream(const std::string& conninfo);
  ~ReplicationStream();
  ReplicationStream(const ReplicationStream&) = delete;
  ReplicationStream& operator=(const ReplicationStream&) = delete;

  // Creates a logical slot (kept across server restarts unless `temporary`). Slot names are
  // lower-case letters, digits and underscores. Throws ReplicationError.
  void create_slot(const std::string& slot, const std::string& plugin, bool temporary);
  // True when the slot exists. Throws ReplicationError.
  bool slot_exists(const std::string& slot);
  // Starts streaming the slot from where it was last confirmed. Throws ReplicationError.
  void start(const std::string& slot, const Options& options);

  enum class Next { kMessage, kTimeout, kWoken, kClosed };
  // Waits up to `timeout` for the next message, or until `wake_fd` (when >= 0) is readable.
  // kClosed: the connection failed or the server ended the stream (see error()).
  Next next(StreamMessage& out, std::chrono::milliseconds timeout, int wake_fd);

  // Sends a status update; false when the connection failed.
  bool confirm(Lsn received, Lsn flushed, bool reply_requested);

  // Ends the stream and drops the slot it streamed, waiting at most `wait`; false when that did
  // not happen (the slot stays for whoever starts next to clear).
  bool end_and_drop(const std::string& slot, std::chrono::milliseconds wait);

  [[nodiscard]] std::string error() const;

 private:
  void command(const std::string& sql);

  PGconn* conn_ = nullptr;
  char* buffer_ = nullptr;  // the last message read, owned by libpq
};

}  // namespace localbase::realtime
