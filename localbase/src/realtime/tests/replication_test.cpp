/*
 * Tests the helpers for the replication stream: log positions in the server's "high/low" hex
 * notation, the data and keepalive messages read from the stream, and the status update sent back.
 */
#include "realtime/replication.hpp"

#include <gtest/gtest.h>

namespace localbase::realtime {
namespace {

// Writes v as eight big-endian bytes, the form of the stream's integer fields.
std::string u64(std::uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
  return out;
}

TEST(Replication, PositionsInTheServersNotation) {
  struct Case {
    const char* text;
    Lsn lsn;
  } cases[] = {{"0/0", 0}, {"16/B374D848", 0x16B374D848ULL}, {"FFFFFFFF/FFFFFFFF", ~0ULL}};
  for (const auto& c : cases) {
    EXPECT_EQ(lsn_text(c.lsn), c.text);
    EXPECT_EQ(parse_lsn(c.text), c.lsn);
  }
  EXPECT_EQ(parse_lsn("16/b374d848"), 0x16B374D848ULL);
  // Each half must be present and hex; a high half of nine digits doesn't fit 32 bits and is
  // rejected.
  for (const char* bad : {"", "/", "1/", "/1", "G/1", "123456789/0", "1-2"}) {
    EXPECT_FALSE(parse_lsn(bad)) << bad;
  }
}

TEST(Replication, ReadsDataAndKeepaliveMessages) {
  // Data message: 'w', start position, end position, send time, then the decoder's text.
  std::string data = "w" + u64(0x1000) + u64(0x2000) + u64(7) + R"({"action":"C"})";
  auto d = parse_stream_message(data);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, StreamMessage::Kind::kData);
  EXPECT_EQ(d->wal_start, 0x1000U);
  EXPECT_EQ(d->wal_end, 0x2000U);
  EXPECT_EQ(d->data, R"({"action":"C"})");

  for (char reply : {'\0', '\1'}) {
    // Keepalive: 'k', end position, send time, and a single byte asking for a reply.
    auto k = parse_stream_message("k" + u64(0x3000) + u64(9) + std::string(1, reply));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->kind, StreamMessage::Kind::kKeepalive);
    EXPECT_EQ(k->wal_end, 0x3000U);
    EXPECT_EQ(k->reply_requested, reply != 0);
  }
  // Cut short, or of a kind this client does not read.
  for (const std::string& bad : {std::string(), std::string("w") + u64(1), "k" + u64(1) + u64(2),
                                 "x" + u64(1) + u64(2) + u64(3)}) {
    EXPECT_FALSE(parse_stream_message(bad)) << bad.size();
  }
}

TEST(Replication, StatusUpdateCountsTimeFromTheServersEpoch) {
  // epoch_us is the server's epoch as Unix microseconds, so a time 5 µs after it must be written
  // as 5.
  const std::int64_t epoch_us = 946684800LL * 1000000LL;
  std::string s = status_update(0x20, 0x10, epoch_us + 5, true);
  // 34 bytes: 'r', three positions, the time and the reply flag; the applied position repeats the
  // flushed one.
  ASSERT_EQ(s.size(), 34U);
  EXPECT_EQ(s[0], 'r');
  EXPECT_EQ(s.substr(1, 8), u64(0x20));   // received
  EXPECT_EQ(s.substr(9, 8), u64(0x10));   // flushed
  EXPECT_EQ(s.substr(17, 8), u64(0x10));  // applied
  EXPECT_EQ(s.substr(25, 8), u64(5));
  EXPECT_EQ(s[33], 1);
}

}  // namespace
}  // namespace localbase::realtime
