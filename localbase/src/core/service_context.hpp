#pragma once

// What every service is built from: the settings and the shared database pool.

#include "core/pg.hpp"
#include "core/settings.hpp"

namespace localbase {

struct ServiceContext {
  const Settings& settings;
  pg::Pool& pool;
};

}  // namespace localbase
