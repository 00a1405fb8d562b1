#pragma once

// The "sql" plugin: load, execute, select and close over SQLite databases in the application's
// local data folder; each database has its own worker thread; all are closed at exit.

#include <memory>
#include <shell/plugin.hpp>

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_sql_plugin();

}  // namespace quorvin::plugins
