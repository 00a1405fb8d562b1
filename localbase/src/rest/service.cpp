/*
 * Turns one REST request into a dispatch: a shared schema snapshot is taken under a mutex (loaded
 * on first use, swapped whole by reload), the path is classified as root, table or rpc, a Call is
 * filled from headers and query, and it is handed to the rpc, read or write handler. Every
 * exception is caught and becomes an error Result whose commit is false. begin_read runs the same
 * front steps but keeps the Call and a TableRead alive in a heap State, so the caller can send
 * each statement itself and feed back the answers.
 */
#include "rest/service.hpp"

#include <nlohmann/json.hpp>

#include "rest/handler.hpp"

namespace localbase::rest {
namespace {

constexpr std::string_view kPrefix = "/rest/v1";

// The schema a request names with Accept-Profile (reads) or Content-Profile (writes).
void check_profile(const http::Request& req, const SchemaCache& cache) {
  // GET and HEAD are checked against accept-profile and every other method against
  // content-profile. An empty header counts as absent. Only the cache's one schema is served, so
  // any other name is refused with 406.
  bool read = Service::read_only(req);
  auto profile = req.header(read ? "accept-profile" : "content-profile");
  if (profile && !profile->empty() && *profile != cache.schema) {
    throw ApiError(406, "PGRST106", "The schema must be one of the following: " + cache.schema);
  }
}

// Each relation becomes "/name" and each function "/rpc/name", both with empty objects. For
// example, a table messages and a function f give the paths "/messages" and "/rpc/f".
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

// The catalogue is read before the lock is taken, so a slow load never blocks snapshot(). If load
// throws, schema_ is never touched.
void Service::reload(PGconn* conn) {
  auto fresh = std::make_shared<const SchemaCache>(SchemaCache::load(conn));
  std::lock_guard lock(mutex_);
  schema_ = std::move(fresh);
}

bool Service::read_only(const http::Request& req) {
  return req.method == "GET" || req.method == "HEAD";
}

// The pointer is checked under the lock. If it is empty, the cache is loaded without the lock, so
// two threads may both load. Only the first to retake the lock installs its copy, and both then
// return that same pointer.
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

// Wrapping the raw connection lets both overloads share the Executor path.
Result Service::handle(const http::Request& req, const RequestContext& ctx, PGconn* txn) const {
  ConnectionExecutor db(txn);
  return handle(req, ctx, db);
}

// Any failure to load, including the lazy first load, is answered as a 503 carrying the original
// what() text.
std::shared_ptr<const SchemaCache> Service::schema_for(PGconn* conn) const {
  try {
    return snapshot(conn);
  } catch (const std::exception& e) {
    throw ApiError(503, "PGRST002", "Could not query the database for the schema cache", e.what());
  }
}

// For example, "/rest/v1/rpc/f" becomes "/rpc/f", then "rpc/f", then rpc=true with name "f". The
// name is a view into req.path, so it is only valid while req lives.
Service::Target Service::target_of(const http::Request& req) {
  std::string_view path = req.path;
  if (path.starts_with(kPrefix)) path.remove_prefix(kPrefix.size());
  if (path.empty() || path == "/") {
    if (req.method != "GET" && req.method != "HEAD") {
      throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
    }
    return {.root = true, .rpc = false, .name = {}};
  }
  // Drops the single leading character, the slash after the prefix.
  path.remove_prefix(1);
  bool rpc = path.starts_with("rpc/");
  if (rpc) path.remove_prefix(4);
  // Nested segments such as "a/b" and an empty name such as "/rest/v1/rpc/" are refused here.
  if (path.empty() || path.find('/') != std::string_view::npos) {
    throw ApiError(404, "PGRST125", "Invalid path specified in request URL");
  }
  // Functions take GET, HEAD and POST, while tables also take PATCH and DELETE. For example, PUT
  // on a table or DELETE on "rpc/f" is refused with 405.
  bool known_method = req.method == "GET" || req.method == "HEAD" || (req.method == "POST") ||
                      (!rpc && (req.method == "PATCH" || req.method == "DELETE"));
  if (!known_method) {
    throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
  }
  return {.rpc = rpc, .name = path};
}

// The profile is checked first, so a wrong schema is refused before any query text is parsed. The
// keys select, columns and on_conflict are taken out, and every other key becomes a filter
// parameter in query order, duplicates included. A repeated select keeps the last value. An absent
// select is parsed as "*", and select_given records the difference.
void Service::fill(Call& call, std::string_view target) const {
  const http::Request& req = call.req;
  check_profile(req, call.cache);
  call.max_rows = options_.max_rows;
  call.max_answer_bytes = options_.max_answer_bytes;
  call.target = std::string(target);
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
}

// An ApiError keeps its own status and code. Any other std::exception becomes a 500 PGRST000
// carrying its what() text. Commit is false in both cases.
Result Service::failure(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const ApiError& e) {
    return {error_response(e), false};
  } catch (const std::exception& e) {
    return {error_response(ApiError(500, "PGRST000", "Internal error", e.what())), false};
  }
}

// The schema is loaded before the target because even the root document needs it. rpc is tested
// before read_only, so a GET of "rpc/f" goes to the function handler. catch (...) is what keeps
// bad input from ever escaping as an exception.
Result Service::handle(const http::Request& req, const RequestContext& ctx, Executor& db) const {
  try {
    std::shared_ptr<const SchemaCache> schema = schema_for(db.connection());
    Target target = target_of(req);
    if (target.root) return {root_document(*schema), true};
    Call call{req, *schema, ctx, db};
    fill(call, target.name);
    if (target.rpc) return handle_rpc(call);
    if (read_only(req)) return handle_read(call);
    return handle_write(call);
  } catch (...) {
    return failure(std::current_exception());
  }
}

namespace {
// A stepped read sends its statements itself; only the catalogue is read through here.
class CatalogueOnly : public Executor {
 public:
  explicit CatalogueOnly(PGconn* conn) : conn_(conn) {}
  // Any statement sent through this executor throws, and failure() turns that into a 500 result.
  [[nodiscard]] PgResult run(const std::string& /*sql*/, const Params& /*params*/) override {
    throw std::logic_error("a stepped read ran a statement of its own");
  }
  [[nodiscard]] PGconn* connection() const override { return conn_; }

