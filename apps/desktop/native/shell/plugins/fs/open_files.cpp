/*
 * Keeps each open descriptor in a map by resource id, with its owner page and last use time, all
 * under one mutex. open checks the page and closes idle files under the lock, calls open(2) with
 * the lock released, then locks again to recheck the page, evict that page's least used file at
 * the cap, and pick an id. page_gone marks the page first, so an open caught between those two
 * sections closes its descriptor.
 */
#include "open_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fs_operations.hpp"

namespace quorvin::plugins::fs {

using shell::CommandResult;

// Closes idle files of every page, not only the caller's. erase returns the next iterator, so the
// loop advances only when nothing was erased.
void OpenFiles::close_idle(Clock::time_point now) {
  for (auto it = files_.begin(); it != files_.end();) {
    if (now - it->second.used > kIdleLimit) {
      ::close(it->second.fd);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
}

CommandResult OpenFiles::open(const std::filesystem::path& path, int flags, const PageOwner& owner,
                              Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    if (gone_.gone(owner)) return CommandResult::error("the page that opened the file has gone");
    close_idle(now);
  }
  // O_CLOEXEC keeps the descriptor out of programs this process execs. The mode 0600 applies only
  // when the flags create the file.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return CommandResult::error("cannot open " + path.string() + ": " + errno_message());
  std::lock_guard lock(mutex_);
  // The page went while the file opened: nobody is left to use it.
  if (gone_.gone(owner)) {
    ::close(fd);
    return CommandResult::error("the page that opened the file has gone");
  }
  std::size_t held = 0;
  auto least_used = files_.end();
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    const auto& file = it->second;
    if (file.owner != owner) continue;
    ++held;
    if (least_used == files_.end() || file.used < least_used->second.used) least_used = it;
  }
  // With 64 held, the 65th open first closes the least used one, so the page still holds 64
  // afterwards.
  if (held >= kMaxPerPage && least_used != files_.end()) {
    ::close(least_used->second.fd);
    files_.erase(least_used);
  }
  // Ids count upwards: the id of a closed file stays unknown.
  while (next_rid_ == 0 || files_.contains(next_rid_)) ++next_rid_;
  const std::uint32_t rid = next_rid_++;
  files_[rid] = File{fd, owner, now};
  return CommandResult::ok(rid);
}

CommandResult OpenFiles::write(std::uint32_t rid, const shell::Bytes& data, const PageOwner& owner,
                               Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(rid);
  // Another page's file is as unknown as a closed one.
  if (it == files_.end() || it->second.owner != owner) {
    return CommandResult::error("no open file with that resource id");
  }
  // Set before writing, so a failed write still counts as use.
  it->second.used = now;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(it->second.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes written before the failure are not reported.
    if (n < 0) return CommandResult::error(std::string("cannot write: ") + errno_message());
    done += static_cast<std::size_t>(n);
  }
  return CommandResult::ok(done);
}

void OpenFiles::page_gone(const std::string& window_label, std::uint64_t document) {
  std::vector<int> closing;
  {
    std::lock_guard lock(mutex_);
    gone_.mark(window_label, document);
    for (auto it = files_.begin(); it != files_.end();) {
      if (GonePages::goes_with(it->second.owner, window_label, document)) {
        closing.push_back(it->second.fd);
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The descriptors are closed after the lock is released, so other calls do not wait on close.
  for (const int fd : closing) ::close(fd);
}

void OpenFiles::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [rid, file] : files_) ::close(file.fd);
  files_.clear();
}

std::size_t OpenFiles::size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

}  // namespace quorvin::plugins::fs
