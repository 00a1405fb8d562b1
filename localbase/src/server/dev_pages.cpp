/*
 * Serves two developer HTML pages, answered only when the Host header names a loopback address.
 * The mail page reads the newest 50 JSON mail files from mail_dir and shows recipient, subject,
 * code and, for links under public_url, a sign-in link. The database page, once the posted service
 * role key matches, runs a read-only transaction with a 5-second statement timeout. It lists
 * tables of public, auth and storage with row counts, and can show the newest 20 rows of one
 * chosen table. All text from mails, rows and forms goes through escape before it enters page,
 * which adds restrictive headers.
 */
#include "server/dev_pages.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/crypto.hpp"
#include "core/url.hpp"

namespace localbase::server {
namespace {

using nlohmann::json;

constexpr std::size_t kMailsShown = 50;
constexpr int kRowsShown = 20;
// Cells longer than this many bytes are cut and end in "…".
constexpr std::size_t kCellChars = 200;

// Replaces the five characters that can end an element or a quoted attribute: <a href="x"> becomes
// &lt;a href=&quot;x&quot;&gt;.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Strips a port, then brackets: "localhost:8080" gives "localhost" and "[::1]:54321" gives "::1".
// A missing Host gives "" and is refused.
bool loopback_host(const http::Request& req) {
  std::string host = req.header("host").value_or("");
  auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  if (host.starts_with('[')) host = host.substr(1, host.find(']') - 1);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// The CSP allows no scripts or outside resources, only inline style, and lets forms post only to
// this origin. With refresh the page reloads every 5 seconds. title is escaped here; body must
// arrive as finished HTML.
http::Response page(int status, const std::string& title, const std::string& body,
                    bool refresh = false) {
  http::Response res;
  res.status = status;
  res.headers["content-type"] = "text/html; charset=utf-8";
  res.headers["cache-control"] = "no-store";
  res.headers["x-content-type-options"] = "nosniff";
  res.headers["x-frame-options"] = "DENY";
  res.headers["referrer-policy"] = "no-referrer";
  res.headers["content-security-policy"] =
      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'";
  res.body = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  if (refresh) res.body += "<meta http-equiv=\"refresh\" content=\"5\">";
  res.body += "<title>" + escape(title) +
              "</title><style>"
              "body{font:14px system-ui,sans-serif;margin:2rem;color:#222}"
              "table{border-collapse:collapse;margin:1rem 0}"
              "td,th{border:1px solid #ccc;padding:4px 8px;text-align:left;vertical-align:top}"
              "code{font-size:1.3em;font-weight:bold}pre{white-space:pre-wrap;margin:0}"
              ".muted{color:#777}</style></head><body><h1>" +
              escape(title) + "</h1>" + body + "</body></html>";
  return res;
}

// ---- mail catcher

struct StoredMail {
  // From the file name, with seq ordering mails of the same millisecond.
  long long ms = 0;
  long long seq = 0;
  json fields;
};

// The error_code overload makes a missing folder give an empty list instead of throwing. A name
// like "1000-3-x.json" yields ms 1000 and seq 3; names that do not parse, and files whose content
// is not a JSON object, are skipped.
std::vector<StoredMail> newest_mails(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<StoredMail> mails;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    StoredMail m;
    // "<milliseconds>-<sequence>-<address>.json", as the mail sink names them.
    std::istringstream in(name);
    char dash = 0;
    if (!(in >> m.ms >> dash >> m.seq)) continue;
    std::ifstream file(entry.path());
    m.fields = json::parse(file, nullptr, false);
    if (m.fields.is_object()) mails.push_back(std::move(m));
  }
  // Newest first by milliseconds, then by sequence; only the first kMailsShown survive the resize.
  std::sort(mails.begin(), mails.end(), [](const StoredMail& a, const StoredMail& b) {
    return std::tie(a.ms, a.seq) > std::tie(b.ms, b.seq);
  });
  if (mails.size() > kMailsShown) mails.resize(kMailsShown);
  return mails;
}

// A missing or non-string field shows as an empty cell.
std::string text_of(const json& fields, const char* key) {
  auto it = fields.find(key);
  return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

http::Response mail_page(const ServiceContext& ctx) {
  auto mails = newest_mails(ctx.settings.mail_dir);
  std::string body;
  if (mails.empty()) {
    body =
        "<p class=\"muted\">No sign-in mails yet. Ask for a code on the sign-in page; it "
        "appears here within a few seconds.</p>";
  } else {
    body = "<table><tr><th>sent</th><th>to</th><th>subject</th><th>code</th><th>link</th></tr>";
    for (const auto& m : mails) {
      // Milliseconds since the epoch, printed in UTC; if strftime fails the cell is left empty.
      auto sent = std::chrono::system_clock::time_point(std::chrono::milliseconds(m.ms));
      std::time_t t = std::chrono::system_clock::to_time_t(sent);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char when[32];
      if (std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) when[0] = '\0';
      std::string link = text_of(m.fields, "link");
      body += "<tr><td>" + std::string(when) + "</td><td>" + escape(text_of(m.fields, "to")) +
              "</td><td>" + escape(text_of(m.fields, "subject")) + "</td><td><code>" +
              escape(text_of(m.fields, "code")) + "</code></td><td>";
      // Only our own sign-in links become links.
      if (link.starts_with(ctx.settings.public_url + "/")) {
        body += "<a href=\"" + escape(link) + "\">sign in</a>";
      }
      body += "</td></tr>";
    }
    body += "</table>";
  }
  // Refreshes so a newly requested code shows up without reloading.
  return page(200, "Sign-in mails", body, true);
}

// ---- database

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The result is freed by PQclear when it goes out of scope, even where a caller ignores it.
Result exec(PGconn* conn, const std::string& sql) { return {PQexec(conn, sql.c_str()), &PQclear}; }

// PQescapeIdentifier double-quotes the name; if it returns null, an empty quoted identifier is
// used in its place.
std::string quoted(PGconn* conn, const std::string& ident) {
  std::unique_ptr<char, decltype(&PQfreemem)> q(
      PQescapeIdentifier(conn, ident.c_str(), ident.size()), &PQfreemem);
  return q ? std::string(q.get()) : std::string("\"\"");
}

// Posts back to the database page; an empty message adds no paragraph.
std::string key_form(const std::string& message) {
  return "<form method=\"post\" action=\"" + std::string(kDatabasePage) + "\">" +
         (message.empty() ? "" : "<p>" + escape(message) + "</p>") +
         "<p>This page is for the service role. Its key is <code>service_role_key</code> in "
         "<code>.local/backend/localbase/secrets.json</code> (or "
         "<code>SUPABASE_SERVICE_ROLE_KEY</code> of <code>./quorvin backend</code>).</p>"
         "<p><input name=\"key\" type=\"password\" size=\"60\" autocomplete=\"off\" "
         "aria-label=\"service role key\"> <button>Open</button></p></form>";
}

// Lookup of a created_at column uses bound parameters. With one, rows are ordered by it
// descending, nulls last; without one, by ctid descending. Each row comes back as row_to_json
// text.
std::string rows_table(PGconn* conn, const std::string& schema, const std::string& table) {
  std::string rel = quoted(conn, schema) + "." + quoted(conn, table);
  // The newest rows by their creation time when the table has one, else the last written.
  const char* params[] = {schema.c_str(), table.c_str()};
  Result has(PQexecParams(conn,
                          "SELECT 1 FROM information_schema.columns WHERE table_schema = $1 "
                          "AND table_name = $2 AND column_name = 'created_at'",
                          2, nullptr, params, nullptr, nullptr, 0),
             &PQclear);
  // A failed lookup counts as no created_at column.
  bool by_time = PQresultStatus(has.get()) == PGRES_TUPLES_OK && PQntuples(has.get()) > 0;
  std::string order = by_time ? "created_at DESC NULLS LAST" : "ctid DESC";
  Result rows = exec(conn, "SELECT pg_catalog.row_to_json(r)::text FROM " + rel +
                               " AS r ORDER BY " + order + " LIMIT " + std::to_string(kRowsShown));
  if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
    return "<p>" + escape(PQresultErrorMessage(rows.get())) + "</p>";
  }
  std::string out = "<h2>" + escape(schema + "." + table) + ", newest " +
                    std::to_string(PQntuples(rows.get())) + " rows</h2>";
  if (PQntuples(rows.get()) == 0) return out + "<p class=\"muted\">empty</p>";
  std::vector<std::string> columns;
  std::vector<json> parsed;
  for (int i = 0; i < PQntuples(rows.get()); ++i) {
    parsed.push_back(json::parse(PQgetvalue(rows.get(), i, 0), nullptr, false));
    // Column headings come from the first row's keys alone; a row that is not an object shows
    // "null" in every cell.
    if (i == 0 && parsed[0].is_object()) {
      for (const auto& [k, v] : parsed[0].items()) columns.push_back(k);
    }
  }
  out += "<table><tr>";
  for (const auto& c : columns) out += "<th>" + escape(c) + "</th>";
  out += "</tr>";
  for (const auto& row : parsed) {
    out += "<tr>";
    for (const auto& c : columns) {
      const json& v = row.is_object() && row.contains(c) ? row[c] : json();
      // Strings are shown raw; other values are shown as JSON, so a missing or null value reads
      // "null".
      std::string text = v.is_string() ? v.get<std::string>() : v.dump();
      if (text.size() > kCellChars) text = text.substr(0, kCellChars) + "…";
      out += "<td><pre>" + escape(text) + "</pre></td>";
    }
    out += "</tr>";
  }
  return out + "</table>";
}

// GET shows only the key form. A POST body is parsed as a query string for key and table. An empty
// key gives 403 with the plain form, a wrong one 403 with a message.
http::Response database_page(const http::Request& req, ServiceContext& ctx) {
  if (req.method == "GET") return page(200, "Database", key_form(""));
  auto form = url::parse_query(req.body);
  std::string key, table;
  if (form) {
    key = url::query_value(*form, "key").value_or("");
    table = url::query_value(*form, "table").value_or("");
  }
  // Compared in constant time, so the answer's timing does not depend on how much of the key
  // matches.
  if (!crypto::constant_time_equal(key, ctx.settings.service_role_key)) {
    return page(403, "Database", key_form(key.empty() ? "" : "That is not the service role key."));
  }
  auto lease = ctx.pool.acquire();
  PGconn* conn = lease.get();
  // Read-only, and bounded so a huge table cannot hold the connection.
  exec(conn, "BEGIN READ ONLY");
  // SET LOCAL lasts only until the ROLLBACK at the end.
  exec(conn, "SET LOCAL statement_timeout = '5s'");
  // Relation kinds r and p are ordinary and partitioned tables.
  Result tables = exec(conn,
                       "SELECT n.nspname, c.relname FROM pg_catalog.pg_class c JOIN "
                       "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN "
                       "('r', 'p') AND n.nspname IN ('public', 'auth', 'storage') ORDER BY 1, 2");
  std::string body;
  if (PQresultStatus(tables.get()) != PGRES_TUPLES_OK) {
    body = "<p>" + escape(PQresultErrorMessage(tables.get())) + "</p>";
  } else {
    std::string detail;
    body = "<table><tr><th>table</th><th>rows</th><th></th></tr>";
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
      std::string schema = PQgetvalue(tables.get(), i, 0);
      std::string name = PQgetvalue(tables.get(), i, 1);
      std::string full = schema;
      full.append(".").append(name);
      std::string count_sql = "SELECT pg_catalog.count(*) FROM ";
      count_sql.append(quoted(conn, schema)).append(".").append(quoted(conn, name));
      // Once any statement fails, the transaction is aborted, so this and later counts show "?".
      Result count = exec(conn, count_sql);
      std::string rows = PQresultStatus(count.get()) == PGRES_TUPLES_OK
                             ? std::string(PQgetvalue(count.get(), 0, 0))
                             : std::string("?");
      // Every row carries a form holding the key in a hidden field, so picking a table posts the
      // key again.
      body += "<tr><td>" + escape(full) + "</td><td>" + rows + "</td><td><form method=\"post\" " +
              "action=\"" + kDatabasePage + "\"><input type=\"hidden\" name=\"key\" value=\"" +
              escape(key) + "\"><input type=\"hidden\" name=\"table\" value=\"" + escape(full) +
              "\"><button>newest rows</button></form></td></tr>";
      if (full == table) detail = rows_table(conn, schema, name);
    }
    body += "</table>" + detail;
  }
  exec(conn, "ROLLBACK");
  return page(200, "Database (read-only)", body);
}

}  // namespace

// Exact match on the decoded path; the query string is not part of it.
bool is_dev_page(const http::Request& req) {
  return req.path == kMailPage || req.path == kDatabasePage;
}

http::Response dev_page(const http::Request& req, ServiceContext& ctx) {
  // Host is checked before the method, so every other host gets 403 whatever the method.
  if (!loopback_host(req)) return page(403, "Not here", "<p>Open this page on 127.0.0.1.</p>");
  // GET and HEAD are allowed on both pages, POST only on the database page.
  bool post_ok = req.path == kDatabasePage && req.method == "POST";
  if (req.method != "GET" && req.method != "HEAD" && !post_ok) {
    return page(405, "Not allowed", "");
  }
  // A HEAD of the database page is not GET, so it reaches the key check with an empty body and
  // gets 403.
  return req.path == kMailPage ? mail_page(ctx) : database_page(req, ctx);
}

}  // namespace localbase::server
