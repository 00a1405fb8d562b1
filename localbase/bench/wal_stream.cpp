// The floor under commit-to-event latency: a bare libpq client that streams a temporary wal2json
// slot of its own (the options localbase's change feed uses) and does nothing else with a change
// than print when it came. For every insert into TABLE it prints "<wall-clock µs> <id>".
//
// Usage: localbase_wal_stream CONNINFO TABLE   ("ready" once streaming; ends when stdin closes)

#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "realtime/replication.hpp"

using localbase::realtime::ReplicationStream;
using localbase::realtime::StreamMessage;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: localbase_wal_stream CONNINFO TABLE\n";
    return 2;
  }
  const std::string table = argv[2];
  try {
    ReplicationStream stream(argv[1]);
    std::random_device rd;
    std::string slot = "localbase_floor_" + std::to_string(rd() % 1000000U);
    stream.create_slot(slot, "wal2json", true);
    stream.start(slot, {{"format-version", "2"},
                        {"include-pk", "1"},
                        {"include-timestamp", "1"},
                        {"include-type-oids", "1"},
                        {"include-transaction", "1"},
                        {"include-xids", "1"}});
    std::cout << "ready" << std::endl;
    for (;;) {
      StreamMessage m;
      // Standard input doubles as the stop signal: it becomes readable when it closes.
      auto next = stream.next(m, std::chrono::seconds(1), STDIN_FILENO);
      if (next == ReplicationStream::Next::kWoken) {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) <= 0) return 0;
        continue;
      }
      if (next == ReplicationStream::Next::kClosed) {
        std::cerr << "localbase_wal_stream: " << stream.error();
        return 1;
      }
      if (next != ReplicationStream::Next::kMessage) continue;
      if (m.kind == StreamMessage::Kind::kKeepalive) {
        if (m.reply_requested) stream.confirm(m.wal_end, m.wal_end, false);
        continue;
      }
      auto at = localbase::realtime::wall_clock_us();
      auto j = nlohmann::json::parse(m.data, nullptr, false);
      if (!j.is_object() || j.value("action", "") != "I" || j.value("table", "") != table) continue;
      for (const auto& c : j.value("columns", nlohmann::json::array())) {
        if (c.value("name", "") == "id" && c.contains("value")) {
          std::cout << at << ' ' << (c["value"].is_string() ? c["value"].get<std::string>() : "")
                    << std::endl;
        }
      }
    }
  } catch (const localbase::realtime::ReplicationError& e) {
    std::cerr << "localbase_wal_stream: " << e.message;
    return 1;
  }
}
