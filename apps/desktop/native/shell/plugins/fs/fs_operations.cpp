/*
 * Implements the file plugin's operations on resolved paths. Each public method first runs the
 * path through the FsScope check and turns its error into an error result. Writes go through
 * write_atomically: a hidden temporary file is written, flushed, renamed over the target, and then
 * the folder is flushed. The append path instead writes in place and flushes the file.
 * read_whole_file reads a regular file in 64 KiB chunks and reports the failure's errno to the
 * caller.
 */
#include "fs_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvin::plugins::fs {

namespace stdfs = std::filesystem;
using shell::CommandResult;

// Uses the generic category, so the message comes from the current errno without calling strerror.
std::string errno_message() { return std::error_code(errno, std::generic_category()).message(); }

namespace {

std::string errno_text(const std::string& what, const stdfs::path& p) {
  return what + " " + p.string() + ": " + errno_message();
}

// ::write may write fewer bytes than asked, so the loop resumes from done; EINTR retries, and any
// other failure returns its text.
std::string write_all(int fd, const shell::Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_message();
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Flushing the folder makes a renamed or newly created entry durable, not only the file's data.
std::string sync_folder(const stdfs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_text("cannot open folder", folder);
  const int rc = ::fsync(fd);
  std::string err = rc != 0 ? errno_text("cannot flush folder", folder) : std::string();
  ::close(fd);
  return err;
}

}  // namespace

std::string write_atomically(const stdfs::path& path, const shell::Bytes& data) {
  const stdfs::path folder = path.parent_path();
  // The temporary file sits in the target's folder, so rename stays on one file system; for
  // /d/notes.txt it is /d/.notes.txt.XXXXXX.
  std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());  // mode 0600: the files here hold private data
  if (fd < 0) return errno_text("cannot create a temporary file in", folder);
  struct stat old {};
  // When replacing an existing file, its permission bits are copied to the new file, so
  // replacement keeps them instead of 0600.
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  std::string err = write_all(fd, data);
  // The data is flushed before the rename, so the target is never replaced by a file whose
  // contents are not yet on disk.
  if (err.empty() && ::fsync(fd) != 0) err = errno_message();
  ::close(fd);
  if (err.empty() && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno_message();
  // Any failure removes the temporary file and leaves the target untouched.
  if (!err.empty()) {
    ::unlink(tmpl.c_str());
    return "cannot write " + path.string() + ": " + err;
  }
  // Only reached on success; a failure here is reported even though the new content is already in
  // place.
  return sync_folder(folder);
}

ScopedPath FileOperations::check(const std::string& path) const { return scope_.check(path); }

CommandResult FileOperations::exists(const std::string& path) const {
  const auto p = check(path);
  if (!p.ok()) return CommandResult::error(p.error);
  std::error_code ec;
  // Errors during the check are not reported; exists is then false.
  return CommandResult::ok(stdfs::exists(p.path, ec));
}

CommandResult FileOperations::mkdir(const std::string& path, bool recursive) const {
  const auto p = check(path);
  if (!p.ok()) return CommandResult::error(p.error);
  std::error_code ec;
  if (recursive) {
    stdfs::create_directories(p.path, ec);
  } else if (!stdfs::create_directory(p.path, ec) && !ec) {
    return CommandResult::error("cannot create folder " + path + ": it exists already");
  }
  if (ec) return CommandResult::error("cannot create folder " + path + ": " + ec.message());
  return CommandResult::ok(nullptr);
}

std::optional<shell::Bytes> read_whole_file(const stdfs::path& path, std::string& error,
                                            int& error_number) {
  const auto fail = [&](int number) {
    error_number = number;
    error = "cannot read " + path.string() + ": " +
            std::error_code(number, std::generic_category()).message();
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st {};
  // Opening a folder read-only can succeed, so the fstat check is what turns folders into EISDIR.
  // Other non-regular files, or a failing fstat, give errno if it is set and EINVAL otherwise.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int number = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
    ::close(fd);
    return fail(number);
  }
  shell::Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // EINTR retries the read; n == 0 marks the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int number = errno;
      ::close(fd);
      return fail(number);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

CommandResult FileOperations::read_file(const std::string& path) const {
  const auto p = check(path);
  if (!p.ok()) return CommandResult::error(p.error);
  std::string error;
  int number = 0;
  auto bytes = read_whole_file(p.path, error, number);
  // The message is rebuilt from the path as the page gave it, not the resolved path that error
  // holds.
  if (!bytes) {
    return CommandResult::error("cannot read " + path + ": " +
                                std::error_code(number, std::generic_category()).message());
  }
  return CommandResult::raw(std::move(*bytes));
}

CommandResult FileOperations::write_file(const std::string& path, const shell::Bytes& data,
                                         const WriteOptions& options) const {
  const auto p = check(path);
  if (!p.ok()) return CommandResult::error(p.error);
  std::error_code ec;
  const bool present = stdfs::exists(p.path, ec);
  // create_new refuses any existing file; with both create and create_new false, the file must
  // already exist.
  if (options.create_new && present) {
    return CommandResult::error("cannot write " + path + ": the file exists already");
  }
  if (!options.create && !options.create_new && !present) {
    return CommandResult::error("cannot write " + path + ": no such file");
  }
  if (options.append) {
    // Appending writes in place rather than atomically; a new file is created with mode 0600, and
    // the data is flushed before the answer.
    const int fd = ::open(p.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return CommandResult::error(errno_text("cannot write", path));
    std::string err = write_all(fd, data);
    if (err.empty() && ::fsync(fd) != 0) err = errno_message();
    ::close(fd);
    if (!err.empty()) return CommandResult::error("cannot write " + path + ": " + err);
    return CommandResult::ok(nullptr);
  }
  if (std::string err = write_atomically(p.path, data); !err.empty()) {
    return CommandResult::error(err);
  }
  return CommandResult::ok(nullptr);
}

CommandResult FileOperations::rename(const std::string& from, const std::string& to) const {
  const auto a = check(from);
  if (!a.ok()) return CommandResult::error(a.error);
  const auto b = check(to);
  if (!b.ok()) return CommandResult::error(b.error);
  if (::rename(a.path.c_str(), b.path.c_str()) != 0) {
    return CommandResult::error("cannot rename " + from + " to " + to + ": " + errno_message());
  }
  // The destination folder is always flushed; the source folder is flushed as well when it
  // differs, so both the new entry and the removal are durable.
  std::string err = sync_folder(b.path.parent_path());
  if (err.empty() && a.path.parent_path() != b.path.parent_path()) {
    err = sync_folder(a.path.parent_path());
  }
  if (!err.empty()) return CommandResult::error(err);
  return CommandResult::ok(nullptr);
}

CommandResult FileOperations::remove(const std::string& path, bool recursive) const {
  const auto p = check(path);
  if (!p.ok()) return CommandResult::error(p.error);
  std::error_code ec;
  if (recursive) {
    // remove_all returns 0 without an error when nothing existed, and remove returns false the
    // same way; both become "no such file or folder".
    if (stdfs::remove_all(p.path, ec) == 0 && !ec) {
      return CommandResult::error("cannot remove " + path + ": no such file or folder");
    }
  } else if (!stdfs::remove(p.path, ec) && !ec) {
    return CommandResult::error("cannot remove " + path + ": no such file or folder");
  }
  if (ec) return CommandResult::error("cannot remove " + path + ": " + ec.message());
  return CommandResult::ok(nullptr);
}

CommandResult FileOperations::read_dir(const std::string& path) const {
  const auto p = check(path);
  if (!p.ok()) return CommandResult::error(p.error);
  std::error_code ec;
  shell::Json out = shell::Json::array();
  for (const auto& e : stdfs::directory_iterator(p.path, ec)) {
    // A per-entry error is not reported; the flag it affects reads false.
    std::error_code e2;
    out.push_back({{"name", e.path().filename().string()},
                   {"isDirectory", e.is_directory(e2)},
                   {"isFile", e.is_regular_file(e2)},
                   {"isSymlink", e.is_symlink(e2)}});
  }
  // Catches a failure to open the folder, such as a missing path or a file.
  if (ec) return CommandResult::error("cannot list " + path + ": " + ec.message());
  return CommandResult::ok(std::move(out));
}

}  // namespace quorvin::plugins::fs
