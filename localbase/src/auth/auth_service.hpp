#pragma once

// /auth/v1: passwordless e-mail sign-in (one-time codes and magic links), verification with the
// redirect forms the client needs, sessions with rotating refresh tokens, the user endpoint and
// sign-out, and the project's before-user-created hook.

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "auth/mail_sink.hpp"
#include "auth/rate_limit.hpp"
#include "core/service_context.hpp"
#include "http/message.hpp"

namespace localbase::auth {

class AuthService {
 public:
  // Starts the sweep of expired sign-ups.
  explicit AuthService(ServiceContext ctx);
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  // Any thread, concurrently; each call takes its own pooled connection.
  http::Response handle(const http::Request& req);
  // Removes the sign-ups that were never confirmed and whose codes are spent or expired, with
  // them the names and invites they asked for. Any thread. Throws pg::Error.
  void sweep_expired_signups(PGconn* conn);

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

  // Refuses a request of `what` from this address or client with 429, or answers nullopt.
  std::optional<http::Response> limited(const http::Request& req, const std::string& email);
  // The 429 answer of a limit that refused the key.
  static http::Response rate_refusal(const http::Request& req, RateLimit& limit,
                                     const std::string& key, const char* code);
  // Delivers a mail to an address, which starts that address's resend wait.
  void send(const Mail& mail);

  ServiceContext ctx_;
  MailSink mail_;
  RateLimit resend_;  // one mail per address per resend interval; only a sent mail counts
  RateLimit requests_per_address_;  // code requests
  RateLimit requests_per_ip_;
  RateLimit failed_checks_per_address_;  // wrong codes, across the codes of an address
  RateLimit failed_checks_per_ip_;       // wrong codes from one place, across addresses

  std::mutex sweep_mu_;
  std::condition_variable sweep_cv_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace localbase::auth
