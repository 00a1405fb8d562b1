/*
 * Serves the storage routes under /storage/v1: bucket reads, object upload, download, signed
 * links, listing and deletion. Object rows live in storage.objects, and their bytes live in files
 * named by bucket and version uuid under the storage folder. handle picks a route from path and
 * method and gives one pooled connection to the handler. Caller-scoped queries run through
 * run_in_request_transaction, while bucket lookups, public downloads and signed downloads query
 * the connection directly. Each upload writes a new version file and removes the version it
 * replaced once the row is stored; deletes remove version files after the rows are gone.
 */
#include "storage/storage_service.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/crypto.hpp"
#include "core/jwt.hpp"
#include "core/request_transaction.hpp"
#include "core/url.hpp"
#include "storage/media_type.hpp"
#include "storage/multipart.hpp"
#include "storage/object_path.hpp"

namespace localbase::storage {
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The hosted storage style: HTTP 400 for every refusal, the meaning in "statusCode".
http::Response error(int semantic, const std::string& code, const std::string& message) {
  // Only 5xx statuses pass through. Any other meaning becomes 400 with the meaning carried as
  // text, so error(404, ...) answers 400 with statusCode "404".
  int status = semantic >= 500 ? semantic : 400;
  return http::Response::json(status, json{{"statusCode", std::to_string(semantic)},
                                           {"code", code},
                                           {"error", code},
                                           {"message", message}}
                                          .dump());
}

http::Response not_found() { return error(404, "not_found", "Object not found"); }
http::Response bucket_not_found() { return error(404, "Bucket not found", "Bucket not found"); }

http::Response from_pg(const pg::Error& e) {
  // 42501 is the Postgres insufficient-privilege state, which row-level security raises. 23505 is
  // a unique violation and 23503 a foreign-key violation, answered as a missing bucket. P0001
  // comes from a raised exception, and class 22 covers data exceptions.
  if (e.sqlstate == "42501") {
    return error(403, "Unauthorized", "new row violates row-level security policy");
  }
  if (e.sqlstate == "23505") return error(409, "Duplicate", "The resource already exists");
  if (e.sqlstate == "23503") return bucket_not_found();
  if (e.sqlstate == "P0001") return error(400, "InvalidRequest", e.message);
  if (e.sqlstate.rfind("22", 0) == 0) return error(400, "InvalidRequest", e.message);
  // Unmapped states are logged with their message, but the client only gets a generic 500.
  std::cerr << "localbase: storage: " << e.sqlstate << ' ' << e.message << '\n';
  return error(500, "DatabaseError", "Internal database error");
}

bool mime_allowed(const std::string& essence, const json& allowed) {
  // A missing or empty list allows every type. Non-string entries are ignored.
  if (!allowed.is_array() || allowed.empty()) return true;
  for (const auto& a : allowed) {
    if (!a.is_string()) continue;
    std::string pattern = a;
    std::transform(pattern.begin(), pattern.end(), pattern.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (pattern == essence) return true;
    if (pattern.size() > 2 && pattern.substr(pattern.size() - 2) == "/*" &&
        essence.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0) {
      return true;
    }
  }
  return false;
}

// A cache-control value goes back out as a header: only plain directives are kept.
bool valid_cache_control(std::string_view v) {
  // Only letters, digits, '=', ',', space, '-' and '_' are accepted, so no CR, LF or quote can
  // reach the response header.
  if (v.empty() || v.size() > 256) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '=' ||
           c == ',' || c == ' ' || c == '-' || c == '_';
  });
}

