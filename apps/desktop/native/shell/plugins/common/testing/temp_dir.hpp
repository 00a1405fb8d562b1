/*
 * Creates a uniquely named folder under the system temporary folder when constructed, using
 * mkdtemp on a "<prefix>-XXXXXX" template, and removes it with everything inside when destroyed.
 * Copying is disabled, so exactly one object owns the folder and removes it.
 */
#pragma once

// A fresh folder under the system's temporary folder for one test, removed afterwards.

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvin::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quorvin-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Errors are collected in ec instead of thrown, so the destructor never throws, even if the
    // folder is already gone.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvin::testing
