/*
 * Keeps the recent attempt times of each key in a sliding window under one mutex. allow counts an
 * attempt only when admitted, note records one regardless, exhausted only checks, and retry_after
 * says when the oldest kept attempt leaves the window; a limit of zero or less turns off the first
 * three.
 */
#include "auth/rate_limit.hpp"

#include <algorithm>

namespace localbase::auth {

std::deque<RateLimit::Clock::time_point>& RateLimit::recent(const std::string& key,
                                                            Clock::time_point now) {
  prune(now);
  auto& q = seen_[key];
  while (!q.empty() && now - q.front() >= window_) q.pop_front();
  return q;
}

// Keys whose attempts all left the window go, so many addresses cannot fill memory.
void RateLimit::prune(Clock::time_point now) {
  // Full sweeps run at most once per tenth of a window.
  if (now - last_prune_ < window_ / 10) return;
  last_prune_ = now;
  std::erase_if(seen_, [&](const auto& kv) {
    return kv.second.empty() || now - kv.second.back() >= window_;
  });
}

bool RateLimit::allow(const std::string& key, Clock::time_point now) {
  if (limit_ <= 0) return true;
  std::lock_guard lock(mu_);
  auto& q = recent(key, now);
  if (static_cast<int>(q.size()) >= limit_) return false;
  q.push_back(now);
  return true;
}

void RateLimit::note(const std::string& key, Clock::time_point now) {
  if (limit_ <= 0) return;
  std::lock_guard lock(mu_);
  auto& q = recent(key, now);
  q.push_back(now);
  // More than the limit is never needed to refuse.
  while (static_cast<int>(q.size()) > limit_) q.pop_front();
}

bool RateLimit::exhausted(const std::string& key, Clock::time_point now) {
  if (limit_ <= 0) return false;
  std::lock_guard lock(mu_);
  return static_cast<int>(recent(key, now).size()) >= limit_;
}

int RateLimit::retry_after(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto& q = recent(key, now);
  if (q.empty()) return 1;
  // With a 60 s window and the oldest kept attempt 45 s old, this answers 15; anything under one
  // second becomes 1.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(window_ - (now - q.front()));
  return std::max(1, static_cast<int>(left.count()));
}

}  // namespace localbase::auth
