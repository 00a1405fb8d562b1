#pragma once

// The SQL plugin's open databases, by the name the page uses ("sqlite:quorvin-cache.db").
// Database files live in one folder (the application's local data folder); a name is a plain
// file name, so the page cannot open a file elsewhere. Thread-safe.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sql_connection.hpp"

namespace quorvin::plugins::sql {

class Databases {
 public:
  explicit Databases(std::filesystem::path folder);

  // Opens the database when it is not open yet; gives the name back (as the page loaded it).
  SqlResult load(const std::string& db);
  // The open connection, or an error naming the database.
  std::shared_ptr<Connection> find(const std::string& db, std::string& error) const;
  // Closes one database, or all when db is empty. Gives true when something was closed.
  SqlResult close(const std::optional<std::string>& db);
  // Closes every database and waits for their workers (at exit).
  void close_all();

  // The file a name stands for, or an error for names that are not plain file names.
  [[nodiscard]] SqlResult file_for(const std::string& db) const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> open_;
};

}  // namespace quorvin::plugins::sql
