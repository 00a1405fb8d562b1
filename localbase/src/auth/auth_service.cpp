/*
 * Serves the auth endpoints over pooled Postgres connections. handle strips the prefix and routes
 * by path and method to a handler, and each handler opens its own transaction when it writes. otp
 * applies in-memory rate limits, locks the address, may create an unconfirmed user after the
 * before-user-created hook agrees, replaces the user's open codes with one hashed code and mails
 * it. verify_post and verify_get find and consume a code, then start a session or, when the code
 * carried a PKCE challenge, store a flow state that token's pkce grant later exchanges. token also
 * rotates refresh tokens into deterministic successors; user and logout check a bearer JWT against
 * the users and sessions tables, while a background thread deletes sign-ups whose codes have all
 * lapsed.
 */
#include "auth/auth_service.hpp"

#include <iostream>
#include <regex>

#include "auth/one_time_code.hpp"
#include "core/crypto.hpp"
#include "core/jwt.hpp"
#include "core/request_transaction.hpp"
#include "core/url.hpp"

namespace localbase::auth {
using nlohmann::json;

namespace {

// Lifetime of an auth.flow_state row in seconds: token's pkce grant measures its age from
// created_at with the database clock, and deletes it once it is older than this.
constexpr int kFlowStateSeconds = 300;

// Errors in the auth service's format: the 2024-01-01 form when the client asks for it.
http::Response error(const http::Request& req, int status, const std::string& code,
                     const std::string& message) {
  // The header is compared as a plain string, so any value that sorts at or after the fixed
  // version string picks the new body. A missing header becomes "", which sorts before it and
  // picks the older form.
  bool current = req.header("x-supabase-api-version").value_or("") >= "2024-01-01";
  // Older form example: a 401 with code no_authorization becomes
  // {"code":401,"error_code":"no_authorization","msg":...}; the newer form puts the string code
  // under "code" and the text under "message".
  json body = current ? json{{"code", code}, {"message", message}}
                      : json{{"code", status}, {"error_code", code}, {"msg", message}};
  auto res = http::Response::json(status, body.dump());
  if (current) res.headers["x-supabase-api-version"] = "2024-01-01";
  // Set in both forms, so the string code is readable from the headers whichever body shape was
  // chosen.
  res.headers["x-sb-error-code"] = code;
  return res;
}

http::Response ok_json(const json& body) {
  auto res = http::Response::json(200, body.dump());
  // Successful answers always carry the API version header, whatever version the client asked for.
  res.headers["x-supabase-api-version"] = "2024-01-01";
  return res;
}

// Finds the first token made of "ERR_" and then capitals, digits or underscores, for example
// "ERR_USERNAME_TAKEN" in "ERR_USERNAME_TAKEN: name in use". It returns "" when there is none, and
// callers treat that as an unexpected database error rather than a refusal. The regex is a
// function-local static, so it is compiled once.
std::string first_err_code(const std::string& text) {
  static const std::regex re("ERR_[A-Z0-9_]+");
  std::smatch m;
  return std::regex_search(text, m, re) ? m.str() : std::string();
}

std::optional<std::string> str_field(const json& body, const char* key) {
  auto it = body.find(key);
  // Only a JSON string counts: a number, null or object under the key gives nullopt, the same as a
  // missing key.
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Builds the whole user object, with identities, in one query and returns it as text. Null columns
// get the defaults the client expects ('' for email and phone, '{}' for metadata, '[]' for
// identities). It yields no row for an unknown id, and callers read row 0 directly, so they must
// pass an id that exists.
const char* kUserJsonSql = R"SQL(
select jsonb_build_object(
  'id', u.id, 'aud', coalesce(u.aud, 'authenticated'), 'role', coalesce(u.role, 'authenticated'),
  'email', coalesce(u.email, ''), 'email_confirmed_at', u.email_confirmed_at,
  'phone', coalesce(u.phone, ''), 'confirmation_sent_at', u.confirmation_sent_at,
  'confirmed_at', u.confirmed_at, 'last_sign_in_at', u.last_sign_in_at,
  'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb),
  'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb),
  'identities', coalesce((select jsonb_agg(jsonb_build_object(
      'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id,
      'identity_data', i.identity_data, 'provider', i.provider, 'email', i.email,
      'last_sign_in_at', i.last_sign_in_at, 'created_at', i.created_at,
      'updated_at', i.updated_at)) from auth.identities i where i.user_id = u.id), '[]'::jsonb),
  'created_at', u.created_at, 'updated_at', u.updated_at,
  'is_anonymous', coalesce(u.is_anonymous, false))::text
from auth.users u where u.id = $1
)SQL";

// A verified user token: its claims, or the refusal the user and logout endpoints give.
struct UserToken {
  // Empty whenever refusal is set.
  json claims;
  // Set exactly when any check failed; callers return it unchanged.
  std::optional<http::Response> refusal;
};

// Checks run in order, and the first failure decides the answer: prefix, then signature via
// jwt::verify, then sub as a UUID, then that the user exists, then a session row matching both
// session_id and sub. A token with a valid signature is therefore refused once logout deleted its
// session, even before it expires.
UserToken read_user_token(const http::Request& req, const Settings& settings, PGconn* conn) {
  auto auth = req.header("authorization").value_or("");
  // Only the exact prefixes "Bearer " and "bearer " are accepted. A header no longer than the
  // prefix has no token and is refused here.
  if (auth.size() <= 7 ||
      (auth.compare(0, 7, "Bearer ") != 0 && auth.compare(0, 7, "bearer ") != 0)) {
    return {{}, error(req, 401, "no_authorization", "This endpoint requires a valid Bearer token")};
  }
  // The token is everything after the seven-character prefix; the verifier's reason is appended to
  // the 403 message.
  auto v = jwt::verify(auth.substr(7), settings.jwt_secret, jwt::now_seconds(), 0);
  if (!v.claims) {
    return {{},
            error(req, 403, "bad_jwt",
                  "invalid JWT: unable to parse or verify signature, " + v.reason)};
  }
  const json& c = *v.claims;
  // A sub that is not a UUID string is refused before any query, so it never reaches the
  // uuid-typed lookup below.
  if (!c.contains("sub") || !c["sub"].is_string() ||
      !crypto::is_uuid(c["sub"].get<std::string>())) {
    return {{}, error(req, 403, "bad_jwt", "invalid claim: missing sub claim")};
  }
  std::string sub = c["sub"];
  if (pg::exec(conn, "select 1 from auth.users where id = $1", {sub}).rows() == 0) {
    return {{}, error(req, 403, "user_not_found", "User from sub claim in JWT does not exist")};
  }
  std::string sid = c.value("session_id", "");
  // A missing session_id becomes "", which fails is_uuid, so the session query runs only with a
  // well-formed id.
  if (!crypto::is_uuid(sid) ||
      pg::exec(conn, "select 1 from auth.sessions where id = $1 and user_id = $2", {sid, sub})
              .rows() == 0) {
    return {{},
            error(req, 403, "session_not_found",
                  "Session from session_id claim in JWT does not exist")};
  }
  return {c, std::nullopt};
}

}  // namespace

// resend_ allows one mail per otp_resend_interval_seconds window, or a count of 0 when that
// interval is not positive. The other four limits use hourly windows, keyed by address or by the
// client's address.
AuthService::AuthService(ServiceContext ctx)
    : ctx_(ctx),
      mail_(ctx.settings.mail_dir, ctx.settings.print_mail),
      resend_(ctx.settings.otp_resend_interval_seconds > 0 ? 1 : 0,
              std::chrono::seconds(ctx.settings.otp_resend_interval_seconds)),
      requests_per_address_(ctx.settings.otp_requests_per_hour, std::chrono::hours(1)),
      requests_per_ip_(ctx.settings.otp_requests_per_hour_per_ip, std::chrono::hours(1)),
      failed_checks_per_address_(ctx.settings.otp_failed_checks_per_hour, std::chrono::hours(1)),
      failed_checks_per_ip_(ctx.settings.otp_failed_checks_per_hour_per_ip, std::chrono::hours(1)) {
  // Started in the constructor body, so every member the sweep uses is already built. stopping_ is
  // written and read only under sweep_mu_, and is checked before each wait. A stop requested
  // during a sweep is therefore seen at the next loop test instead of being lost, and a wake-up on
  // timeout or notify leads to the same test.
  sweeper_ = std::thread([this] {
    std::unique_lock lock(sweep_mu_);
    while (!stopping_) {
      sweep_cv_.wait_for(lock, std::chrono::seconds(ctx_.settings.sweep_interval_seconds));
      if (stopping_) break;
      // The lock is dropped while the database works, so the destructor can set stopping_ without
      // waiting for the delete.
      lock.unlock();
      try {
        // A connection is leased for each round and returned when the try block ends, so the
        // thread holds none between rounds.
        auto lease = ctx_.pool.acquire();
        sweep_expired_signups(lease.get());
      } catch (const std::exception& e) {
        // The database may be away for a while; the next round tries again.
        (void)e;
      }
      // Taken again before the loop test, which reads stopping_.
      lock.lock();
    }
  });
}

// stopping_ is set under the mutex, then all waiters are notified. join returns only after a sweep
// that is running has finished, so destruction can take as long as one delete.
AuthService::~AuthService() {
  {
    std::lock_guard lock(sweep_mu_);
    stopping_ = true;
  }
  sweep_cv_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

// A user goes only if it has at least one code row and none of them is still open, meaning unused
// and unexpired. Example: a never-confirmed user whose only code expired ten minutes ago is
// deleted, while one with a fresh code stays. start_session sets last_sign_in_at, so a user who
// ever signed in is never swept.
void AuthService::sweep_expired_signups(PGconn* conn) {
  // Users made by a code request that never confirmed; anybody made another way has no code.
  pg::exec(conn,
           "delete from auth.users u where u.email_confirmed_at is null and u.last_sign_in_at is"
           " null and exists (select 1 from localbase.one_time_codes c where c.user_id = u.id)"
           " and not exists (select 1 from localbase.one_time_codes c where c.user_id = u.id and"
           " c.used_at is null and c.expires_at > now())");
}

// Asks the limit how many seconds remain and puts that number both in the ERR_RATE_LIMITED message
// and in a retry-after header, e.g. 42 gives "after 42 seconds" and retry-after: 42.
http::Response AuthService::rate_refusal(const http::Request& req, RateLimit& limit,
                                         const std::string& key, const char* code) {
  int wait = limit.retry_after(key);
  auto res = error(req, 429, code,
                   "ERR_RATE_LIMITED: For security purposes, you can only request this after " +
                       std::to_string(wait) + " seconds.");
  res.headers["retry-after"] = std::to_string(wait);
  return res;
}

// Checks run in order and stop at the first refusal. The resend wait is only read here
// (exhausted), while the per-address and then per-IP limits go through allow. A request refused by
// the resend wait or by the address limit therefore never reaches the IP limit. nullopt means
// every check passed.
std::optional<http::Response> AuthService::limited(const http::Request& req,
                                                   const std::string& email) {
  // The resend wait is only looked at here: a request that is refused later (a wrong invite
  // code) sends nothing, so it must not hold back the corrected one.
  if (resend_.exhausted(email)) {
    return rate_refusal(req, resend_, email, "over_email_send_rate_limit");
  }
  if (!requests_per_address_.allow(email)) {
    return rate_refusal(req, requests_per_address_, email, "over_email_send_rate_limit");
  }
  if (!requests_per_ip_.allow(req.remote_address)) {
    return rate_refusal(req, requests_per_ip_, req.remote_address, "over_request_rate_limit");
  }
  return std::nullopt;
}

void AuthService::send(const Mail& mail) {
  // The address is noted only after deliver returns, so only mail that was handed over starts the
  // resend wait. The sign-in notice counts too.
  mail_.deliver(mail);
  resend_.note(mail.to);
}

http::Response AuthService::handle(const http::Request& req) {
  // The rest of the path after "/auth/v1" selects the endpoint, e.g. "/auth/v1/token" gives
  // "/token".
  std::string sub = req.path.substr(std::string("/auth/v1").size());
  // Health and settings are answered before a connection is leased, so they work without the
  // database.
  if (sub == "/health") {
    return ok_json({{"name", "localbase-auth"}, {"version", "1"}, {"description", "local auth"}});
  }
  if (sub == "/settings" && req.method == "GET") {
    return ok_json({{"external", {{"email", true}, {"phone", false}}},
                    {"disable_signup", false},
                    {"mailer_autoconfirm", false},
                    {"phone_autoconfirm", false},
                    {"sms_provider", ""}});
  }
  // Every other path leases a connection first, unknown ones included. The lease is held until the
  // response is built.
  auto lease = ctx_.pool.acquire();
  PGconn* conn = lease.get();
  try {
    // Dispatch sits inside the try, so any pg::Error a handler lets through becomes an answer
    // below, unless it means the database is unreachable.
    if (sub == "/otp" && req.method == "POST") return otp(req, conn);
    if (sub == "/verify" && req.method == "POST") return verify_post(req, conn);
    if (sub == "/verify" && req.method == "GET") return verify_get(req, conn);
    if (sub == "/token" && req.method == "POST") return token(req, conn);
    if (sub == "/user" && req.method == "GET") return user(req, conn);
    if (sub == "/logout" && req.method == "POST") return logout(req, conn);
  } catch (const pg::Error& e) {
    // An unreachable database is answered by the server (503 with Retry-After).
    if (pg::is_unavailable(e.sqlstate)) throw;
    // The project's rules refuse with their own code: a name taken or an invite used up
    // between a sign-up's request and its confirmation.
    if (std::string code = first_err_code(e.message); !code.empty()) {
      // ERR_USERNAME_TAKEN maps to 409 and any other ERR_ code to 400. Either way the full
      // database message goes back to the client.
      return error(req, code == "ERR_USERNAME_TAKEN" ? 409 : 400, code, e.message);
    }
    std::cerr << "localbase: auth " << sub << ": " << e.sqlstate << " " << e.message << '\n';
    return error(req, 500, "unexpected_failure", "Database error");
  }
  // Reached only after no handler matched, so for example POST /signup gets 422 while an unknown
  // path gets 404.
  if (sub == "/signup" || sub == "/recover" || sub == "/magiclink") {
    return error(req, 422, "feature_not_supported", "Only e-mail one-time codes are supported");
  }
  return error(req, 404, "not_found", "Unknown auth endpoint");
}

std::string AuthService::redirect_target(const std::optional<std::string>& wanted) const {
  // An empty or disallowed redirect falls back to site_url. A caller can therefore never steer a
  // mail link or a redirect outside redirect_allow.
  if (wanted && !wanted->empty() && redirect_allowed(*wanted, ctx_.settings.redirect_allow)) {
    return *wanted;
  }
  return ctx_.settings.site_url;
}

// Does nothing when no hook is configured. Otherwise it calls the configured function with an
// event and the prospective user. nullopt means proceed; a response means refuse. It uses
// savepoints, so it must run inside the caller's transaction, as otp does.
std::optional<http::Response> AuthService::run_hook(const http::Request& req, PGconn* conn,
                                                    const json& user) {
  const std::string& name = ctx_.settings.hook_before_user_created;
  if (name.empty()) return std::nullopt;
  // The pattern allows exactly one dot, so splitting at the first dot yields the schema and the
  // function. Each part is then quoted as an identifier before being joined into the SQL.
  static const std::regex valid("[a-z_][a-z0-9_]*\\.[a-z_][a-z0-9_]*");
  if (!std::regex_match(name, valid)) {
    std::cerr << "localbase: the hook name '" << name << "' is not schema.function\n";
    return error(req, 500, "unexpected_failure", "Error running hook");
  }
  auto dot = name.find('.');
  // ip_address is always the fixed loopback string, not the request's remote address.
  json event = {{"metadata",
                 {{"uuid", crypto::uuid_v4()},
                  {"time", jwt::now_seconds()},
                  {"name", "before-user-created"},
                  {"ip_address", "127.0.0.1"}}},
                {"user", user}};
  std::string sql = "select " + pg::quote_ident(name.substr(0, dot)) + "." +
                    pg::quote_ident(name.substr(dot + 1)) + "($1::jsonb)::text";
  json out;
  try {
    pg::exec(conn, "savepoint before_user_hook");
    // Hooks run as the auth service's own role, as on the hosted platform.
    pg::exec(conn, "set local role supabase_auth_admin");
    // The event is passed as one jsonb parameter, and the result is read back as text from row 0,
    // column 0.
    auto r = pg::exec(conn, sql, {event.dump()});
    // The role is reset before the savepoint is released, so the rest of the caller's transaction
    // runs under its own role again.
    pg::exec(conn, "reset role");
    pg::exec(conn, "release savepoint before_user_hook");
    // A null or missing result is read as "{}", which means allow. A result that does not parse is
    // not an object, and is allowed too.
    out = json::parse(r.opt(0, 0).value_or("{}"), nullptr, false);
  } catch (const pg::Error& e) {
    // Rolling back to the savepoint discards only the hook's work. The caller's transaction, with
    // its advisory lock and locked user row, stays usable for the answer.
    pg::exec(conn, "rollback to savepoint before_user_hook");
    pg::exec(conn, "reset role");
    std::string code = first_err_code(e.message);
    // A hook that raises with an app code is a refusal, not a failure of the service.
    if (!code.empty()) return error(req, 400, code, e.message);
    std::cerr << "localbase: before-user-created hook failed: " << e.message << '\n';
    return error(req, 500, "unexpected_failure", "Error running hook");
  }
  // A refusal has the shape {"error":{"http_code":...,"message":...}}. The app code, if any, is
  // taken from the message, and "unknown" is used otherwise.
  if (out.is_object() && out.contains("error") && out["error"].is_object()) {
    const json& err = out["error"];
    int status = err.value("http_code", 400);
    // Refusals must stay 4xx: the client hides the message of a 5xx answer.
    if (status < 400 || status > 499) status = 400;
    std::string message = err.value("message", "Sign-up refused");
    std::string code = first_err_code(message);
    return error(req, status, code.empty() ? "unknown" : code, message);
  }
  return std::nullopt;
}

http::Response AuthService::otp(const http::Request& req, PGconn* conn) {
  auto body = json::parse(req.body, nullptr, false);
  // A body that is not a JSON object, including one that fails to parse, is refused before any
  // limit is counted.
  if (!body.is_object()) return error(req, 400, "bad_json", "Could not parse request body as JSON");
  auto email_in = str_field(body, "email");
  if (!email_in) {
    return error(req, 422, "validation_failed", "Only e-mail sign-in is supported: email required");
  }
  // The normalized address is used as the key for rate limits, the advisory lock, the user lookup
  // and the code hash.
  auto email = normalize_email(*email_in);
  if (!email) {
    return error(req, 422, "validation_failed", "Unable to validate email address: invalid format");
  }
  json data = body.value("data", json::object());
  if (!data.is_object()) return error(req, 400, "validation_failed", "data must be an object");
  // Only a literal JSON false turns creation off; a missing field or any other value leaves it on.
  bool create_user = !body.contains("create_user") || body["create_user"] != false;
  // A query string that fails to parse counts as empty, so the redirect falls back to site_url.
  auto query = url::parse_query(req.query).value_or(decltype(url::parse_query(""))::value_type{});
  std::string redirect = redirect_target(url::query_value(query, "redirect_to"));
  std::optional<std::string> challenge = str_field(body, "code_challenge");
  std::string method = str_field(body, "code_challenge_method").value_or("");
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A non-empty challenge needs an explicit method of s256 or plain, in any case. A missing method
  // is "", so it is refused too.
  if (challenge && !challenge->empty() && method != "s256" && method != "plain") {
    return error(req, 400, "validation_failed", "Unsupported code challenge method");
  }
  // An empty challenge means no PKCE, and the method is then ignored.
  if (challenge && challenge->empty()) challenge.reset();

  const Settings& s = ctx_.settings;
  // Limits come first and count alike for known and unknown addresses.
  if (auto refused = limited(req, *email)) return *refused;
  ScopedTransaction txn(conn);
  // One request per address at a time: parallel sign-ups of one address see each other.
  pg::exec(conn, "select pg_advisory_xact_lock(hashtextextended($1, 4242))", {*email});
  // A parallel request of the address may have sent its mail while this one waited for the lock.
  if (resend_.exhausted(*email)) {
    // This second check, after the advisory lock, catches a parallel request for the same address
    // that already sent its mail.
    return rate_refusal(req, resend_, *email, "over_email_send_rate_limit");
  }
  // Matched on the lowercased stored email against the normalized address. "for update" holds the
  // user row until commit.
  auto found = pg::exec(conn,
                        "select id, email_confirmed_at is not null from auth.users u"
                        " where lower(email) = $1 for update",
                        {*email});
  bool known = found.rows() > 0;
  bool confirmed = known && found.get(0, 1) == "t";
  // For a new address the id is generated here, so the hook sees the same id the insert will use.
  std::string user_id = known ? found.get(0, 0) : crypto::uuid_v4();
  // Resulting kinds: creation off and confirmed gives magiclink; creation on and confirmed gives
  // magiclink; creation on and unknown or unconfirmed gives signup; creation off and unconfirmed
  // gives the notice below.
  CodeKind kind = CodeKind::kMagicLink;
  if (!create_user && !confirmed) {
    // Nothing to sign in to. The answer is the one a registered address gets; only the mail
    // tells the address's owner.
    Mail notice;
    notice.to = *email;
    notice.subject = "Sign-in attempt / Anmeldeversuch";
    notice.text =
        "Somebody asked to sign in to Quorvin with this address, but no account uses it. To "
        "create one, sign up with an invite code. If it was not you, ignore this mail.\n\n"
        "Jemand wollte sich mit dieser Adresse bei Quorvin anmelden, aber kein Konto nutzt sie. "
        "Mit einem Einladungscode kannst du dich registrieren. Warst du es nicht, ignoriere diese "
        "Mail.\n";
    send(notice);
    // Same empty 200 a real send returns. Nothing is written and the transaction is never
    // committed, but the notice still counts against the resend wait.
    return ok_json(json::object());
  }
  if (create_user) {
    // Metadata stored on the new user and shown to the hook. It mirrors what kUserJsonSql later
    // reports.
    json app_meta = {{"provider", "email"}, {"providers", {"email"}}};
    json hook_user = {{"id", user_id},
                      {"aud", "authenticated"},
                      {"role", "authenticated"},
                      {"email", *email},
                      {"phone", ""},
                      {"app_metadata", app_meta},
                      {"user_metadata", data},
                      {"identities", json::array()},
                      {"is_anonymous", false}};
    // Every sign-up is judged alike, whether the address is registered or not, so that the
    // answer tells nothing about who is.
    if (auto refused = run_hook(req, conn, hook_user)) return *refused;
    // Only an unknown address gets rows inserted; an unconfirmed one is updated below, and a
    // confirmed one is left alone.
    if (!known) {
      try {
        pg::exec(conn, "savepoint create_user");
        pg::exec(conn,
                 "insert into auth.users (instance_id, id, aud, role, email, raw_app_meta_data,"
                 " raw_user_meta_data, confirmation_sent_at, created_at, updated_at, is_anonymous)"
                 " values ('00000000-0000-0000-0000-000000000000', $1, 'authenticated',"
                 " 'authenticated', $2, $3::jsonb, $4::jsonb, now(), now(), now(), false)",
                 {user_id, *email, app_meta.dump(), data.dump()});
        json identity = {{"sub", user_id},
                         {"email", *email},
                         {"email_verified", false},
                         {"phone_verified", false}};
        // The identity's provider_id is the user id itself. The id is bound twice, as $1 text and
        // as $3 cast to uuid.
        pg::exec(conn,
                 "insert into auth.identities (provider_id, user_id, identity_data, provider,"
                 " created_at, updated_at) values ($1, $3::uuid, $2::jsonb, 'email', now(), now())",
                 {user_id, identity.dump(), user_id});
        pg::exec(conn, "release savepoint create_user");
      } catch (const pg::Error& e) {
        // The project's triggers on new users may refuse with an app code.
        std::string code = first_err_code(e.message);
        // A database error without an app code propagates to handle, which logs it and answers
        // 500, or rethrows it when the database is unreachable.
        if (code.empty()) throw;
        return error(req, 400, code, e.message);
      }
    } else if (!confirmed) {
      // A sign-up that was never confirmed holds nothing: a new one replaces what it asked for.
      pg::exec(conn,
               "update auth.users set raw_user_meta_data = $2::jsonb, updated_at = now()"
               " where id = $1",
               {user_id, data.dump()});
    }
    // A confirmed user keeps kMagicLink even when creation is on.
    if (!confirmed) kind = CodeKind::kSignup;
  }

  // Only hashes are stored. The code hash mixes in the JWT secret and the address, so verify_post
  // must recompute it with the same normalized address; the link token's hash takes no secret.
  IssuedCode issued = issue_code();
  // Only the newest code of a user is valid.
  pg::exec(
      conn,
      "update localbase.one_time_codes set used_at = now() where user_id = $1 and used_at is null",
      {user_id});
  // Expiry is set by the database clock as now plus otp_expiry_seconds. The challenge method is
  // stored only when there is a challenge, and is null otherwise.
  pg::exec(conn,
           "insert into localbase.one_time_codes (user_id, kind, code_hash, link_hash, redirect_to,"
           " code_challenge, code_challenge_method, expires_at)"
           " values ($1, $2, $3, $4, $5, $6, $7, now() + make_interval(secs => $8::int))",
           {user_id, std::string(kind_name(kind)), code_hash(s.jwt_secret, *email, issued.code),
            link_hash(issued.link_token), redirect, challenge,
            challenge ? std::optional<std::string>(method) : std::nullopt,
            std::to_string(s.otp_expiry_seconds)});
  // Sign-up codes refresh confirmation_sent_at, even when the user row was just created with it.
  if (kind == CodeKind::kSignup) {
    pg::exec(conn, "update auth.users set confirmation_sent_at = now() where id = $1", {user_id});
  }
  // The link carries the plain link token, the kind name and the chosen redirect, and leads to
  // verify_get.
  std::string link = with_params(s.public_url + "/auth/v1/verify",
                                 {{"token", issued.link_token},
                                  {"type", std::string(kind_name(kind))},
                                  {"redirect_to", redirect}},
                                 true);
  Mail mail;
  mail.to = *email;
  mail.code = issued.code;
  mail.link = link;
  mail.subject = kind == CodeKind::kSignup ? "Confirm your sign-up" : "Your sign-in code";
  // Minutes use integer division: 300 seconds reads "5 minutes", and 90 seconds reads "1 minutes".
  mail.text = "Your code is " + issued.code + ". It is valid for " +
              std::to_string(s.otp_expiry_seconds / 60) +
              " minutes.\nOr open this link to sign in: " + link + "\n";
  send(mail);
  txn.commit();
  return ok_json(json::object());
}

namespace {
// A code row matched by a verification, still to be consumed.
struct MatchedCode {
  // id and user_id come from the consumed row; kind is the stored kind name, which verify_get
  // returns as the redirect's type.
  std::string id, user_id, kind;
  // Null columns stay nullopt. challenge decides between PKCE and direct tokens in verify_get.
  std::optional<std::string> challenge, method, redirect_to;
};

// The guarded UPDATE both checks and spends the code, so of two verifications racing on one code
// only one gets the row back; the other gets nullopt and changes nothing. After that, every other
// open code of the user is spent, the address is confirmed (coalesce keeps the first confirmation
// time), and email_verified is merged into the user metadata and the email identity.
std::optional<MatchedCode> consume(PGconn* conn, const std::string& id) {
  auto r = pg::exec(conn,
                    "update localbase.one_time_codes set used_at = now() where id = $1 and used_at"
                    " is null and expires_at > now() returning id, user_id, kind, code_challenge,"
                    " code_challenge_method, redirect_to",
                    {id});
  if (r.rows() == 0) return std::nullopt;
  MatchedCode m{r.get(0, 0), r.get(0, 1), r.get(0, 2), r.opt(0, 3), r.opt(0, 4), r.opt(0, 5)};
  // Verifying spends every other open code of the user too.
  pg::exec(
      conn,
      "update localbase.one_time_codes set used_at = now() where user_id = $1 and used_at is null",
      {m.user_id});
  pg::exec(conn,
           "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()),"
           " raw_user_meta_data = coalesce(raw_user_meta_data, '{}'::jsonb) ||"
           " '{\"email_verified\": true}'::jsonb, updated_at = now() where id = $1",
           {m.user_id});
  pg::exec(
      conn,
      "update auth.identities set identity_data = identity_data || '{\"email_verified\": true}'"
      "::jsonb, last_sign_in_at = now(), updated_at = now() where user_id = $1 and provider"
      " = 'email'",
      {m.user_id});
  return m;
}

// Builds a Postgres array literal for a $2::text[] parameter, e.g. {signup,magiclink}. An empty
// list gives "{}", which matches no row.
std::string kinds_sql(const std::vector<CodeKind>& kinds) {
  std::string list = "{";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) list += ',';
    list += kind_name(kinds[i]);
  }
  return list + "}";
}

bool banned(PGconn* conn, const std::string& user_id) {
  // A null banned_until, or one in the past, counts as not banned.
  return pg::exec(conn, "select 1 from auth.users where id = $1 and banned_until > now()",
                  {user_id})
             .rows() > 0;
}
}  // namespace

