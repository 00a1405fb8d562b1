#pragma once

// The file scope the program grants its window: the local data folder and everything below it.

#include "fs_scope.hpp"

namespace quorvin::testing {

inline plugins::fs::ScopeRules data_folder_rules() {
  return {{"$APPLOCALDATA", "$APPLOCALDATA/**"}, {}};
}

}  // namespace quorvin::testing
