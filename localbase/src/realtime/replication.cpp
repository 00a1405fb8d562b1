/*
 * Speaks PostgreSQL's logical replication protocol over libpq. A ReplicationStream connects in
 * replication mode and can check, create and drop slots and start streaming with
 * START_REPLICATION. After that, next yields the server's data and keepalive messages, and confirm
 * reports progress back with status updates. The free functions do the byte work: big-endian
 * integers, LSN text, and parsing and building the copy-data messages. next, confirm and
 * end_and_drop work on the copy stream that start opens.
 */
#include "realtime/replication.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdio>

namespace localbase::realtime {

namespace {

// Status updates count time from 2000-01-01, PostgreSQL's epoch.
constexpr std::int64_t kPostgresEpochUs = 946684800LL * 1000000LL;

// Big-endian. The caller must ensure eight bytes exist from `at`, as parse_stream_message does
// with its size checks.
std::uint64_t read_u64(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

void write_u64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((v >> shift) & 0xffU));
  }
}

// Allows only lowercase letters, digits and underscores, at most 63 characters, which lets slot
// and plugin names go into replication commands unquoted.
bool valid_slot_name(const std::string& s) {
  return !s.empty() && s.size() <= 63 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Doubles each quote character inside. Example: quoted("it's", '\'') gives 'it''s'.
std::string quoted(const std::string& s, char quote) {
  std::string out(1, quote);
  for (char c : s) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string lsn_text(Lsn lsn) {
  char buf[32];
  (void)std::snprintf(buf, sizeof buf, "%X/%X", static_cast<unsigned>(lsn >> 32U),
                      static_cast<unsigned>(lsn & 0xffffffffU));
  return buf;
}

std::optional<Lsn> parse_lsn(std::string_view text) {
  auto slash = text.find('/');
  // Both halves must be non-empty.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) {
    return std::nullopt;
  }
  auto hex = [](std::string_view part) -> std::optional<std::uint64_t> {
    // More than eight digits would not fit the 32-bit half.
    if (part.size() > 8) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : part) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                       : -1;
      if (d < 0) return std::nullopt;
      v = (v << 4U) | static_cast<unsigned>(d);
    }
    return v;
  };
  auto hi = hex(text.substr(0, slash));
  auto lo = hex(text.substr(slash + 1));
  if (!hi || !lo) return std::nullopt;
  return (*hi << 32U) | *lo;
}

std::optional<StreamMessage> parse_stream_message(std::string_view b) {
  if (b.empty()) return std::nullopt;
  StreamMessage m;
  // A 'w' message is one kind byte and three 8-byte fields. The third field, at offset 17, is not
  // read, and the data starts at 25. data is a view into b, not a copy.
  if (b[0] == 'w' && b.size() >= 25) {
    m.kind = StreamMessage::Kind::kData;
    m.wal_start = read_u64(b, 1);
    m.wal_end = read_u64(b, 9);
    m.data = b.substr(25);
    return m;
  }
  // A 'k' message is the kind byte, wal_end, eight bytes that are not read, and the reply flag at
  // offset 17.
  if (b[0] == 'k' && b.size() >= 18) {
    m.kind = StreamMessage::Kind::kKeepalive;
    m.wal_end = read_u64(b, 1);
    m.reply_requested = b[17] != 0;
    return m;
  }
  return std::nullopt;
}

std::string status_update(Lsn received, Lsn flushed, std::int64_t now_us, bool reply_requested) {
  std::string out(1, 'r');
  write_u64(out, received);
  write_u64(out, flushed);
  write_u64(out, flushed);  // applied: nothing is applied later than it is processed
  // Example: a now_us of 946684801000000 is sent as 1000000, one second past the epoch.
  write_u64(out, static_cast<std::uint64_t>(now_us - kPostgresEpochUs));
  out.push_back(reply_requested ? 1 : 0);
  return out;
}

std::int64_t wall_clock_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ReplicationStream::ReplicationStream(const std::string& conninfo) {
  const char* keys[] = {"dbname", "replication", nullptr};
  const char* values[] = {conninfo.c_str(), "database", nullptr};
  // With expand_dbname set, libpq reads the dbname value as a full connection string, so a URL
  // works here. The replication keyword makes this a logical replication session on that database.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string why = PQerrorMessage(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    // The connection is freed before throwing, because the destructor does not run for a
    // constructor that throws.
    throw ReplicationError{why};
  }
}

ReplicationStream::~ReplicationStream() {
  if (buffer_ != nullptr) PQfreemem(buffer_);
  if (conn_ != nullptr) PQfinish(conn_);
}

std::string ReplicationStream::error() const {
  return conn_ != nullptr ? PQerrorMessage(conn_) : "not connected";
}

void ReplicationStream::command(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  // The error text is copied before PQclear frees the result that owns it.
  std::string why = PQresultErrorMessage(r);
  PQclear(r);
  // Replication commands such as CREATE_REPLICATION_SLOT return a row, so TUPLES_OK counts as
  // success too.
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw ReplicationError{why};
}