// A read-only view of a whole file, without copying it into memory.
class MappedFile {
 public:
  // On any failure ok() stays false. A zero-length file is ok with no mapping, and view() then
  // gives an empty string_view.
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      ok_ = true;
      if (size_ > 0) {
        // The read-only private mapping stays valid after the descriptor is closed below, until
        // the destructor unmaps it.
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
          ok_ = false;
        } else {
          data_ = static_cast<const char*>(p);
        }
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  // Copying is deleted so two objects never unmap the same region.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

bool write_file(const fs::path& p, std::string_view bytes) {
  // Any existing file is truncated. Success is judged by the stream state after the write, so a
  // failed open or a short write returns false.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::optional<std::string> owner_of(const http::Request& req) {
  // claims_json is parsed without exceptions. Malformed claims, a missing sub, or a sub that is
  // not a uuid give no owner, so the row is stored with a null owner.
  auto claims = json::parse(req.claims_json, nullptr, false);
  if (claims.is_object() && claims.contains("sub") && claims["sub"].is_string() &&
      crypto::is_uuid(claims["sub"].get<std::string>())) {
    return claims["sub"].get<std::string>();
  }
  return std::nullopt;
}

// Backslash-escapes the LIKE wildcards and the escape character itself so a search term matches
// literally; 'a_b%' becomes 'a\_b\%'.
std::string like_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Bucket row read with the platform's own rights, as the hosted service does.
struct Bucket {
  bool is_public = false;
  std::optional<long long> size_limit;
  json allowed_mime = nullptr;
};

std::optional<Bucket> find_bucket(PGconn* conn, const std::string& id) {
  // Runs on the connection as given, not inside run_in_request_transaction.
  auto r = pg::exec(conn,
                    "select public, file_size_limit, to_jsonb(allowed_mime_types)::text"
                    " from storage.buckets where id = $1",
                    {id});
  if (r.rows() == 0) return std::nullopt;
  Bucket b;
  // Postgres text output shows booleans as 't' or 'f'.
  b.is_public = r.get(0, 0) == "t";
  // A null limit means no size limit. A null type list leaves allowed_mime null, which
  // mime_allowed treats as allowing every type.
  if (!r.is_null(0, 1)) b.size_limit = std::stoll(r.get(0, 1));
  if (!r.is_null(0, 2)) b.allowed_mime = json::parse(r.get(0, 2), nullptr, false);
  return b;
}

}  // namespace

StorageService::StorageService(ServiceContext ctx)
    : ctx_(ctx), root_(ctx.settings.storage_dir), incoming_((root_ / ".incoming").string()) {
  std::error_code ec;
  // Errors are collected in ec and ignored, so a missing or unwritable folder does not stop
  // construction.
  fs::create_directories(incoming_, ec);
  // Uploads a crash left behind.
  for (const auto& entry : fs::directory_iterator(incoming_, ec)) fs::remove(entry.path(), ec);
}

bool StorageService::is_upload(const http::Request& req) {
  // Only POST or PUT to /storage/v1/object/<bucket>/<name> counts. The sign, list, public,
  // authenticated, move and copy routes are excluded.
  if (req.method != "POST" && req.method != "PUT") return false;
  constexpr std::string_view kObject = "/storage/v1/object/";
  std::string_view p = req.path;
  if (!p.starts_with(kObject)) return false;
  p.remove_prefix(kObject.size());
  for (std::string_view op : {"sign/", "list/", "public/", "authenticated/", "move", "copy"}) {
    if (p.starts_with(op)) return false;
  }
  return true;
}

std::optional<http::Response> StorageService::admit_upload(const http::Request& req) {
  // Strips '/storage/v1/object', leaving '/bucket/name' for split_bucket.
  auto [bucket, name] = split_bucket(
      std::string_view(req.path).substr(std::string_view("/storage/v1/object").size()));
  auto lease = ctx_.pool.acquire();
  if (names_session(req)) require_live_session(lease.get(), req);
  if (!valid_bucket_id(bucket)) return bucket_not_found();
  auto b = find_bucket(lease.get(), bucket);
  if (!b) return bucket_not_found();
  // A multipart body carries a little more than its file; the exact check follows the upload.
  constexpr long long kMultipartSlack = 64LL * 1024;
  auto length = req.header("content-length");
  // Content-Length is used only when it is 1 to 15 decimal digits, so stoll cannot throw or
  // overflow; otherwise this early check is skipped. With a 1 MiB limit, a length above 1,114,112
  // bytes is refused.
  if (b->size_limit && length && !length->empty() && length->size() < 16 &&
      std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::stoll(*length) > *b->size_limit + kMultipartSlack) {
    return error(413, "Payload too large", "The object exceeded the maximum allowed size");
  }
  // nullopt lets the upload proceed.
  return std::nullopt;
}

