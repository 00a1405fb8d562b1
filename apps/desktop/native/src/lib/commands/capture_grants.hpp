#pragma once

// What the user allowed a page to capture. A screen or window reaches a page only after the user
// chose it in the program's share picker for that page: the choice starts one capture of that
// source within a minute, and, while that capture runs, the page may capture the computer's sound
// (one sound capture per share) and see the source's preview. Nothing else of the screen, the
// windows or the sound reaches a page, whatever it calls. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvin::commands {

// The page a call came from: its window and that window's document (a reload is a new one).
struct Caller {
  std::string window_label;
  std::uint64_t document = 0;
  bool operator==(const Caller&) const = default;
};

class CaptureGrants {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kChoiceLifetime{60};
  static constexpr std::size_t kMaxChoices = 4;

  // The user chose the source in the picker that the page opened.
  void chosen(const std::string& source_id, const Caller& caller,
              Clock::time_point now = Clock::now());
  // Uses up the page's choice of the source for one capture; false when there is none.
  bool take(const std::string& source_id, const Caller& caller,
            Clock::time_point now = Clock::now());
  // A capture started from a choice (its id), and its end.
  void sharing(std::uint32_t capture_id, const std::string& source_id, const Caller& caller);
  void share_stopped(std::uint32_t capture_id);
  // Whether the page may see the source's pixels as a preview: it chose or shares it.
  [[nodiscard]] bool may_show(const std::string& source_id, const Caller& caller,
                              Clock::time_point now = Clock::now()) const;
  // Whether the page may start a sound capture: it shares a chosen source that has none yet.
  // Asked and answered on the one thread that starts sound captures (the audio lane).
  [[nodiscard]] bool may_capture_sound(const Caller& caller) const;
  void sound_started(std::uint32_t capture_id, const Caller& caller);
  void sound_stopped(std::uint32_t capture_id);

 private:
  struct Choice {
    std::string source_id;
    Caller caller;
    Clock::time_point at;
  };
  struct Share {
    std::string source_id;
    Caller caller;
  };
  // Under mutex_.
  void forget_old(Clock::time_point now) const;
  [[nodiscard]] std::size_t shares_of(const Caller& caller) const;
  [[nodiscard]] std::size_t sounds_of(const Caller& caller) const;

  mutable std::mutex mutex_;
  mutable std::vector<Choice> choices_;
  std::map<std::uint32_t, Share> shares_;
  std::map<std::uint32_t, Caller> sounds_;
};

// The program's one.
CaptureGrants& capture_grants();

}  // namespace quorvin::commands
