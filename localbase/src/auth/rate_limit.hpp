#pragma once

// Counts attempts per key (an address, a client's IP) in a sliding window, so that sign-in codes
// can be neither requested in floods nor guessed across many accounts from one place. Kept in
// memory: a restart forgives, which is fine for limits of minutes and hours. Any thread.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace localbase::auth {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `limit` attempts per key within `window`; a limit of 0 allows everything.
  RateLimit(int limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  // Counts an attempt and answers whether it is allowed; a refused attempt is not counted.
  bool allow(const std::string& key, Clock::time_point now = Clock::now());
  // Counts an attempt that already happened (a wrong code), without asking.
  void note(const std::string& key, Clock::time_point now = Clock::now());
  // True when the key has no attempt left.
  bool exhausted(const std::string& key, Clock::time_point now = Clock::now());
  // Seconds until the key's oldest counted attempt leaves the window (at least 1).
  int retry_after(const std::string& key, Clock::time_point now = Clock::now());

 private:
  std::deque<Clock::time_point>& recent(const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);

  const int limit_;
  const std::chrono::seconds window_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> seen_;
  Clock::time_point last_prune_{};
};

}  // namespace localbase::auth
