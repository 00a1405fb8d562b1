#pragma once

// What the REST service knows of the database: the relations, columns, keys and functions of
// the exposed schema, read from the catalogue. Immutable once loaded; shared between threads.

#include <libpq-fe.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::rest {

struct Column {
  std::string name;
  std::string type;  // format_type(), e.g. "timestamp with time zone"
  bool nullable = true;
  std::optional<std::string> default_expr;  // catalogue SQL text
};

struct Relation {
  std::string name;
  bool is_view = false;
  std::vector<Column> columns;
  std::vector<std::string> primary_key;
  std::vector<std::vector<std::string>> unique_keys;  // the primary key included

  [[nodiscard]] const Column* column(std::string_view name) const;
  // True when `cols` (in any order) is the primary key or a unique key.
  [[nodiscard]] bool is_unique(const std::vector<std::string>& cols) const;
};

struct ForeignKey {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
};

struct FunctionArg {
  std::string name;  // empty for an unnamed argument
  std::string type;
  bool has_default = false;
};

struct Function {
  enum class Returns { Void, Scalar, Composite };
  std::string name;
  std::vector<FunctionArg> args;  // input arguments in order
  Returns returns = Returns::Scalar;
  bool returns_set = false;
  std::string return_type;
  std::string return_relation;         // a relation of the schema whose row type it returns
  std::vector<Column> return_columns;  // Composite: the columns of the result
};

// How an embedded relation is reached from its parent.
struct Relationship {
  enum class Kind { ManyToOne, OneToMany, ManyToMany };
  Kind kind = Kind::ManyToOne;
  bool to_one = false;
  const ForeignKey* fk = nullptr;           // ManyToMany: junction -> parent
  const ForeignKey* junction_fk = nullptr;  // ManyToMany: junction -> target
  std::string target;                       // the embedded relation's name
  [[nodiscard]] std::string describe() const;
};

struct SchemaCache {
  std::string schema = "public";
  std::map<std::string, Relation, std::less<>> relations;
  std::vector<ForeignKey> foreign_keys;
  std::multimap<std::string, Function, std::less<>> functions;
  std::set<std::string, std::less<>> type_names;

  [[nodiscard]] const Relation* relation(std::string_view name) const;
  [[nodiscard]] std::vector<const Function*> functions_named(std::string_view name) const;
  // Every relationship from `parent` that `name` (a relation, or a foreign-key column or
  // constraint of the parent) with `hints` may mean.
  [[nodiscard]] std::vector<Relationship> relationships(
      std::string_view parent, std::string_view name, const std::vector<std::string>& hints) const;

  // Reads the catalogue of `schema`. Throws std::runtime_error on failure.
  static SchemaCache load(PGconn* conn, const std::string& schema = "public");
  // Builds the cache from the catalogue JSON document load() fetches (for tests).
  static SchemaCache from_json(const std::string& catalogue_json, const std::string& schema);
};

}  // namespace localbase::rest
