#pragma once

// The files a page holds open through the fs plugin's open, by resource id. What one page can
// hold is bounded: at most kMaxPerPage files (opening one more closes the one it used least
// lately), none left unused for longer than kIdleLimit, and none once the page has gone (a reload
// closes them, and an open that arrives from a page that has gone is closed at once). So no page
// can use up the program's file descriptors. Thread-safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shell/command.hpp>
#include <string>

#include "page_owner.hpp"

namespace quorvin::plugins::fs {

class OpenFiles {
 public:
  static constexpr std::size_t kMaxPerPage = 64;
  static constexpr std::chrono::minutes kIdleLimit{10};
  using Clock = std::chrono::steady_clock;

  OpenFiles() = default;
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  ~OpenFiles() { close_all(); }

  // Opens the (already scope-checked) path with open(2) flags for the page; the resource id, or
  // the error text.
  shell::CommandResult open(const std::filesystem::path& path, int flags, const PageOwner& owner,
                            Clock::time_point now = Clock::now());
  // Writes all of data to the page's file with that id; the byte count, or the error text.
  shell::CommandResult write(std::uint32_t rid, const shell::Bytes& data, const PageOwner& owner,
                             Clock::time_point now = Clock::now());
  // Closes what the document held (and what older documents of its window held).
  void page_gone(const std::string& window_label, std::uint64_t document);
  void close_all();

  // How many files are open, for tests.
  [[nodiscard]] std::size_t size() const;

 private:
  struct File {
    int fd = -1;
    PageOwner owner;
    Clock::time_point used;
  };
  // Under mutex_.
  void close_idle(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::uint32_t, File> files_;
  GonePages gone_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace quorvin::plugins::fs
