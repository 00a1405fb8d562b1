#pragma once

// Helpers for generated SQL: quoted identifiers, bound parameters, running a statement.

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::rest {

// "name" with embedded quotes doubled. Callers pass names checked against the schema cache,
// or labels of their own choosing; either way the text cannot leave the identifier.
[[nodiscard]] std::string quote_ident(std::string_view name);

// Values travel as text parameters $1, $2, ...; their SQL type comes from the context.
class Params {
 public:
  // Appends a value and returns its placeholder.
  std::string add(std::string value);
  [[nodiscard]] const std::vector<std::string>& values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// How one request reaches the database: the caller decides how statements travel (a plain
// connection already inside the request's transaction, or batches that carry the request's
// settings along). Same thread as the request only.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs one statement; the result may be a failure (check its status). May throw ApiError.
  [[nodiscard]] virtual PgResult run(const std::string& sql, const Params& params) = 0;
  // The connection, for reading the catalogue outside the request's statements.
  [[nodiscard]] virtual PGconn* connection() const = 0;
};

// Statements straight on a connection the caller has prepared.
class ConnectionExecutor : public Executor {
 public:
  explicit ConnectionExecutor(PGconn* conn) : conn_(conn) {}
  [[nodiscard]] PgResult run(const std::string& sql, const Params& params) override;
  [[nodiscard]] PGconn* connection() const override { return conn_; }

 private:
  PGconn* conn_;
};

// Runs one statement with its parameters; the result may be a failure (check its status).
[[nodiscard]] PgResult exec(PGconn* conn, const std::string& sql, const Params& params);

// A PostgreSQL array literal {"a","b"} of the given elements.
[[nodiscard]] std::string array_literal(const std::vector<std::string>& elements);

}  // namespace localbase::rest