http::Response AuthService::verify_post(const http::Request& req, PGconn* conn) {
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return error(req, 400, "bad_json", "Could not parse request body as JSON");
  auto type = str_field(body, "type").value_or("");
  if (type.empty())
    return error(req, 400, "validation_failed", "Verify requires a verification type");
  // An unknown type is answered like a wrong code, as otp_expired, rather than as a validation
  // error.
  auto kinds = kinds_for_type(type);
  auto expired = [&] { return error(req, 403, "otp_expired", "Token has expired or is invalid"); };
  if (!kinds) return expired();

  ScopedTransaction txn(conn);
  std::optional<MatchedCode> matched;
  // The link-token path has no failure counting. It matches on the hash and the kind only, and
  // consume then checks that the code is unused and unexpired.
  if (auto token_hash = str_field(body, "token_hash"); token_hash && !token_hash->empty()) {
    auto r = pg::exec(conn,
                      "select id from localbase.one_time_codes where link_hash = $1 and kind ="
                      " any($2::text[]) for update",
                      {link_hash(*token_hash), kinds_sql(*kinds)});
    // Only the first matching row is tried.
    if (r.rows() > 0) matched = consume(conn, r.get(0, 0));
  } else {
    auto email = normalize_email(str_field(body, "email").value_or(""));
    auto code = str_field(body, "token").value_or("");
    if (!email) {
      return error(req, 422, "validation_failed",
                   "Unable to validate email address: invalid format");
    }
    // A code in the wrong format is answered as expired without counting a failure.
    if (!is_code_format(code)) return expired();
    // Wrong codes are counted per address and per client, across codes and accounts.
    if (failed_checks_per_address_.exhausted(*email) ||
        failed_checks_per_ip_.exhausted(req.remote_address)) {
      // The wait reported is the longer of the two limits' remaining waits.
      auto res = error(req, 429, "over_request_rate_limit",
                       "ERR_RATE_LIMITED: Too many wrong codes. Request a new code later.");
      res.headers["retry-after"] =
          std::to_string(std::max(failed_checks_per_address_.retry_after(*email),
                                  failed_checks_per_ip_.retry_after(req.remote_address)));
      return res;
    }
    // Candidates are the open codes of this address in the allowed kinds. Each is locked so a
    // parallel verification waits for this one.
    auto r =
        pg::exec(conn,
                 "select c.id, c.code_hash from localbase.one_time_codes c join auth.users u on"
                 " u.id = c.user_id where lower(u.email) = $1 and c.used_at is null and"
                 " c.expires_at > now() and c.kind = any($2::text[]) for update of c",
                 {*email, kinds_sql(*kinds)});
    std::string wanted = code_hash(ctx_.settings.jwt_secret, *email, code);
    // Stops at the first code whose hash matches. A match that consume can no longer spend leaves
    // matched empty, and the loop goes on.
    for (int i = 0; i < r.rows() && !matched; ++i) {
      if (crypto::constant_time_equal(r.get(i, 1), wanted)) matched = consume(conn, r.get(i, 0));
    }
    // Misses are noted in memory even when the address has no open codes, so guesses against
    // unknown addresses are limited too.
    if (!matched) {
      failed_checks_per_address_.note(*email);
      failed_checks_per_ip_.note(req.remote_address);
    }
    // Every open code of the address is charged, whatever its kind or expiry. Example with a
    // maximum of 5: a code at 4 failures goes to 5 and gets used_at, while one at 2 goes to 3 and
    // keeps used_at null.
    if (!matched && r.rows() > 0) {
      // Count the miss; enough misses spend the code, so six digits cannot be walked through.
      pg::exec(conn,
               "update localbase.one_time_codes set failed_attempts = failed_attempts + 1,"
               " used_at = case when failed_attempts + 1 >= $2::int then now() end"
               " where id = any(select c.id from localbase.one_time_codes c join auth.users u"
               " on u.id = c.user_id where lower(u.email) = $1 and c.used_at is null)",
               {*email, std::to_string(ctx_.settings.otp_max_failed_attempts)});
      // Committed so the failure counts persist even though the answer is a refusal.
      txn.commit();
      return expired();
    }
  }
  // Reached when a link token matched nothing or lost the race in consume.
  if (!matched) return expired();
  // The ban is checked only after the code was consumed.
  if (banned(conn, matched->user_id)) return error(req, 403, "user_banned", "User is banned");
  json session = start_session(conn, matched->user_id);
  txn.commit();
  return ok_json(session);
}

