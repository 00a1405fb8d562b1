#pragma once

#include "core/service_context.hpp"
#include "http/message.hpp"

namespace localbase::storage {

class StorageService {
 public:
  explicit StorageService(ServiceContext ctx) : ctx_(ctx) {}
  // Any thread, concurrently.
  http::Response handle(const http::Request& req);

 private:
  ServiceContext ctx_;
};

}  // namespace localbase::storage