http::Response StorageService::handle(const http::Request& req) {
  // Assumes the path begins with /storage/v1. sub is the rest, for example '/object/b/x'.
  std::string sub = req.path.substr(std::string("/storage/v1").size());
  auto starts = [&](std::string_view p) { return sub.rfind(p, 0) == 0; };
  auto lease = ctx_.pool.acquire();
  PGconn* conn = lease.get();
  const std::string& m = req.method;
  // HEAD is treated like GET.
  bool read = m == "GET" || m == "HEAD";
  try {
    if (sub == "/bucket" || starts("/bucket/")) {
      if (!read) return error(400, "InvalidRequest", "Buckets are managed by migrations here");
      // '/bucket/' is 8 characters long, so '/bucket/avatars' yields 'avatars'. A bare '/bucket'
      // yields an empty id, which lists all buckets.
      return buckets(req, conn, sub.size() > 8 ? sub.substr(8) : "");
    }
    auto target = [&](std::string_view prefix) {
      return split_bucket(std::string_view(sub).substr(prefix.size()));
    };
    std::pair<std::string, std::string> bn;
    // The specific object prefixes are tested before the generic '/object/' route; otherwise
    // 'public' would be read as a bucket name.
    if (starts("/object/public/") && read) {
      bn = target("/object/public/");
      return download(req, conn, bn.first, bn.second, true);
    }
    if (starts("/object/authenticated/") && read) {
      bn = target("/object/authenticated/");
      return download(req, conn, bn.first, bn.second, false);
    }
    if (starts("/object/sign/")) {
      bn = target("/object/sign/");
      if (read) return signed_get(req, conn, bn.first, bn.second);
      if (m == "POST") return sign(req, conn, bn.first, bn.second);
    }
    if (starts("/object/list/") && m == "POST") {
      return list(req, conn, target("/object/list/").first);
    }
    if (starts("/object/")) {
      bn = target("/object/");
      if (m == "POST" || m == "PUT") return upload(req, conn, bn.first, bn.second);
      if (read) return download(req, conn, bn.first, bn.second, false);
      if (m == "DELETE") {
        // A DELETE with a name removes that one object. Without a name, the JSON body's prefixes
        // list names the objects.
        if (!bn.second.empty()) return remove(req, conn, bn.first, json::array({bn.second}));
        auto body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array()) {
          return error(400, "InvalidRequest", "body must contain prefixes");
        }
        return remove(req, conn, bn.first, body["prefixes"]);
      }
    }
  } catch (const pg::Error& e) {
    // Unavailable-database states are rethrown to the caller. Other database errors become
    // storage-style answers.
    if (pg::is_unavailable(e.sqlstate)) throw;
    return from_pg(e);
  }
  return error(404, "not_found", "Route not found");
}

