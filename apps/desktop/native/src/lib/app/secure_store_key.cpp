#include "app/secure_store_key.hpp"

namespace quorvin::app {

// Copies the password's bytes into the key one for one.
shell::Bytes secure_store_key(std::string_view password) {
  return {password.begin(), password.end()};
}

}  // namespace quorvin::app