// Serves links opened in a browser, so every outcome is a 303 redirect. Failures carry error,
// error_code and error_description parameters instead of a JSON body.
http::Response AuthService::verify_get(const http::Request& req, PGconn* conn) {
  auto query = url::parse_query(req.query).value_or(decltype(url::parse_query(""))::value_type{});
  auto token = url::query_value(query, "token").value_or("");
  auto type = url::query_value(query, "type").value_or("");
  auto wanted = url::query_value(query, "redirect_to");
  auto fail = [&](const std::string& target) {
    http::Response res;
    res.status = 303;
    res.headers["location"] =
        with_params(target,
                    {{"error", "access_denied"},
                     {"error_code", "otp_expired"},
                     {"error_description", "Email link is invalid or has expired"},
                     {"sb", ""}},
                    false);
    return res;
  };
  auto kinds = kinds_for_type(type);
  // With no usable type or token, the redirect goes to the query's redirect_to, if it is allowed,
  // or to site_url.
  if (!kinds || token.empty()) return fail(redirect_target(wanted));

  ScopedTransaction txn(conn);
  auto r = pg::exec(conn,
                    "select id, redirect_to from localbase.one_time_codes where link_hash = $1 and"
                    " kind = any($2::text[]) for update",
                    {link_hash(token), kinds_sql(*kinds)});
  // The redirect_to in the query takes precedence over the one stored with the code. Either one
  // still has to pass the allow list.
  std::string target = redirect_target(wanted ? wanted : r.opt(0, 1));
  std::optional<MatchedCode> matched;
  try {
    // consume updates auth.users, so rules on that table can refuse here with an app code.
    if (r.rows() > 0) matched = consume(conn, r.get(0, 0));
  } catch (const pg::Error& e) {
    std::string code = first_err_code(e.message);
    if (code.empty()) throw;
    // The sign-up cannot complete (its name was taken meanwhile, its invite used up).
    http::Response res;
    res.status = 303;
    res.headers["location"] = with_params(target,
                                          {{"error", "access_denied"},
                                           {"error_code", code},
                                           {"error_description", e.message},
                                           {"sb", ""}},
                                          false);
    return res;
  }
  // An unknown, spent, expired or banned link all get the same generic otp_expired redirect.
  if (!matched || banned(conn, matched->user_id)) return fail(target);

  http::Response res;
  res.status = 303;
  // The new UUID serves as both the flow state's id and its auth_code ($1 and $5). A code stored
  // without a method is treated as s256.
  if (matched->challenge) {
    // PKCE: hand out an auth code; the client exchanges it with its verifier.
    std::string auth_code = crypto::uuid_v4();
    pg::exec(conn,
             "insert into auth.flow_state (id, user_id, auth_code, code_challenge_method,"
             " code_challenge, provider_type, created_at, updated_at, authentication_method)"
             " values ($1, $2, $5, $3::auth.code_challenge_method, $4, 'email', now(), now(),"
             " 'magiclink')",
             {auth_code, matched->user_id, matched->method.value_or("s256"), *matched->challenge,
              auth_code});
    txn.commit();
    // The client has kFlowStateSeconds to exchange this code through token's pkce grant.
    res.headers["location"] = with_params(target, {{"code", auth_code}}, true);
    return res;
  }
  // Without PKCE, the session's tokens and expiry numbers travel in the redirect's parameters,
  // together with the code's kind as type.
  json s = start_session(conn, matched->user_id);
  txn.commit();
  res.headers["location"] =
      with_params(target,
                  {{"access_token", s["access_token"]},
                   {"expires_at", std::to_string(s["expires_at"].get<long long>())},
                   {"expires_in", std::to_string(s["expires_in"].get<long long>())},
                   {"refresh_token", s["refresh_token"]},
                   {"sb", ""},
                   {"token_type", "bearer"},
                   {"type", matched->kind}},
                  false);
  return res;
}

