#include "sql_databases.hpp"

#include <utility>

namespace quorvin::plugins::sql {

Databases::Databases(std::filesystem::path folder) : folder_(std::move(folder)) {}

SqlResult Databases::file_for(const std::string& db) const {
  constexpr std::string_view kPrefix = "sqlite:";
  if (db.compare(0, kPrefix.size(), kPrefix) != 0) {
    return {nullptr, "unsupported database " + db + ": only sqlite: databases are available"};
  }
  const std::string name = db.substr(kPrefix.size());
  if (name == ":memory:") return {name, {}};
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return {nullptr, "invalid database name " + db + ": a plain file name is expected"};
  }
  return {(folder_ / name).string(), {}};
}

SqlResult Databases::load(const std::string& db) {
  SqlResult file = file_for(db);
  if (!file.ok()) return file;
  std::lock_guard lock(mutex_);
  if (open_.count(db) != 0) return {db, {}};
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return {nullptr, "cannot create the folder " + folder_.string() + ": " + ec.message()};
  auto conn = std::make_shared<Connection>(file.value.get<std::string>());
  if (!conn->open_error().empty()) return {nullptr, conn->open_error()};
  open_.emplace(db, std::move(conn));
  return {db, {}};
}

std::shared_ptr<Connection> Databases::find(const std::string& db, std::string& error) const {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(db);
  if (it == open_.end()) {
    error = "database " + db + " is not loaded";
    return nullptr;
  }
  return it->second;
}

SqlResult Databases::close(const std::optional<std::string>& db) {
  std::map<std::string, std::shared_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    if (!db) {
      closing.swap(open_);
    } else if (auto it = open_.find(*db); it != open_.end()) {
      closing.insert(open_.extract(it));
    }
  }
  const bool any = !closing.empty();
  closing.clear();  // joins the workers outside the lock, after their queued statements
  return {any, {}};
}

void Databases::close_all() { close(std::nullopt); }

}  // namespace quorvin::plugins::sql