 private:
  PGconn* conn_;
};
}  // namespace

// Members are built in declaration order. schema, ctx and db come before call because call is
// built from *schema, ctx and db. Since the State lives behind a unique_ptr, those addresses stay
// fixed while call refers to them.
struct Service::SteppedRead::State {
  State(std::shared_ptr<const SchemaCache> s, const http::Request& req, RequestContext c,
        PGconn* conn)
      : schema(std::move(s)), ctx(std::move(c)), db(conn), call(req, *schema, ctx, db) {}

  std::shared_ptr<const SchemaCache> schema;
  RequestContext ctx;
  CatalogueOnly db;
  Call call;
  // Emplaced only after fill(), because the TableRead is built from the filled Call.
  std::optional<TableRead> read;
  Result result;
};

Service::SteppedRead::SteppedRead(std::unique_ptr<State> state) : s_(std::move(state)) {}
Service::SteppedRead::~SteppedRead() = default;

// These dereference read, which begin_read always emplaces before it hands out a SteppedRead.
const std::string& Service::SteppedRead::sql() const { return s_->read->sql(); }
const Params& Service::SteppedRead::params() const { return s_->read->params(); }

// A false return means another statement is ready. When the read finishes, its result is moved
// out. An exception thrown while answering becomes an error result and also ends the read with
// true.
bool Service::SteppedRead::answer(const PGresult* res) {
  try {
    if (!s_->read->answer(res)) return false;
    s_->result = s_->read->take_result();
  } catch (...) {
    s_->result = failure(std::current_exception());
  }
  return true;
}

void Service::SteppedRead::fail(const std::exception_ptr& failure) {
  s_->result = Service::failure(failure);
}

// Moves the result out, so only the first call yields it.
Result Service::SteppedRead::take_result() { return std::move(s_->result); }

// Uses the same front steps as handle(). The root document and any refusal come back as a ready
// result. Function calls and writes come back as an empty Begun, so the caller falls back to
// handle().
Service::Begun Service::begin_read(const http::Request& req, const RequestContext& ctx,
                                   PGconn* catalogue) const {
  try {
    std::shared_ptr<const SchemaCache> schema = schema_for(catalogue);
    Target target = target_of(req);
    if (target.root) return {Result{root_document(*schema), true}, nullptr};
    if (target.rpc || !read_only(req)) return {};
    auto state = std::make_unique<SteppedRead::State>(std::move(schema), req, ctx, catalogue);
    fill(state->call, target.name);
    state->read.emplace(state->call);
    // The constructor is private and reached through friendship, so std::make_unique cannot call
    // it.
    return {std::nullopt, std::unique_ptr<SteppedRead>(new SteppedRead(std::move(state)))};
  } catch (...) {
    return {failure(std::current_exception()), nullptr};
  }
}

}  // namespace localbase::rest
