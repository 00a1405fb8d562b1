#pragma once

// The secure-store plugin ("secure-store"): its commands over SecureStore; the key function is
// the program's (it turns the caller's password into key bytes).

#include <memory>
#include <shell/plugin.hpp>

#include "secure_store.hpp"

namespace quorvin::plugins {

std::unique_ptr<shell::Plugin> make_secure_store_plugin(secure_store::KeyFunction key_function);

}  // namespace quorvin::plugins
