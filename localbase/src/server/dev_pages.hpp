#pragma once

// Two pages for a developer on this machine: the mail catcher (the sign-in mails, newest first,
// with code and link) and a read-only look at the database (tables, row counts, newest rows),
// the latter only for a caller who gives the service role key. Plain HTML without scripts and
// without CORS headers, so no other origin can read them; answered only to a loopback Host so
// a rebound name cannot reach them either. Any thread.

#include <optional>

#include "core/service_context.hpp"
#include "http/message.hpp"

namespace localbase::server {

inline constexpr const char* kMailPage = "/_dev/mail";
inline constexpr const char* kDatabasePage = "/_dev/database";

// True for the paths served here.
bool is_dev_page(const http::Request& req);

// The page for `req` (a path for which is_dev_page holds).
http::Response dev_page(const http::Request& req, ServiceContext& ctx);

}  // namespace localbase::server
