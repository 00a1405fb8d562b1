/*
 * Keeps three records under one mutex: the picker choices with their times, the running screen
 * shares by capture id, and the running sound captures by capture id. A choice is used up by take
 * when a capture starts, and sharing then records the share under the id that the start returned.
 * may_show and may_capture_sound only read these records. Every call that looks at choices first
 * drops the ones older than kChoiceLifetime.
 */
#include "commands/capture_grants.hpp"

#include <algorithm>

namespace quorvin::commands {

void CaptureGrants::forget_old(Clock::time_point now) const {
  // Keeps a choice made exactly 60 seconds ago and drops it one tick later. The method is const
  // but edits choices_, which is mutable; the caller already holds mutex_.
  std::erase_if(choices_, [now](const Choice& c) { return now - c.at > kChoiceLifetime; });
}

std::size_t CaptureGrants::shares_of(const Caller& caller) const {
  return static_cast<std::size_t>(
      std::count_if(shares_.begin(), shares_.end(),
                    [&](const auto& entry) { return entry.second.caller == caller; }));
}

std::size_t CaptureGrants::sounds_of(const Caller& caller) const {
  return static_cast<std::size_t>(std::count_if(
      sounds_.begin(), sounds_.end(), [&](const auto& entry) { return entry.second == caller; }));
}

void CaptureGrants::chosen(const std::string& source_id, const Caller& caller,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_old(now);
  // Choices are appended in time order, so when kMaxChoices (4) are held, a fifth choice pushes
  // out the oldest one.
  if (choices_.size() >= kMaxChoices) choices_.erase(choices_.begin());
  choices_.push_back({source_id, caller, now});
}

bool CaptureGrants::take(const std::string& source_id, const Caller& caller,
                         Clock::time_point now) {
  std::lock_guard lock(mutex_);
  forget_old(now);
  // Uses the oldest matching choice, so if the same source was chosen twice, the second choice
  // stays for another capture.
  const auto it = std::find_if(choices_.begin(), choices_.end(), [&](const Choice& c) {
    return c.source_id == source_id && c.caller == caller;
  });
  if (it == choices_.end()) return false;
  choices_.erase(it);
  return true;
}

void CaptureGrants::sharing(std::uint32_t capture_id, const std::string& source_id,
                            const Caller& caller) {
  std::lock_guard lock(mutex_);
  // If a capture id comes again, its record is replaced, not added.
  shares_[capture_id] = {source_id, caller};
}

void CaptureGrants::share_stopped(std::uint32_t capture_id) {
  std::lock_guard lock(mutex_);
  shares_.erase(capture_id);
}

bool CaptureGrants::may_show(const std::string& source_id, const Caller& caller,
                             Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  forget_old(now);
  const bool chose = std::any_of(choices_.begin(), choices_.end(), [&](const Choice& c) {
    return c.source_id == source_id && c.caller == caller;
  });
  const bool shares = std::any_of(shares_.begin(), shares_.end(), [&](const auto& entry) {
    return entry.second.source_id == source_id && entry.second.caller == caller;
  });
  return chose || shares;
}

bool CaptureGrants::may_capture_sound(const Caller& caller) const {
  std::lock_guard lock(mutex_);
  // One sound per share: a page with two running shares and one sound may start a second sound,
  // and a page with no share gets 0 < 0, which is false.
  return sounds_of(caller) < shares_of(caller);
}

void CaptureGrants::sound_started(std::uint32_t capture_id, const Caller& caller) {
  std::lock_guard lock(mutex_);
  sounds_[capture_id] = caller;
}

void CaptureGrants::sound_stopped(std::uint32_t capture_id) {
  std::lock_guard lock(mutex_);
  sounds_.erase(capture_id);
}

CaptureGrants& capture_grants() {
  // Never destroyed: capture lanes may still run while the program exits.
  static auto* const kGrants = new CaptureGrants();
  return *kGrants;
}

}  // namespace quorvin::commands
