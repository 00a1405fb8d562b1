/*
 * Matches a text against a glob pattern. In the pattern, "**" spans any characters, "*" spans any
 * run without a slash, "?" takes one non-slash character, and every other character must equal its
 * counterpart. glob_match hands the work to the recursive glob_at.
 */
#include "shell/glob.hpp"

namespace shell {

namespace {

bool glob_at(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.substr(0, 2) == "**") {
      const std::string_view rest = p.substr(2);
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (glob_at(rest, t.substr(i))) return true;
      }
      return false;
    }
    if (p.front() == '*') {
      const std::string_view rest = p.substr(1);
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (glob_at(rest, t.substr(i))) return true;
        // A single star cannot cross a slash. For pattern "a*" and text "ab/c", the loop tries
        // "b/c" and "/c", meets the slash at i=1 and fails.
        if (i < t.size() && t[i] == '/') return false;
      }
      return false;
    }
    if (t.empty()) return false;
    if (p.front() == '?' ? t.front() == '/' : p.front() != t.front()) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  // The whole text must be used up when the pattern is.
  return t.empty();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return glob_at(pattern, text); }

}  // namespace shell
