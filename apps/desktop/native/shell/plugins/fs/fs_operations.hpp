#pragma once

// The file-system plugin's operations. Every path goes through the scope check first; results
// and errors are command results as the page receives them. Thread-safe (no shared state
// beyond the immutable scope); may block on disk, so call it off the main thread.

#include <filesystem>
#include <optional>
#include <shell/command.hpp>
#include <string>

#include "fs_scope.hpp"

namespace quorvin::plugins::fs {

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
};

class FileOperations {
 public:
  explicit FileOperations(FsScope scope) : scope_(std::move(scope)) {}

  [[nodiscard]] shell::CommandResult exists(const std::string& path) const;
  [[nodiscard]] shell::CommandResult mkdir(const std::string& path, bool recursive) const;
  // The whole file as a raw byte body.
  [[nodiscard]] shell::CommandResult read_file(const std::string& path) const;
  // Replaces the file atomically: a temporary file beside it is written and flushed, renamed
  // over the target, and the folder is flushed, so a crash leaves the old or the new content.
  [[nodiscard]] shell::CommandResult write_file(const std::string& path, const shell::Bytes& data,
                                                const WriteOptions& options) const;
  [[nodiscard]] shell::CommandResult rename(const std::string& from, const std::string& to) const;
  [[nodiscard]] shell::CommandResult remove(const std::string& path, bool recursive) const;
  // [{name, isDirectory, isFile, isSymlink}]
  [[nodiscard]] shell::CommandResult read_dir(const std::string& path) const;

  // The resolved path when the scope allows it; else the error text in the result.
  [[nodiscard]] ScopedPath check(const std::string& path) const;

 private:
  FsScope scope_;
};

// The text of the calling thread's errno (thread-safe, unlike strerror).
std::string errno_message();

// The whole content of a regular file. Nothing, with error set, when it cannot be read (a
// folder included); error_number then holds the system's reason (ENOENT for a missing file).
std::optional<shell::Bytes> read_whole_file(const std::filesystem::path& path, std::string& error,
                                            int& error_number);

// Writes data to path through a temporary file in the same folder, with both flushed.
// Gives an error text, or empty on success.
std::string write_atomically(const std::filesystem::path& path, const shell::Bytes& data);

}  // namespace quorvin::plugins::fs
