#pragma once

// The SQL plugin's open databases, by the name the page uses ("sqlite:quorvin-cache.db").
// Database files live in one folder (the application's local data folder); a name is a plain
// file name, and the file it names passes the same scope check as the fs plugin's paths, links
// followed, so the page cannot open a file elsewhere. Thread-safe.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fs_scope.hpp"
#include "page_owner.hpp"
#include "sql_connection.hpp"

namespace quorvin::plugins::sql {

// The page that loaded a database.
using Loader = fs::PageOwner;

class Databases {
 public:
  // At most this many databases are open at once (each has a thread of its own).
  static constexpr std::size_t kMaxOpen = 16;

  Databases(std::filesystem::path folder, fs::FsScope scope);

  // Opens the database when it is not open yet; gives the name back (as the page loaded it).
  // A limit above zero becomes the time limit of the connection's statements. The database then
  // belongs to the loader's page until that page goes (see page_gone); with kMaxOpen open, a new
  // one is refused.
  SqlResult load(const std::string& db, Milliseconds limit = {}, const Loader& loader = {});
  // The page's document has gone: its databases are taken out (later loads of a document of that
  // window that old or older are refused) and given back, stopped, for the caller to close off
  // the window's thread.
  std::vector<std::shared_ptr<Connection>> page_gone(const std::string& window_label,
                                                     std::uint64_t document);
  // The open connection, or an error naming the database.
  std::shared_ptr<Connection> find(const std::string& db, std::string& error) const;
  // Closes one database, or all when db is empty, stopping what runs on them and waiting at most
  // `wait` for each. Gives true when something was closed.
  SqlResult close(const std::optional<std::string>& db, Milliseconds wait = kCloseWait);
  // Closes every database (at exit: a short wait, then their workers end on their own).
  void close_all(Milliseconds wait = kCloseWait);

  static constexpr Milliseconds kCloseWait{2000};

  // The file a name stands for, or an error for names that are not plain file names.
  [[nodiscard]] SqlResult file_for(const std::string& db) const;

 private:
  std::filesystem::path folder_;
  fs::FsScope scope_;
  struct Open {
    std::shared_ptr<Connection> connection;
    Loader loader;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Open> open_;
  fs::GonePages gone_;
};

}  // namespace quorvin::plugins::sql
