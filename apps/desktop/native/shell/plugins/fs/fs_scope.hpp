#pragma once

// The file-system scope check, shared by the plugins that touch files. Every path is made
// absolute-and-real first: every symbolic link on the way is followed (dangling ones included)
// and "." and ".." are folded against what is real so far, so neither "$APPLOCALDATA/../x", nor a
// link inside the folder that points outside, nor "missing/../link" gets through.
// Thread-safe after construction (const methods only touch the file system read-only).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::plugins::fs {

// What the scope allows and denies: glob patterns over resolved absolute paths, each of which may
// begin with a variable such as "$APPLOCALDATA". The program supplies them from its permissions.
struct ScopeRules {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct ScopedPath {
  std::filesystem::path path;  // resolved; meaningful only when error is empty
  std::string error;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// Follows every symbolic link on the way (at most 40 hops) and folds "." and ".." against the
// real folder reached so far. The path must be absolute and hold no NUL. Returns the error text
// for relative paths, NULs and link loops.
ScopedPath resolve_real_path(const std::filesystem::path& path);

class FsScope {
 public:
  using Variables = std::vector<std::pair<std::string, std::filesystem::path>>;

  // variables maps names such as "$APPLOCALDATA" to folders; the folders are resolved once here.
  FsScope(const ScopeRules& rules, const Variables& variables);

  // Resolves the path and allows it when it matches an allow entry and no deny entry.
  [[nodiscard]] ScopedPath check(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::string prefix;   // resolved folder of the leading variable, or empty
    std::string pattern;  // glob for the rest
  };
  [[nodiscard]] static bool matches(const std::vector<Entry>& entries, const std::string& path);
  static std::vector<Entry> compile(const std::vector<std::string>& list,
                                    const Variables& variables);

  std::vector<Entry> allow_;
  std::vector<Entry> deny_;
};

}  // namespace quorvin::plugins::fs
