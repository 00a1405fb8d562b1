#pragma once

// The record the shell is built from, made once at start on the context thread: configuration,
// application information, the embedded assets and the default window icon. Pure data; the same
// on every launch. The plugins' permission tables are generated data of their own
// (permissions/permissions.hpp) and are read from there.

#include <memory>

#include "shell/context.hpp"

namespace quorvin::context {

struct GeneratedContext {
  shell::Context shell;
};

// Any thread (the program calls it on the context thread). Takes the asset reader over.
// A configuration that does not parse is a build defect and fatal.
GeneratedContext build_generated_context(std::shared_ptr<const shell::AssetReader> assets);

// The 32 x 32 RGBA window and tray icon.
shell::Image default_window_icon();

// Parses "major.minor.patch"; nothing for anything else.
std::optional<shell::SemVer> parse_semver(std::string_view text);

}  // namespace quorvin::context
