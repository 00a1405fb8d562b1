#include "rest/service.hpp"

#include <nlohmann/json.hpp>

#include "rest/handler.hpp"

namespace localbase::rest {
namespace {

constexpr std::string_view kPrefix = "/rest/v1";

// The schema a request names with Accept-Profile (reads) or Content-Profile (writes).
void check_profile(const http::Request& req, const SchemaCache& cache) {
  bool read = Service::read_only(req);
  auto profile = req.header(read ? "accept-profile" : "content-profile");
  if (profile && !profile->empty() && *profile != cache.schema) {
    throw ApiError(406, "PGRST106", "The schema must be one of the following: " + cache.schema);
  }
}

http::Response root_document(const SchemaCache& cache) {
  nlohmann::json paths = nlohmann::json::object();
  for (const auto& [name, rel] : cache.relations) paths["/" + name] = nlohmann::json::object();
  for (const auto& [name, fn] : cache.functions) paths["/rpc/" + name] = nlohmann::json::object();
  nlohmann::json doc = {{"swagger", "2.0"},
                        {"info", {{"title", "localbase REST"}, {"version", "1"}}},
                        {"paths", paths}};
  return http::Response::json(200, doc.dump());
}

}  // namespace

Service::Service() = default;
Service::Service(Options options) : options_(options) {}
Service::~Service() = default;

void Service::reload(PGconn* conn) {
  auto fresh = std::make_shared<const SchemaCache>(SchemaCache::load(conn));
  std::lock_guard lock(mutex_);
  schema_ = std::move(fresh);
}

bool Service::read_only(const http::Request& req) {
  return req.method == "GET" || req.method == "HEAD";
}

std::shared_ptr<const SchemaCache> Service::snapshot(PGconn* conn) const {
  {
    std::lock_guard lock(mutex_);
    if (schema_) return schema_;
  }
  auto fresh = std::make_shared<const SchemaCache>(SchemaCache::load(conn));
  std::lock_guard lock(mutex_);
  if (!schema_) schema_ = std::move(fresh);
  return schema_;
}

Result Service::handle(const http::Request& req, const RequestContext& ctx, PGconn* txn) const {
  ConnectionExecutor db(txn);
  return handle(req, ctx, db);
}

Result Service::handle(const http::Request& req, const RequestContext& ctx, Executor& db) const {
  try {
    std::shared_ptr<const SchemaCache> schema;
    try {
      schema = snapshot(db.connection());
    } catch (const std::exception& e) {
      throw ApiError(503, "PGRST002", "Could not query the database for the schema cache",
                     e.what());
    }
    std::string_view path = req.path;
    if (path.starts_with(kPrefix)) path.remove_prefix(kPrefix.size());
    if (path.empty() || path == "/") {
      if (req.method != "GET" && req.method != "HEAD") {
        throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
      }
      return {root_document(*schema), true};
    }
    path.remove_prefix(1);
    bool rpc = path.starts_with("rpc/");
    if (rpc) path.remove_prefix(4);
    if (path.empty() || path.find('/') != std::string_view::npos) {
      throw ApiError(404, "PGRST125", "Invalid path specified in request URL");
    }
    bool known_method = req.method == "GET" || req.method == "HEAD" || (req.method == "POST") ||
                        (!rpc && (req.method == "PATCH" || req.method == "DELETE"));
    if (!known_method) {
      throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
    }
    check_profile(req, *schema);

    Call call{req, *schema, ctx, db};
    call.max_rows = options_.max_rows;
    call.max_answer_bytes = options_.max_answer_bytes;
    call.target = std::string(path);
    call.prefs = parse_prefer(req.header("prefer"));
    call.single = wants_single_object(req.header("accept"));
    call.head = req.method == "HEAD";
    std::optional<std::string> select_text;
    for (auto& [key, value] : parse_query(req.query)) {
      if (key == "select") {
        select_text = value;
      } else if (key == "columns") {
        call.columns = value;
      } else if (key == "on_conflict") {
        call.on_conflict = value;
      } else {
        call.params.emplace_back(std::move(key), std::move(value));
      }
    }
    call.select_given = select_text.has_value();
    call.select = parse_select(select_text.value_or("*"));

    if (rpc) return handle_rpc(call);
    if (read_only(req)) return handle_read(call);
    return handle_write(call);
  } catch (const ApiError& e) {
    return {error_response(e), false};
  } catch (const std::exception& e) {
    return {error_response(ApiError(500, "PGRST000", "Internal error", e.what())), false};
  }
}

}  // namespace localbase::rest
