/*
 * Confines file access to configured folders. resolve_real_path turns an absolute path into one
 * with each existing symbolic link followed and "." and ".." removed, and the tail of the path
 * need not exist. FsScope compiles the allow and deny lists once, replacing a leading variable
 * name with its resolved folder as a literal prefix. check resolves the request the same way and
 * accepts it only if an allow entry matches and no deny entry does.
 */
#include "permissions/fs_scope.hpp"

#include <deque>
#include <system_error>

namespace quorvin::permissions {

namespace fs = std::filesystem;

ScopedPath resolve_real_path(const fs::path& path) {
  if (!path.is_absolute()) return {{}, "path must be absolute: " + path.string()};
  const fs::path relative = path.relative_path();
  // Components go through a queue so a link's target can be put in front of the rest and walked
  // again.
  std::deque<fs::path> pending(relative.begin(), relative.end());
  fs::path result = "/";
  int hops = 0;
  bool past_existing = false;  // below a missing folder nothing can be a link
  while (!pending.empty()) {
    const fs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." acts on the already resolved result; for example, in /a/b/.. with b linking to /x/y,
      // it leads to /x.
      result = result.parent_path();
      continue;
    }
    fs::path next = result / part;
    if (!past_existing) {
      std::error_code ec;
      const auto st = fs::symlink_status(next, ec);
      if (!ec && fs::is_symlink(st)) {
        // hops counts links across the whole path, so a link loop stops after 40 steps.
        if (++hops > 40) return {{}, "too many levels of symbolic links: " + path.string()};
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return {{}, "cannot read link " + next.string() + ": " + ec.message()};
        // A relative target is resolved from the link's folder, which result still holds.
        if (target.is_absolute()) result = "/";
        const fs::path rel = target.is_absolute() ? target.relative_path() : target;
        pending.insert(pending.begin(), rel.begin(), rel.end());
        continue;
      }
      // Once a component is missing or cannot be inspected, the rest of the path is appended as
      // written.
      if (ec || !fs::exists(st)) past_existing = true;
    }
    result = std::move(next);
  }
  return {result, {}};
}

FsScope::FsScope(FsScopeTable table, const Variables& variables)
    : allow_(compile(table.allow, variables)), deny_(compile(table.deny, variables)) {}

std::vector<FsScope::Entry> FsScope::compile(std::span<const std::string_view> list,
                                             const Variables& variables) {
  std::vector<Entry> out;
  for (const std::string_view entry : list) {
    Entry e{{}, std::string(entry)};
    for (const auto& [name, folder] : variables) {
      // The first variable whose name starts the entry is used; an entry that matches no variable
      // keeps an empty prefix and is matched as a plain pattern.
      if (entry.substr(0, name.size()) != name) continue;
      const ScopedPath real = resolve_real_path(folder);
      // A variable whose folder cannot be resolved matches nothing.
      e.prefix = real.ok() ? real.path.string() : std::string("\0unresolved", 11);
      e.pattern = std::string(entry.substr(name.size()));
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
    if (glob_match(pattern, rest)) return true;
  }
  return false;
}

ScopedPath FsScope::check(const fs::path& path) const {
  ScopedPath real = resolve_real_path(path);
  if (!real.ok()) return real;
  const std::string s = real.path.string();
  // A deny match refuses the path even when an allow entry also matches.
  if (!matches(allow_, s) || matches(deny_, s)) {
    return {{}, "forbidden path: " + path.string() + " is outside the application's data folder"};
  }
  return real;
}

}  // namespace quorvin::permissions
