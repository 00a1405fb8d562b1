/*
 * Keeps the SQL plugin's open databases by the name the page used, each with its Connection and
 * the page that loaded it, all guarded by one mutex. load turns a name into a checked file path
 * (file_for), reuses an open connection or opens a new one, and find hands out the connection to
 * run statements on. page_gone and close take connections out under the lock, then stop them
 * outside it; close also waits for each, while page_gone leaves the waiting to its caller.
 */
#include "sql_databases.hpp"

#include <utility>

namespace quorvin::plugins::sql {

Databases::Databases(std::filesystem::path folder, fs::FsScope scope)
    : folder_(std::move(folder)), scope_(std::move(scope)) {}

SqlResult Databases::file_for(const std::string& db) const {
  constexpr std::string_view kPrefix = "sqlite:";
  // Example: "sqlite:a.db" gives the file name "a.db"; a name shorter than the prefix also
  // compares unequal and is refused.
  if (db.compare(0, kPrefix.size(), kPrefix) != 0) {
    return {nullptr, "unsupported database " + db + ": only sqlite: databases are available"};
  }
  const std::string name = db.substr(kPrefix.size());
  // ":memory:" skips the folder and the scope check and is passed on as it is.
  if (name == ":memory:") return {name, {}};
  // The three-character string includes a NUL, which a plain literal would cut off; names holding
  // a separator or NUL are refused.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return {nullptr, "invalid database name " + db + ": a plain file name is expected"};
  }
  // A name that is a link inside the folder must not open (or create) its target elsewhere.
  const fs::ScopedPath file = scope_.check(folder_ / name);
  if (!file.ok()) return {nullptr, file.error};
  return {file.path.string(), {}};
}

SqlResult Databases::load(const std::string& db, Milliseconds limit, const Loader& loader) {
  SqlResult file = file_for(db);
  if (!file.ok()) return file;
  std::lock_guard lock(mutex_);
  // Refused even for a database already open, so a page marked gone cannot take one back.
  if (gone_.gone(loader)) return {nullptr, "the page that loaded " + db + " has gone"};
  if (const auto it = open_.find(db); it != open_.end()) {
    if (limit.count() > 0) it->second.connection->set_default_limit(limit);
    it->second.loader = loader;  // the newest page that loads it keeps it
    return {db, {}};
  }
  // The count limit applies only to names not open yet.
  if (open_.size() >= kMaxOpen) {
    return {nullptr, "cannot load " + db + ": " + std::to_string(kMaxOpen) +
                         " databases are open already; close one first"};
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return {nullptr, "cannot create the folder " + folder_.string() + ": " + ec.message()};
  // The Connection constructor waits until its worker has opened the file, and the mutex stays
  // held meanwhile, so other loads and finds wait too.
  auto conn = std::make_shared<Connection>(file.value.get<std::string>());
  // The failed connection is dropped here, and its destructor runs close.
  if (!conn->open_error().empty()) return {nullptr, conn->open_error()};
  if (limit.count() > 0) conn->set_default_limit(limit);
  open_.emplace(db, Open{std::move(conn), loader});
  return {db, {}};
}

// The shared pointer keeps the connection alive for the caller even if close removes it from the
// map meanwhile.
std::shared_ptr<Connection> Databases::find(const std::string& db, std::string& error) const {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(db);
  if (it == open_.end()) {
    error = "database " + db + " is not loaded";
    return nullptr;
  }
  return it->second.connection;
}

std::vector<std::shared_ptr<Connection>> Databases::page_gone(const std::string& window_label,
                                                              std::uint64_t document) {
  std::vector<std::shared_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    // Marked under the same lock as the erase below, so no load for this page can slip in between.
    gone_.mark(window_label, document);
    for (auto it = open_.begin(); it != open_.end();) {
      if (fs::GonePages::goes_with(it->second.loader, window_label, document)) {
        closing.push_back(std::move(it->second.connection));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Stopped outside the lock; joining the workers is left to the caller.
  for (auto& conn : closing) conn->stop();
  return closing;
}

SqlResult Databases::close(const std::optional<std::string>& db, Milliseconds wait) {
  std::map<std::string, Open> closing;
  {
    std::lock_guard lock(mutex_);
    if (!db) {
      closing.swap(open_);
    } else if (auto it = open_.find(*db); it != open_.end()) {
      closing.insert(open_.extract(it));
    }
  }
  // Outside the lock. Every running statement is stopped first, so the waits overlap.
  for (auto& [name, open] : closing) open.connection->stop();
  for (auto& [name, open] : closing) open.connection->close(wait);
  // The value is true only when at least one database was found and closed.
  return {!closing.empty(), {}};
}

void Databases::close_all(Milliseconds wait) { close(std::nullopt, wait); }

}  // namespace quorvin::plugins::sql
