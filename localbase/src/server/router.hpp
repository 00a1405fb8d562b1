#pragma once

// Which service a path belongs to, the gateway checks every request passes (apikey, bearer
// token), and the CORS headers. Pure functions; safe from any thread.

#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "http/message.hpp"

namespace localbase::server {

enum class Route { kAuth, kRest, kStorage, kFunctions, kRealtime, kHealth, kUnknown };

Route route_of(std::string_view path);

// True for the few paths a browser opens without headers: sign-in links, public and signed
// storage URLs, the health check.
bool is_open_path(const http::Request& req);

// Checks the apikey (header or query) and the bearer token. On success fills req.role and
// req.claims_json and returns nullopt; otherwise returns the refusal in the style of the
// route's service.
std::optional<http::Response> authenticate(http::Request& req, const Settings& settings,
                                           long long now);

// The refusal of a token whose session has ended, in the style of the route's service.
http::Response session_ended(const http::Request& req, const std::string& reason);

// Adds the CORS headers every answer carries.
void add_cors(const http::Request& req, http::Response& res);

// The answer to a preflight (OPTIONS) request.
http::Response preflight(const http::Request& req);

// Largest body the route accepts.
std::size_t body_limit(std::string_view method, std::string_view path, const Settings& settings);

}  // namespace localbase::server
