#include "functions/functions_service.hpp"

namespace localbase::functions {

http::Response FunctionsService::handle(const http::Request& /*req*/) {
  return http::Response::json(501, R"({"message":"not implemented yet"})");
}

}  // namespace localbase::functions
