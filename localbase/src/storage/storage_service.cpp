#include "storage/storage_service.hpp"

namespace localbase::storage {

http::Response StorageService::handle(const http::Request& /*req*/) {
  return http::Response::json(501, R"({"message":"not implemented yet"})");
}

}  // namespace localbase::storage