// Creates a session and a refresh token; only the token's SHA-256 hex is stored, and the plain
// value is returned once in the JSON. Setting last_sign_in_at also takes the user out of reach of
// the sweeper.
json AuthService::start_session(PGconn* conn, const std::string& user_id) {
  std::string session_id = crypto::uuid_v4();
  std::string refresh = crypto::random_token(24);
  pg::exec(conn,
           "insert into auth.sessions (id, user_id, created_at, updated_at, aal)"
           " values ($1, $2, now(), now(), 'aal1')",
           {session_id, user_id});
  pg::exec(conn,
           "insert into auth.refresh_tokens (token, user_id, revoked, created_at, updated_at,"
           " session_id) values ($1, $2, false, now(), now(), $3)",
           {crypto::sha256_hex(refresh), user_id, session_id});
  pg::exec(conn, "update auth.users set last_sign_in_at = now(), updated_at = now() where id = $1",
           {user_id});
  return session_json(conn, user_id, session_id, refresh);
}

json AuthService::session_json(PGconn* conn, const std::string& user_id,
                               const std::string& session_id, const std::string& refresh_token) {
  // The user is read after the sign-in updates, so the JSON shows the new confirmation and sign-in
  // times. The user must exist, or reading row 0 fails.
  json user = json::parse(pg::exec(conn, kUserJsonSql, {user_id}).get(0, 0));
  long long now = jwt::now_seconds();
  // Example: with now at 1000 and an expiry of 3600, exp is 4600 and expires_in is 3600.
  long long exp = now + ctx_.settings.jwt_expiry_seconds;
  json claims = {{"aud", "authenticated"},
                 {"exp", exp},
                 {"iat", now},
                 {"iss", ctx_.settings.public_url + "/auth/v1"},
                 {"sub", user_id},
                 {"email", user["email"]},
                 {"phone", ""},
                 {"app_metadata", user["app_metadata"]},
                 {"user_metadata", user["user_metadata"]},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", json::array({{{"method", "otp"}, {"timestamp", now}}})},
                 {"session_id", session_id},
                 {"is_anonymous", false}};
  // A new access token is signed on each call, while refresh_token is returned exactly as passed
  // in.
  return {{"access_token", jwt::sign(claims, ctx_.settings.jwt_secret)},
          {"token_type", "bearer"},
          {"expires_in", ctx_.settings.jwt_expiry_seconds},
          {"expires_at", exp},
          {"refresh_token", refresh_token},
          {"user", user}};
}