http::Response StorageService::upload(const http::Request& req, PGconn* conn,
                                      const std::string& bucket, const std::string& name) {
  if (!valid_bucket_id(bucket)) return bucket_not_found();
  if (!valid_object_name(name)) return error(400, "InvalidKey", "Invalid key: " + name);
  auto b = find_bucket(conn, bucket);
  if (!b) return bucket_not_found();

  // Defaults are application/octet-stream when no type is given and one hour of caching.
  std::string content_type = req.header("content-type").value_or("application/octet-stream");
  std::string cache_control = req.header("cache-control").value_or("max-age=3600");
  if (!valid_cache_control(cache_control)) {
    return error(400, "InvalidRequest", "Invalid cache-control header");
  }
  json user_metadata = nullptr;
  // The body is in memory (small requests) or in a file the server streamed it into.
  std::optional<MappedFile> mapped;
  std::string_view body = req.body;
  // mapped must outlive every view into body, multipart parts included. It is reset only after the
  // bytes have been hashed and written or moved.
  if (!req.body_file.empty()) {
    mapped.emplace(req.body_file);
    if (!mapped->ok()) return error(500, "InternalError", "Could not read the upload");
    body = mapped->view();
  }
  std::string_view bytes = body;
  // A raw body already lies in its own file, which becomes the object's file as it is.
  bool body_is_object = !req.body_file.empty();
  // For multipart, the first part with a filename or with no name is the file. 'cacheControl' and
  // 'metadata' parts set those values, and other parts are ignored.
  if (auto boundary = multipart_boundary(content_type)) {
    auto parts = parse_multipart(body, *boundary);
    if (!parts) return error(400, "InvalidRequest", "Malformed multipart body");
    bool have_file = false;
    for (auto& p : *parts) {
      if (p.name == "cacheControl") {
        // At most 10 digits are accepted, so '300' becomes 'max-age=300', which stays within what
        // valid_cache_control accepts.
        if (p.body.empty() || p.body.size() > 10 ||
            !std::all_of(p.body.begin(), p.body.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
          return error(400, "InvalidRequest", "cacheControl must be a number of seconds");
        }
        cache_control = "max-age=" + std::string(p.body);
      } else if (p.name == "metadata") {
        user_metadata = json::parse(p.body, nullptr, false);
        // Metadata that is not JSON is dropped instead of refused.
        if (user_metadata.is_discarded()) user_metadata = nullptr;
      } else if (!have_file && (!p.filename.empty() || p.name.empty())) {
        bytes = p.body;
        // A file part without its own type is stored as UTF-8 text.
        content_type = p.content_type.empty() ? "text/plain;charset=UTF-8" : p.content_type;
        have_file = true;
      }
    }
    if (!have_file) return error(400, "InvalidRequest", "No file in the multipart body");
    // The file is a slice of the request body, so it has to be written out rather than moved.
    body_is_object = false;
  }
  // This is the exact size check on the stored bytes, after the slack that admit_upload allowed.
  if (b->size_limit && static_cast<long long>(bytes.size()) > *b->size_limit) {
    return error(413, "Payload too large", "The object exceeded the maximum allowed size");
  }
  auto type = parse_media_type(content_type);
  if (!type) return error(415, "invalid_mime_type", "The content type is not a valid media type");
  if (!mime_allowed(type->essence, b->allowed_mime)) {
    return error(415, "invalid_mime_type", "mime type " + type->essence + " is not supported");
  }
  // The stored type is the checked text, trimmed, and not the header as received.
  content_type = type->text;

  // POST inserts and replaces an existing row only with 'x-upsert: true'. PUT updates an existing
  // row and answers not found when there is none.
  bool upsert = req.method == "POST" && req.header("x-upsert").value_or("false") == "true";
  bool update = req.method == "PUT";
  // Every upload gets a new version uuid and so a new file. The row is changed only after that
  // file is written.
  std::string version = crypto::uuid_v4();
  auto file = object_file(root_, bucket, version);
  if (!file) return error(400, "InvalidKey", "Invalid bucket");
  fs::create_directories(file->parent_path());
  // Bytes are first stored as '<version>.part'. They are renamed to the final name inside the
  // transaction, once the row change has returned an id.
  fs::path tmp = file->string() + ".part";
  std::string etag = "\"" + crypto::md5_hex(bytes) + "\"";
  std::size_t size = bytes.size();
  if (body_is_object) {
    // The server's upload file is on the same disk: moving it stores the object without a copy.
    mapped.reset();
    std::error_code ec;
    // On any rename error the upload is refused.
    fs::rename(req.body_file, tmp, ec);
    if (ec) return error(500, "InternalError", "Could not store the object");
  } else if (!write_file(tmp, bytes)) {
    return error(500, "InternalError", "Could not store the object");
  }
  mapped.reset();
  json metadata = {{"eTag", etag},
                   {"size", size},
                   {"mimetype", content_type},
                   {"cacheControl", cache_control},
                   {"lastModified", nullptr},
                   {"contentLength", size},
                   {"httpStatusCode", 200}};
  auto owner = owner_of(req);
  std::optional<std::string> old_version;
  std::string id;
  // Whatever ends this upload early leaves no file behind.
  struct Cleanup {
    const fs::path& a;
    const fs::path& b;
    bool keep = false;
    ~Cleanup() {
      if (keep) return;
      std::error_code ec;
      fs::remove(a, ec);
      fs::remove(b, ec);
    }
  } cleanup{*file, tmp};
  try {
    auto res = run_in_request_transaction(conn, req, false, [&](PGconn* c) {
      if (upsert || update) {
        auto old =
            pg::exec(c, "select version from storage.objects where bucket_id = $1 and name = $2",
                     {bucket, name});
        // The replaced version is remembered so its file can be deleted after the row change
        // succeeds.
        if (old.rows() > 0) old_version = old.opt(0, 0);
      }
      std::string sql;
      if (update) {
        sql =
            "update storage.objects set version = $6, owner = $3::uuid,"
            " owner_id = $4, user_metadata = $7::jsonb, updated_at = now(),"
            " metadata = jsonb_set($5::jsonb, '{lastModified}', to_jsonb(now()))"
            " where bucket_id = $1 and name = $2 returning id";
      } else {
        sql =
            "insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version,"
            " user_metadata) values ($1, $2, $3::uuid, $4, jsonb_set($5::jsonb, '{lastModified}',"
            " to_jsonb(now())), $6, $7::jsonb)";
        if (upsert) {
          sql +=
              " on conflict (bucket_id, name) do update set metadata = excluded.metadata,"
              " version = excluded.version, owner = excluded.owner, owner_id = excluded.owner_id,"
              " user_metadata = excluded.user_metadata, updated_at = now()";
        }
        sql += " returning id";
      }
      auto r =
          pg::exec(c, sql,
                   {bucket, name, owner, owner, metadata.dump(), version,
                    user_metadata.is_null() ? std::nullopt
                                            : std::optional<std::string>(user_metadata.dump())});
      // An update that matches no row ends with not_found, and Cleanup then deletes the staged
      // file.
      if (r.rows() == 0) return not_found();
      id = r.get(0, 0);
      // The file gets its final name before the transaction returns. If an error status or an
      // exception follows, Cleanup removes it.
      fs::rename(tmp, *file);
      return http::Response::json(200, json{{"Id", id}, {"Key", bucket + "/" + name}}.dump());
    });
    // An error answer here, including not_found, leaves keep false, so Cleanup removes both files.
    if (res.status >= 400) return res;
    cleanup.keep = true;
  } catch (const pg::Error& e) {
    if (pg::is_unavailable(e.sqlstate)) throw;
    return from_pg(e);
  }
  // The old version's file is removed only after the new row is stored. Removal errors are
  // ignored.
  if (old_version && *old_version != version) {
    if (auto f = object_file(root_, bucket, *old_version)) {
      std::error_code ec;
      fs::remove(*f, ec);
    }
  }
  return http::Response::json(200, json{{"Id", id}, {"Key", bucket + "/" + name}}.dump());
}

http::Response StorageService::serve_file(const http::Request& req, const std::string& bucket,
                                          const std::string& version, const json& metadata) {
  auto file = object_file(root_, bucket, version);
  // A version that does not form a valid path is answered as not found, the same as a missing
  // file.
  int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return not_found();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return not_found();
  }
  http::Response res;
  res.status = 200;
  // fd is handed to the response body together with the file's size at this moment.
  res.file = std::make_shared<http::FileBody>(fd, static_cast<std::uint64_t>(st.st_size));
  // Stored types were checked on upload; older rows are checked again on the way out.
  std::string stored = metadata.value("mimetype", "application/octet-stream");
  auto type = parse_media_type(stored);
  // A stored type that no longer parses is sent as application/octet-stream.
  res.headers["content-type"] = type ? type->text : "application/octet-stream";
  std::string cache = metadata.value("cacheControl", "no-cache");
  res.headers["cache-control"] = valid_cache_control(cache) ? cache : "no-cache";
  if (metadata.contains("eTag") && metadata["eTag"].is_string()) {
    res.headers["etag"] = metadata["eTag"].get<std::string>();
  }
  // An object is data, never a page of this origin: no sniffing, no scripts, no framing, and
  // anything a browser could run is a download.
  res.headers["x-content-type-options"] = "nosniff";
  // sandbox and default-src 'none' keep even an object shown inline from running scripts or
  // loading anything.
  res.headers["content-security-policy"] = "default-src 'none'; sandbox";
  std::optional<std::string> download;
  if (auto query = url::parse_query(req.query)) download = url::query_value(*query, "download");
  // An attachment is forced when ?download is present, when the type did not parse, or when
  // renders_inert rejects it. An empty download value names the file 'download'.
  if (download || !type || !renders_inert(type->essence)) {
    std::string fname = download && !download->empty() ? *download : "download";
    // The name is URL-encoded in both forms, so no quote or line break enters the header.
    res.headers["content-disposition"] = "attachment; filename=\"" + url::encode(fname) +
                                         "\"; filename*=UTF-8''" + url::encode(fname);
  }
  return res;
}

