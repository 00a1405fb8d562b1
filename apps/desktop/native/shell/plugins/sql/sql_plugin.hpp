#pragma once

// The "sql" plugin: load, execute, select and close over SQLite databases in the application's
// local data folder; each database has its own worker thread; all are closed at exit. load,
// execute and select take an optional "timeoutMs": on load the time limit of the database's
// statements, on the others of that statement; a statement that runs longer is stopped. A page's
// databases close when the page goes (a reload), and at most Databases::kMaxOpen are open.

#include <memory>
#include <shell/plugin.hpp>

#include "fs_scope.hpp"

namespace quorvin::plugins {

// Database files must lie where the rules allow ("$APPLOCALDATA" stands for the data folder).
std::unique_ptr<shell::Plugin> make_sql_plugin(fs::ScopeRules rules);

}  // namespace quorvin::plugins
