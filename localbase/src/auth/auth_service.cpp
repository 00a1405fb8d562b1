#include "auth/auth_service.hpp"

namespace localbase::auth {

http::Response AuthService::handle(const http::Request& /*req*/) {
  return http::Response::json(501, R"({"message":"not implemented yet"})");
}

}  // namespace localbase::auth