http::Response StorageService::download(const http::Request& req, PGconn* conn,
                                        const std::string& bucket, const std::string& name,
                                        bool as_superuser) {
  if (!valid_bucket_id(bucket) || !valid_object_name(name)) return not_found();
  const char* sql =
      "select version, metadata::text from storage.objects where bucket_id = $1 and name = $2";
  std::optional<std::string> version;
  json metadata = json::object();
  // On the public route only a bucket marked public is served, and its row is read directly on the
  // connection.
  if (as_superuser) {
    // Public buckets are served to anybody, without the row policies.
    auto b = find_bucket(conn, bucket);
    if (!b || !b->is_public) return bucket_not_found();
    auto r = pg::exec(conn, sql, {bucket, name});
    version = r.opt(0, 0);
    if (auto m = r.opt(0, 1)) metadata = json::parse(*m, nullptr, false);
  } else {
    // Other reads go through the request transaction so the caller's row policies decide what is
    // visible. The wrapper's answer is ignored because the lambda only fills version and metadata.
    auto res = run_in_request_transaction(conn, req, true, [&](PGconn* c) {
      auto r = pg::exec(c, sql, {bucket, name});
      version = r.opt(0, 0);
      if (auto m = r.opt(0, 1)) metadata = json::parse(*m, nullptr, false);
      return http::Response{};
    });
    (void)res;
  }
  // No row, or a row with a null version, is answered as not found.
  if (!version) return not_found();
  if (!metadata.is_object()) metadata = json::object();
  return serve_file(req, bucket, *version, metadata);
}

