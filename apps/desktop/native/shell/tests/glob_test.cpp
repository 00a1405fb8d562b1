/*
 * Runs shell::glob_match over a table of pattern and text pairs, each row stating whether it
 * should match. A failing row prints both strings.
 */
#include "shell/glob.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GlobMatch, FollowsShellGlobRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "main2", false}, {"/**", "/a/b/c", true},
      {"/**", "/", true},         {"/**", "", false},       {"/*", "/abc", true},
      {"/*", "/a/b", false},      {"a?c", "abc", true},     {"a?c", "a/c", false},
      {"/d/**", "/d-x/y", false}, {"*", "", true},          {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
