#pragma once

// The secure store: named clients holding byte records, kept in an encrypted snapshot file
// inside the application's local data folder. The file key is derived with Argon2id from the
// bytes the key function gives for the caller's password, with a salt stored in the file; it
// sits in guarded memory, readable only while in use. Write-only secrets (save_secret) can be
// stored but never read back through the commands. Thread-safe.
//
// Snapshot file: "QSSTORE1" | salt (16) | nonce (24) | secretbox of the JSON contents.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shell/command.hpp>
#include <string>
#include <string_view>

#include "fs_scope.hpp"

namespace quorvin::plugins::secure_store {

using KeyFunction = std::function<shell::Bytes(std::string_view password)>;

class SecureStore {
 public:
  SecureStore(fs::FsScope scope, KeyFunction key_function);
  ~SecureStore();
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  // Runs one of the store's commands with the page's argument object.
  shell::CommandResult call(std::string_view command, const shell::Json& args);

 private:
  struct Snapshot;
  shell::CommandResult initialize(const std::string& path, const std::string& password);
  shell::CommandResult save(const std::string& path);
  Snapshot* find(const std::string& path, std::string& error);

  fs::FsScope scope_;
  KeyFunction key_function_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Snapshot>> snapshots_;
};

}  // namespace quorvin::plugins::secure_store
