#include "rest/service.hpp"

namespace localbase::rest {

struct SchemaCache {};

Service::Service() = default;
Service::~Service() = default;

void Service::reload(PGconn* /*conn*/) {
  std::lock_guard lock(mutex_);
  schema_ = std::make_shared<SchemaCache>();
}

bool Service::read_only(const http::Request& req) {
  return req.method == "GET" || req.method == "HEAD";
}

std::shared_ptr<const SchemaCache> Service::snapshot(PGconn* conn) const {
  std::lock_guard lock(mutex_);
  if (!schema_) schema_ = std::make_shared<SchemaCache>();
  (void)conn;
  return schema_;
}

Result Service::handle(const http::Request& /*req*/, const RequestContext& /*ctx*/,
                       PGconn* txn) const {
  auto schema = snapshot(txn);
  return {
      http::Response::json(
          501, R"({"code":"PGRST000","message":"not implemented yet","details":null,"hint":null})"),
      false};
}

}  // namespace localbase::rest