std::string StorageService::signed_url(const std::string& bucket, const std::string& name,
                                       long long expires_in) {
  // The token binds bucket/name and expires expires_in seconds from now; signed_get checks both.
  long long now = jwt::now_seconds();
  std::string token =
      jwt::sign({{"url", bucket + "/" + name}, {"iat", now}, {"exp", now + expires_in}},
                ctx_.settings.jwt_secret);
  // The path is relative to /storage/v1 and matches the '/object/sign/' route in handle.
  return "/object/sign/" + url::encode(bucket + "/" + name, true) + "?token=" + token;
}

http::Response StorageService::sign(const http::Request& req, PGconn* conn,
                                    const std::string& bucket, const std::string& name) {
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("expiresIn") || !body["expiresIn"].is_number()) {
    return error(400, "InvalidRequest", "body must have expiresIn");
  }
  auto expires_in = body["expiresIn"].get<long long>();
  // The range is 1 second to 10 years, which is 315,360,000 seconds.
  if (expires_in < 1 || expires_in > 10LL * 365 * 24 * 3600) {
    return error(400, "InvalidRequest", "expiresIn is out of range");
  }
  bool many = name.empty();
  // An empty name in the URL means a batch, and the names come from the body's paths array.
  json names = many ? body.value("paths", json::array()) : json::array({name});
  if (!names.is_array()) return error(400, "InvalidRequest", "paths must be an array");
  json visible = json::array();
  // Only the names the caller can see under row policies come back, and signed links are issued
  // for those alone.
  run_in_request_transaction(conn, req, true, [&](PGconn* c) {
    auto r = pg::exec(c,
                      "select coalesce(jsonb_agg(name), '[]')::text from storage.objects where"
                      " bucket_id = $1 and name in (select jsonb_array_elements_text($2::jsonb))",
                      {bucket, names.dump()});
    visible = json::parse(r.get(0, 0));
    return http::Response{};
  });
  auto seen = [&](const std::string& n) {
    return std::find(visible.begin(), visible.end(), n) != visible.end();
  };
  if (!many) {
    if (!seen(name)) return not_found();
    return http::Response::json(200,
                                json{{"signedURL", signed_url(bucket, name, expires_in)}}.dump());
  }
  json out = json::array();
  for (const auto& n : names) {
    // Non-string entries become '' and are reported as inaccessible.
    std::string s = n.is_string() ? n.get<std::string>() : "";
    if (seen(s)) {
      out.push_back(
          {{"error", nullptr}, {"path", s}, {"signedURL", signed_url(bucket, s, expires_in)}});
    } else {
      out.push_back({{"error", "Either the object does not exist or you do not have access to it"},
                     {"path", s},
                     {"signedURL", nullptr}});
    }
  }
  return http::Response::json(200, out.dump());
}