void ReplicationStream::create_slot(const std::string& slot, const std::string& plugin,
                                    bool temporary) {
  if (!valid_slot_name(slot) || !valid_slot_name(plugin)) {
    throw ReplicationError{"invalid slot or plugin name"};
  }
  // SNAPSHOT 'nothing' creates the slot without exporting or using a snapshot. The server drops a
  // TEMPORARY slot when this session ends.
  command("CREATE_REPLICATION_SLOT " + slot + (temporary ? " TEMPORARY" : "") + " LOGICAL " +
          plugin + " (SNAPSHOT 'nothing')");
}

bool ReplicationStream::slot_exists(const std::string& slot) {
  if (!valid_slot_name(slot)) throw ReplicationError{"invalid slot name"};
  // The name is pasted into the literal, and valid_slot_name keeps it to characters that need no
  // escaping. Slots whose WAL is lost count as absent, and COALESCE makes a NULL wal_status count
  // as not lost.
  PGresult* r = PQexec(conn_, ("SELECT 1 FROM pg_replication_slots WHERE slot_name = '" + slot +
                               "' AND NOT COALESCE(wal_status = 'lost', false)")
                                  .c_str());
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  std::string why = PQresultErrorMessage(r);
  bool exists = ok && PQntuples(r) > 0;
  PQclear(r);
  if (!ok) throw ReplicationError{why};
  return exists;
}

void ReplicationStream::start(const std::string& slot, const Options& options) {
  if (!valid_slot_name(slot)) throw ReplicationError{"invalid slot name"};
  // 0/0 lets the server start from the slot's confirmed position.
  std::string sql = "START_REPLICATION SLOT " + slot + " LOGICAL 0/0";
  if (!options.empty()) {
    sql += " (";
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (i > 0) sql += ", ";
      // Example: the option {"proto_version", "1"} is written as "proto_version" '1'.
      sql += quoted(options[i].first, '"') + " " + quoted(options[i].second, '\'');
    }
    sql += ")";
  }
  PGresult* r = PQexec(conn_, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  std::string why = PQresultErrorMessage(r);
  PQclear(r);
  // Only COPY_BOTH means streaming began.
  if (st != PGRES_COPY_BOTH) throw ReplicationError{why};
}

ReplicationStream::Next ReplicationStream::next(StreamMessage& out,
                                                std::chrono::milliseconds timeout, int wake_fd) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is freed only at the next read, so the view in out.data stays valid until next or
    // end_and_drop runs again, or the stream is destroyed.
    if (buffer_ != nullptr) {
      PQfreemem(buffer_);
      buffer_ = nullptr;
    }
    // In async mode, 0 means no whole message is buffered yet, so the loop waits on the socket
    // below instead of blocking here.
    int n = PQgetCopyData(conn_, &buffer_, 1);
    if (n > 0) {
      auto m = parse_stream_message(std::string_view(buffer_, static_cast<std::size_t>(n)));
      if (!m) continue;  // a message kind this client does not use
      out = *m;
      return Next::kMessage;
    }
    if (n < 0) return Next::kClosed;  // -1: the stream ended, -2: an error
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A message already buffered is returned even after the deadline, because the deadline is
    // checked only after a read finds nothing.
    if (left.count() <= 0) return Next::kTimeout;
    pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (r < 0) continue;  // interrupted
    // The wake descriptor is not read here; its readiness is reported as kWoken and left to the
    // caller. It is checked before the socket, so a wake wins over pending data.
    if (wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) return Next::kWoken;
    // PQconsumeInput pulls the bytes into libpq so the next PQgetCopyData can see them. A return
    // of 0 means the connection failed.
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn_) == 0) {
      return Next::kClosed;
    }
  }
}

bool ReplicationStream::end_and_drop(const std::string& slot, std::chrono::milliseconds wait) {
  // Ends the client's half of the copy; the server then finishes its half.
  if (!valid_slot_name(slot) || PQputCopyEnd(conn_, nullptr) <= 0 || PQflush(conn_) != 0) {
    return false;
  }
  // The server may still be sending; read to the end of the copy, then the command's result.
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (buffer_ != nullptr) {
      PQfreemem(buffer_);
      buffer_ = nullptr;
    }
    int n = PQgetCopyData(conn_, &buffer_, 1);
    // -1 is the end of the copy; data still arriving before it is discarded.
    if (n == -1) break;
    if (n == -2) return false;
    if (n > 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{PQsocket(conn_), POLLIN, 0};
    // A timeout, a poll error or a read failure each return false without dropping the slot.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        PQconsumeInput(conn_) == 0) {
      return false;
    }
  }
  while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  try {
    // Issued only after every result of START_REPLICATION has been drained, because libpq runs one
    // command at a time.
    command("DROP_REPLICATION_SLOT " + slot);
  } catch (const ReplicationError&) {
    return false;
  }
  return true;
}

bool ReplicationStream::confirm(Lsn received, Lsn flushed, bool reply_requested) {
  std::string msg = status_update(received, flushed, wall_clock_us(), reply_requested);
  // Returns false when libpq cannot queue the message or flush it. PQflush returning 1, meaning
  // data is still pending, also counts as failure.
  if (PQputCopyData(conn_, msg.data(), static_cast<int>(msg.size())) <= 0) return false;
  return PQflush(conn_) == 0;
}

}  // namespace localbase::realtime
