/*
 * Answers the shell's core path commands on the calling thread. handle_path_command recognises the
 * name, run reads the arguments and computes a string or boolean, and directory maps base
 * directory names to the app's folders, XDG variables or the home folder. Joining and normalizing
 * work on the text alone; no command checks that a path exists.
 */
#include "path_commands.hpp"

#include <cstdlib>
#include <filesystem>

#include "plugin_support.hpp"

namespace quorvin::plugins {

namespace stdfs = std::filesystem;
using shell::CommandResult;

namespace {

// A variable counts only when it holds an absolute path; otherwise, e.g. XDG_CACHE_HOME="cache",
// the result is $HOME/.cache, with "/" used when HOME is unset.
stdfs::path env_folder(const char* variable, const char* under_home) {
  const char* v = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  return stdfs::path(home != nullptr ? home : "/") / under_home;
}

std::optional<stdfs::path> directory(shell::AppHandle& app, const std::string& name) {
  const std::string id = app.context().config.identifier;
  // AppData and AppLocalData give the same folder; AppCache is the app identifier's folder under
  // the cache folder.
  if (name == "AppLocalData" || name == "AppData") return app.app_local_data_dir();
  if (name == "AppConfig") return app.app_config_dir();
  if (name == "AppCache") return env_folder("XDG_CACHE_HOME", ".cache") / id;
  if (name == "AppLog") return app.app_local_data_dir() / "logs";
  if (name == "Home") return env_folder("HOME", "");
  if (name == "Temp") return stdfs::temp_directory_path();
  if (name == "Config") return env_folder("XDG_CONFIG_HOME", ".config");
  if (name == "Data" || name == "LocalData") return env_folder("XDG_DATA_HOME", ".local/share");
  if (name == "Cache") return env_folder("XDG_CACHE_HOME", ".cache");
  if (name == "Document") return env_folder("XDG_DOCUMENTS_DIR", "Documents");
  if (name == "Download") return env_folder("XDG_DOWNLOAD_DIR", "Downloads");
  return std::nullopt;
}

CommandResult run(shell::AppHandle& app, const std::string& name, Args& a) {
  if (name == "resolve_directory") {
    const auto dir = a.string("directory");
    if (!a.ok()) return CommandResult::error(a.error());
    const auto path = directory(app, *dir);
    if (!path) return CommandResult::error("unknown base directory " + *dir);
    return CommandResult::ok(path->string());
  }
  if (name == "join" || name == "resolve") {
    const auto list = a.json().value("paths", shell::Json::array());
    if (!list.is_array()) {
      return CommandResult::error(invalid_args("paths", name, "a list of strings is expected"));
    }
    stdfs::path out;
    for (const auto& p : list) {
      if (!p.is_string())
        return CommandResult::error(invalid_args("paths", name, "strings expected"));
      // An absolute element replaces everything before it, so ["a", "/b", "c"] joins to "/b/c".
      out /= p.get<std::string>();
    }
    // A relative result is made absolute against the process's current directory.
    if (name == "resolve") out = stdfs::absolute(out);
    // lexically_normal folds "." and "..", so ["a", "..", "b"] gives "b".
    return CommandResult::ok(out.lexically_normal().string());
  }
  const auto text = a.string("path");
  if (!a.ok()) return CommandResult::error(a.error());
  const stdfs::path p(*text);
  if (name == "normalize") return CommandResult::ok(p.lexically_normal().string());
  // A path ending in "/" has an empty filename, so "/a/b/" gives "".
  if (name == "basename") return CommandResult::ok(p.filename().string());
  if (name == "dirname") return CommandResult::ok(p.parent_path().string());
  if (name == "extname") {
    const std::string ext = p.extension().string();
    // The dot is dropped: "x.tar.gz" gives "gz", and ".bashrc", whose extension is empty, gives
    // "".
    return CommandResult::ok(ext.empty() ? ext : ext.substr(1));
  }
  if (name == "is_absolute") return CommandResult::ok(p.is_absolute());
  return CommandResult::error("Command plugin:path|" + name + " not found");
}

}  // namespace

bool handle_path_command(shell::AppHandle& app, const shell::CommandCall& call) {
  static const char* const kCommands[] = {
      "resolve_directory", "resolve", "normalize", "join",
      "dirname",           "extname", "basename",  "is_absolute"};
  bool known = false;
  // Any other name returns false untouched, so the caller can route the call elsewhere.
  for (const char* c : kCommands) known = known || call.name() == c;
  if (!known) return false;
  Args a(call, call.name());
  call.reply(run(app, call.name(), a));
  return true;
}

}  // namespace quorvin::plugins
