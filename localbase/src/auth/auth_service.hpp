#pragma once

// /auth/v1: passwordless e-mail sign-in (one-time codes and magic links), verification with the
// redirect forms the client needs, sessions with rotating refresh tokens, the user endpoint and
// sign-out, and the project's before-user-created hook.

#include <nlohmann/json.hpp>

#include "auth/mail_sink.hpp"
#include "core/service_context.hpp"
#include "http/message.hpp"

namespace localbase::auth {

class AuthService {
 public:
  explicit AuthService(ServiceContext ctx);
  // Any thread, concurrently; each call takes its own pooled connection.
  http::Response handle(const http::Request& req);

 private:
  http::Response otp(const http::Request& req, PGconn* conn);
  http::Response verify_post(const http::Request& req, PGconn* conn);
  http::Response verify_get(const http::Request& req, PGconn* conn);
  http::Response token(const http::Request& req, PGconn* conn);
  http::Response user(const http::Request& req, PGconn* conn);
  http::Response logout(const http::Request& req, PGconn* conn);

  // Runs the hook; returns a refusal to send to the client, or nullopt to go on.
  std::optional<http::Response> run_hook(const http::Request& req, PGconn* conn,
                                         const nlohmann::json& user);
  // New session and refresh token for a user, inside the caller's transaction.
  nlohmann::json start_session(PGconn* conn, const std::string& user_id);
  nlohmann::json session_json(PGconn* conn, const std::string& user_id,
                              const std::string& session_id, const std::string& refresh_token);
  std::string redirect_target(const std::optional<std::string>& wanted) const;

  ServiceContext ctx_;
  MailSink mail_;
};

}  // namespace localbase::auth