http::Response StorageService::signed_get(const http::Request& req, PGconn* conn,
                                          const std::string& bucket, const std::string& name) {
  auto query = url::parse_query(req.query);
  auto token = query ? url::query_value(*query, "token") : std::nullopt;
  if (!token) return error(400, "InvalidSignature", "Missing token");
  // The token is checked against the same secret that signed_url uses, at the current time.
  auto v = jwt::verify(*token, ctx_.settings.jwt_secret, jwt::now_seconds(), 0);
  if (!v.claims) {
    return error(400, "InvalidJWT", v.failure == jwt::Failure::kExpired ? "jwt expired" : v.reason);
  }
  // The url claim must equal bucket/name exactly, so a token for one object opens no other object.
  if (v.claims->value("url", "") != bucket + "/" + name) {
    return error(400, "InvalidSignature", "The url do not match the signature");
  }
  // With a valid token the row is read directly, not through the caller's row policies.
  auto r = pg::exec(conn,
                    "select version, metadata::text from storage.objects where bucket_id = $1 and"
                    " name = $2",
                    {bucket, name});
  if (r.rows() == 0 || r.is_null(0, 0)) return not_found();
  json metadata = json::parse(r.opt(0, 1).value_or("{}"), nullptr, false);
  return serve_file(req, bucket, r.get(0, 0), metadata.is_object() ? metadata : json::object());
}

http::Response StorageService::remove(const http::Request& req, PGconn* conn,
                                      const std::string& bucket, const json& names) {
  // More than 1000 names are refused before any row is touched.
  if (names.size() > 1000) return error(400, "InvalidRequest", "at most 1000 prefixes at once");
  std::vector<std::string> versions;
  auto res = run_in_request_transaction(conn, req, false, [&](PGconn* c) {
    // One statement deletes the rows and returns them as JSON without path_tokens. It also returns
    // the list of their versions for file removal.
    auto r = pg::exec(c,
                      "with d as (delete from storage.objects where bucket_id = $1 and name in"
                      " (select jsonb_array_elements_text($2::jsonb)) returning *)"
                      " select coalesce(jsonb_agg(to_jsonb(d) - 'path_tokens'), '[]')::text,"
                      " coalesce(jsonb_agg(d.version), '[]')::text from d",
                      {bucket, names.dump()});
    for (const auto& v : json::parse(r.get(0, 1))) {
      if (v.is_string()) versions.push_back(v);
    }
    return http::Response::json(200, r.get(0, 0));
  });
  // Files are removed after the transaction wrapper returns. A version that does not form a valid
  // path is skipped.
  for (const auto& v : versions) {
    if (auto f = object_file(root_, bucket, v)) {
      std::error_code ec;
      fs::remove(*f, ec);
    }
  }
  return res;
}

