#include "fs_scope.hpp"

#include <deque>
#include <shell/glob.hpp>
#include <system_error>

namespace quorvin::plugins::fs {

namespace stdfs = std::filesystem;

ScopedPath resolve_real_path(const stdfs::path& path) {
  // The system reads a path only up to its first NUL: what we check must be what it opens.
  if (path.native().find('\0') != std::string::npos) {
    return {{}, "invalid path: it contains a NUL character"};
  }
  if (!path.is_absolute()) return {{}, "path must be absolute: " + path.string()};
  const stdfs::path relative = path.relative_path();
  std::deque<stdfs::path> pending(relative.begin(), relative.end());
  // Holds only real folders (every link on the way already followed), so ".." is its parent.
  stdfs::path result = "/";
  int hops = 0;
  while (!pending.empty()) {
    const stdfs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    stdfs::path next = result / part;
    // Every part is looked at, also after a missing one: a later ".." can lead back to a folder
    // that exists and holds links.
    std::error_code ec;
    const auto st = stdfs::symlink_status(next, ec);
    if (!ec && stdfs::is_symlink(st)) {
      if (++hops > 40) return {{}, "too many levels of symbolic links: " + path.string()};
      const stdfs::path target = stdfs::read_symlink(next, ec);
      if (ec) return {{}, "cannot read link " + next.string() + ": " + ec.message()};
      if (target.is_absolute()) result = "/";
      const stdfs::path rel = target.is_absolute() ? target.relative_path() : target;
      pending.insert(pending.begin(), rel.begin(), rel.end());
      continue;
    }
    result = std::move(next);
  }
  return {result, {}};
}

FsScope::FsScope(const ScopeRules& rules, const Variables& variables)
    : allow_(compile(rules.allow, variables)), deny_(compile(rules.deny, variables)) {}

std::vector<FsScope::Entry> FsScope::compile(const std::vector<std::string>& list,
                                             const Variables& variables) {
  std::vector<Entry> out;
  for (const std::string& entry : list) {
    Entry e{{}, entry};
    for (const auto& [name, folder] : variables) {
      if (entry.compare(0, name.size(), name) != 0) continue;
      const ScopedPath real = resolve_real_path(folder);
      // A variable whose folder cannot be resolved matches nothing.
      e.prefix = real.ok() ? real.path.string() : std::string("\0unresolved", 11);
      e.pattern = entry.substr(name.size());
      break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool FsScope::matches(const std::vector<Entry>& entries, const std::string& path) {
  for (const Entry& e : entries) {
    if (path.compare(0, e.prefix.size(), e.prefix) != 0) continue;
    std::string_view rest = std::string_view(path).substr(e.prefix.size());
    // The root folder "/" already ends in a separator.
    std::string_view pattern = e.pattern;
    if (!e.prefix.empty() && e.prefix.back() == '/' && pattern.substr(0, 1) == "/") {
      pattern.remove_prefix(1);
    }
    if (shell::glob_match(pattern, rest)) return true;
  }
  return false;
}

ScopedPath FsScope::check(const stdfs::path& path) const {
  ScopedPath real = resolve_real_path(path);
  if (!real.ok()) return real;
  const std::string s = real.path.string();
  if (!matches(allow_, s) || matches(deny_, s)) {
    return {{}, "forbidden path: " + path.string() + " is outside the application's data folder"};
  }
  return real;
}

}  // namespace quorvin::plugins::fs
