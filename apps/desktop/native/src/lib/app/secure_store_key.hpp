#pragma once

#include <string_view>

#include "shell/command.hpp"

namespace quorvin::app {

// The secure store's key function: the password's UTF-8 bytes, unchanged (the store derives its
// file key from them itself). No state; any thread.
shell::Bytes secure_store_key(std::string_view password);

}  // namespace quorvin::app
