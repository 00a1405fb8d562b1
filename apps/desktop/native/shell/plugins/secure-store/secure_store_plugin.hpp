#pragma once

// The secure-store plugin ("secure-store"): its commands over SecureStore; the key function is
// the program's (it turns the caller's password into key bytes).

#include <memory>
#include <shell/plugin.hpp>

#include "secure_store.hpp"

namespace quorvin::plugins {

// Snapshot files may lie where the rules allow ("$APPLOCALDATA" stands for the data folder).
std::unique_ptr<shell::Plugin> make_secure_store_plugin(secure_store::KeyFunction key_function,
                                                        fs::ScopeRules rules);

}  // namespace quorvin::plugins