http::Response AuthService::token(const http::Request& req, PGconn* conn) {
  auto query = url::parse_query(req.query).value_or(decltype(url::parse_query(""))::value_type{});
  // The grant type is read from the query string, not from the body.
  auto grant = url::query_value(query, "grant_type").value_or("");
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return error(req, 400, "bad_json", "Could not parse request body as JSON");

  if (grant == "refresh_token") {
    auto token = str_field(body, "refresh_token").value_or("");
    if (token.empty()) return error(req, 400, "validation_failed", "refresh_token required");
    ScopedTransaction txn(conn);
    // The token and its session are locked together so parallel refreshes of one token run one
    // after another. The last column is seconds since the token row was last updated, which for a
    // revoked token is its revocation time.
    auto r = pg::exec(conn,
                      "select rt.id, rt.revoked, rt.session_id, s.user_id,"
                      " extract(epoch from now() - rt.updated_at)::float8"
                      " from auth.refresh_tokens rt join auth.sessions s on s.id = rt.session_id"
                      " where rt.token = $1 for update of rt, s",
                      {crypto::sha256_hex(token)});
    if (r.rows() == 0) {
      return error(req, 400, "refresh_token_not_found",
                   "Invalid Refresh Token: Refresh Token Not Found");
    }
    std::string session_id = r.get(0, 2), user_id = r.get(0, 3);
    bool revoked = r.get(0, 1) == "t";
    // Example with a 10-second window: reusing a revoked token 3 seconds after rotation continues
    // below, while reusing it after 30 seconds deletes the session.
    if (revoked && std::stod(r.get(0, 4)) > ctx_.settings.refresh_reuse_interval_seconds) {
      // A spent token used again outside the grace window: end the whole session.
      pg::exec(conn, "delete from auth.sessions where id = $1", {session_id});
      txn.commit();
      return error(req, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    if (banned(conn, user_id)) return error(req, 400, "user_banned", "User is banned");
    // Every use of a token within its grace window answers its one successor, never a second
    // live token (parallel tabs refreshing at once end up with the same session).
    std::string next = refresh_successor(ctx_.settings.jwt_secret, token);
    // First use: the token is revoked and its successor stored with the old hash as parent. "on
    // conflict do nothing" makes a repeated insert harmless.
    if (!revoked) {
      pg::exec(conn,
               "update auth.refresh_tokens set revoked = true, updated_at = now() where id = $1",
               {r.get(0, 0)});
      pg::exec(conn,
               "insert into auth.refresh_tokens (token, user_id, revoked, created_at, updated_at,"
               " parent, session_id) values ($1, $2, false, now(), now(), $3, $4)"
               " on conflict (token) do nothing",
               {crypto::sha256_hex(next), user_id, crypto::sha256_hex(token), session_id});
    } else if (pg::exec(conn,
                        "select 1 from auth.refresh_tokens where token = $1 and session_id = $2",
                        {crypto::sha256_hex(next), session_id})
                   .rows() == 0) {
      // A revoked token inside the window is accepted only if its successor still exists in the
      // same session.
      return error(req, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    pg::exec(conn,
             "update auth.sessions set refreshed_at = now(), updated_at = now() where id = $1",
             {session_id});
    // The answer carries the successor as the refresh token, so parallel callers all continue with
    // one token.
    json s = session_json(conn, user_id, session_id, next);
    txn.commit();
    return ok_json(s);
  }
  if (grant == "pkce") {
    auto code = str_field(body, "auth_code").value_or("");
    auto verifier = str_field(body, "code_verifier").value_or("");
    if (code.empty() || verifier.empty()) {
      return error(req, 400, "validation_failed",
                   "invalid request: both auth code and code verifier should be non-empty");
    }
    ScopedTransaction txn(conn);
    auto r = pg::exec(conn,
                      "select id, user_id, code_challenge_method::text, code_challenge,"
                      " extract(epoch from now() - created_at)::float8"
                      " from auth.flow_state where auth_code = $1 for update",
                      {code});
    // A missing row and a flow state without a user are refused alike.
    if (r.rows() == 0 || r.is_null(0, 1)) {
      return error(req, 404, "flow_state_not_found",
                   "invalid flow state, no valid flow state found");
    }
    // The expired flow state is deleted and the deletion committed before refusing, so the code
    // cannot be retried.
    if (std::stod(r.get(0, 4)) > kFlowStateSeconds) {
      pg::exec(conn, "delete from auth.flow_state where id = $1", {r.get(0, 0)});
      txn.commit();
      return error(req, 422, "flow_state_expired", "invalid flow state, flow state has expired");
    }
    // The check uses the stored method and challenge against the verifier. A mismatch keeps the
    // flow state.
    if (!pkce_matches(r.get(0, 2), r.get(0, 3), verifier)) {
      return error(req, 400, "bad_code_verifier",
                   "code challenge does not match previously saved code verifier");
    }
    // Deleted in the same transaction as the session is created, so an auth code yields one
    // session at most.
    pg::exec(conn, "delete from auth.flow_state where id = $1", {r.get(0, 0)});
    json s = start_session(conn, r.get(0, 1));
    txn.commit();
    return ok_json(s);
  }
  return error(req, 400, "unsupported_grant_type",
               "unsupported_grant_type: only refresh_token and pkce are supported");
}

http::Response AuthService::user(const http::Request& req, PGconn* conn) {
  UserToken t = read_user_token(req, ctx_.settings, conn);
  if (t.refusal) return *t.refusal;
  // Re-reads the user the token names, so the answer reflects current data rather than the claims.
  auto r = pg::exec(conn, kUserJsonSql, {t.claims["sub"].get<std::string>()});
  // The query's JSON text becomes the body directly, without being parsed again.
  auto res = http::Response::json(200, r.get(0, 0));
  res.headers["x-supabase-api-version"] = "2024-01-01";
  return res;
}

http::Response AuthService::logout(const http::Request& req, PGconn* conn) {
  auto query = url::parse_query(req.query).value_or(decltype(url::parse_query(""))::value_type{});
  auto scope = url::query_value(query, "scope").value_or("global");
  // The scope is checked before the token, so an unknown scope is a 400 even when the token is
  // bad.
  if (scope != "global" && scope != "local" && scope != "others") {
    return error(req, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
  }
  UserToken t = read_user_token(req, ctx_.settings, conn);
  if (t.refusal) return *t.refusal;
  std::string sub = t.claims["sub"], sid = t.claims["session_id"];
  // local ends only this token's session, others ends all but it, and global ends all of the
  // user's sessions. Tokens of deleted sessions then fail read_user_token with session_not_found.
  if (scope == "local") {
    pg::exec(conn, "delete from auth.sessions where id = $1", {sid});
  } else if (scope == "others") {
    pg::exec(conn, "delete from auth.sessions where user_id = $1 and id <> $2", {sub, sid});
  } else {
    pg::exec(conn, "delete from auth.sessions where user_id = $1", {sub});
  }
  http::Response res;
  res.status = 204;
  return res;
}

}  // namespace localbase::auth
