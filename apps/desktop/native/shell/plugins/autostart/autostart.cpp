/*
 * Manages one XDG autostart entry file, with no state beyond the fields fixed at construction.
 * enable writes a "[Desktop Entry]" key file holding the quoted Exec line, is_enabled reads the
 * file back and looks only inside that group for the two switch-off keys, and disable deletes it.
 * Each call opens the file anew, so the calls may come in any order.
 */
#include "autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fs_operations.hpp"

namespace quorvin::plugins::autostart {

namespace stdfs = std::filesystem;
using shell::CommandResult;

namespace {

// Desktop-entry quoting: the argument in double quotes, with ", `, $ and \ escaped by a
// backslash. The key file format then escapes every backslash once more.
std::string quote_arg(const std::string& arg) {
  // Two passes in this order: desktop-entry quoting first, then key-file escaping of every
  // backslash, including those the first pass added. Example: a"b becomes "a\"b", then "a\\"b". A
  // newline passes the first pass and becomes \n in the second.
  std::string q = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  std::string out;
  for (const char c : q) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

stdfs::path default_autostart_folder() {
  // Only an absolute value counts; an unset, empty or relative XDG_CONFIG_HOME falls back to HOME.
  const char* config = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
  if (config != nullptr && config[0] == '/') return stdfs::path(config) / "autostart";
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  // With HOME unset too, the folder is /.config/autostart.
  return stdfs::path(home != nullptr ? home : "/") / ".config" / "autostart";
}

Autostart::Autostart(stdfs::path folder, std::string app_name, stdfs::path executable,
                     std::vector<std::string> args)
    : folder_(std::move(folder)),
      name_(std::move(app_name)),
      executable_(std::move(executable)),
      args_(std::move(args)) {}

stdfs::path Autostart::entry_path() const { return folder_ / (name_ + ".desktop"); }

std::string Autostart::exec_line() const {
  // Every part is quoted, even plain ones such as --flag, and the parts are joined by single
  // spaces.
  std::string line = quote_arg(executable_.string());
  for (const auto& a : args_) line += " " + quote_arg(a);
  return line;
}

CommandResult Autostart::is_enabled() const {
  // A missing or unreadable entry means off, not an error.
  std::ifstream in(entry_path());
  if (!in) return CommandResult::ok(false);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    // Drops a trailing CR so that lines of a CRLF file still compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A group header switches the scan on or off, so a switch-off key in any other group is
    // ignored.
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
      return CommandResult::ok(false);
    }
  }
  // The file exists and nothing switches it off, even when it has no [Desktop Entry] group.
  return CommandResult::ok(true);
}

CommandResult Autostart::enable() const {
  std::error_code ec;
  // Succeeds when the folder already exists; fails when part of the path is a file.
  stdfs::create_directories(folder_, ec);
  if (ec) return CommandResult::error("cannot create " + folder_.string() + ": " + ec.message());
  std::ostringstream entry;
  // Overwrites any existing entry, including one switched off, and states the enabled key that
  // is_enabled looks for.
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name_ << "\n"
        << "Exec=" << exec_line() << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  const std::string text = entry.str();
  // A non-empty text from write_atomically is its error.
  if (std::string err = fs::write_atomically(entry_path(), shell::Bytes(text.begin(), text.end()));
      !err.empty()) {
    return CommandResult::error(err);
  }
  return CommandResult::ok(nullptr);
}

CommandResult Autostart::disable() const {
  std::error_code ec;
  // Removing an absent file reports no error, so disabling twice succeeds.
  stdfs::remove(entry_path(), ec);
  if (ec)
    return CommandResult::error("cannot remove " + entry_path().string() + ": " + ec.message());
  return CommandResult::ok(nullptr);
}

}  // namespace quorvin::plugins::autostart