http::Response StorageService::list(const http::Request& req, PGconn* conn,
                                    const std::string& bucket) {
  auto body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (!body.is_object()) return error(400, "InvalidRequest", "body must be a JSON object");
  // Slashes are trimmed at both ends and one is added back, so '/a/b/' and 'a/b' both become
  // 'a/b/'. An empty prefix lists the bucket root.
  std::string prefix = body.value("prefix", "");
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) prefix += '/';
  std::string search = body.value("search", "");
  // A limit or offset that is not an integer keeps its default. limit is clamped to 1..1000 and
  // offset to at least 0.
  long long limit = 100, offset = 0;
  if (body.contains("limit") && body["limit"].is_number_integer()) limit = body["limit"];
  if (body.contains("offset") && body["offset"].is_number_integer()) offset = body["offset"];
  limit = std::clamp(limit, 1LL, 1000LL);
  offset = std::max(offset, 0LL);
  std::string column = "name", order = "asc";
  if (auto sb = body.find("sortBy"); sb != body.end() && sb->is_object()) {
    std::string c = sb->value("column", "name"), o = sb->value("order", "asc");
    // Only known columns and directions reach the statement text.
    if (c == "created_at" || c == "updated_at" || c == "last_accessed_at") column = c;
    // The order is ascending unless 'desc' or 'DESC' is given.
    if (o == "desc" || o == "DESC") order = "desc";
  }
  // Only objects under the prefix whose remainder starts with search are listed. Deeper names fold
  // into one folder entry per first segment, with null columns, and direct children appear as
  // themselves. With prefix 'a/', the objects 'a/b/c' and 'a/d' give folder 'b' and object 'd'.
  std::string sql =
      "with o as (select *, substr(name, char_length($2) + 1) as rest from storage.objects"
      " where bucket_id = $1 and starts_with(name, $2) and substr(name, char_length($2) + 1)"
      " ilike $3 escape '\\'),"
      " e as (select split_part(rest, '/', 1) as name, null::uuid as id, null::timestamptz as"
      " updated_at, null::timestamptz as created_at, null::timestamptz as last_accessed_at,"
      " null::jsonb as metadata from o where position('/' in rest) > 0 group by 1"
      " union all select rest, id, updated_at, created_at, last_accessed_at, metadata from o"
      " where position('/' in rest) = 0)"
      " select coalesce(jsonb_agg(to_jsonb(p)), '[]')::text from (select * from e order by " +
      column + " " + order + " nulls first, name limit $4 offset $5) p";
  return run_in_request_transaction(conn, req, true, [&](PGconn* c) {
    auto r = pg::exec(
        c, sql,
        {bucket, prefix, like_escape(search) + "%", std::to_string(limit), std::to_string(offset)});
    return http::Response::json(200, r.get(0, 0));
  });
}

http::Response StorageService::buckets(const http::Request& req, PGconn* conn,
                                       const std::string& id) {
  // Bucket reads run in the request transaction. An empty id lists every bucket visible to the
  // caller; otherwise one bucket is returned, or bucket not found.
  return run_in_request_transaction(conn, req, true, [&](PGconn* c) {
    if (id.empty()) {
      auto r =
          pg::exec(c, "select coalesce(jsonb_agg(to_jsonb(b)), '[]')::text from storage.buckets b");
      return http::Response::json(200, r.get(0, 0));
    }
    auto r = pg::exec(c, "select to_jsonb(b)::text from storage.buckets b where id = $1", {id});
    if (r.rows() == 0) return bucket_not_found();
    return http::Response::json(200, r.get(0, 0));
  });
}

}  // namespace localbase::storage
