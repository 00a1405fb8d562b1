/*
 * Reads the catalogue of one schema with a single SQL query that returns a JSON document, and
 * turns it into the lookup structures of SchemaCache. load runs that query through libpq and hands
 * the text to from_json. from_json classifies each function's inputs, defaults and return shape.
 * relationships resolves an embed name into many-to-one, one-to-many or many-to-many links, the
 * last through junction tables, and then narrows them by hints.
 */
#include "rest/schema_cache.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace localbase::rest {
namespace {

// One statement that returns the whole catalogue of one schema as a JSON document.
constexpr const char* kCatalogueQuery = R"SQL(
WITH ns AS (SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = $1),
rels AS (
  SELECT c.oid, c.relname, c.relkind FROM pg_catalog.pg_class c
  WHERE c.relnamespace = (SELECT oid FROM ns) AND c.relkind IN ('r', 'v', 'm', 'f', 'p')
)
SELECT pg_catalog.json_build_object(
  'relations', (SELECT coalesce(json_agg(json_build_object(
      'name', r.relname,
      'view', r.relkind IN ('v', 'm'),
      'columns', (SELECT coalesce(json_agg(json_build_object(
            'name', a.attname, 'type', format_type(a.atttypid, a.atttypmod),
            'nullable', NOT a.attnotnull, 'default', pg_get_expr(d.adbin, d.adrelid))
          ORDER BY a.attnum), '[]')
        FROM pg_catalog.pg_attribute a
        LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
        WHERE a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped),
      'keys', (SELECT coalesce(json_agg(json_build_object(
            'primary', con.contype = 'p',
            'columns', (SELECT json_agg(a.attname ORDER BY k.i)
              FROM unnest(con.conkey) WITH ORDINALITY k(n, i)
              JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.n))),
          '[]')
        FROM pg_catalog.pg_constraint con
        WHERE con.conrelid = r.oid AND con.contype IN ('p', 'u')))), '[]') FROM rels r),
  'foreign_keys', (SELECT coalesce(json_agg(json_build_object(
      'name', con.conname, 'table', c1.relname, 'ref_table', c2.relname,
      'columns', (SELECT json_agg(a.attname ORDER BY k.i)
        FROM unnest(con.conkey) WITH ORDINALITY k(n, i)
        JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.n),
      'ref_columns', (SELECT json_agg(a.attname ORDER BY k.i)
        FROM unnest(con.confkey) WITH ORDINALITY k(n, i)
        JOIN pg_catalog.pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.n))
      ORDER BY con.conname), '[]')
    FROM pg_catalog.pg_constraint con
    JOIN pg_catalog.pg_class c1 ON c1.oid = con.conrelid
    JOIN pg_catalog.pg_class c2 ON c2.oid = con.confrelid
    WHERE con.contype = 'f' AND c1.relnamespace = (SELECT oid FROM ns)
      AND c2.relnamespace = (SELECT oid FROM ns)),
  'functions', (SELECT coalesce(json_agg(json_build_object(
      'name', p.proname, 'retset', p.proretset, 'rettype', format_type(p.prorettype, NULL),
      'typtype', t.typtype, 'void', p.prorettype = 'pg_catalog.void'::regtype,
      'retrel', (SELECT rc.relname FROM pg_catalog.pg_class rc
        WHERE rc.oid = t.typrelid AND rc.relnamespace = (SELECT oid FROM ns)
          AND rc.relkind IN ('r', 'v', 'm', 'f', 'p')),
      'retcols', (SELECT json_agg(json_build_object(
            'name', a.attname, 'type', format_type(a.atttypid, a.atttypmod)) ORDER BY a.attnum)
        FROM pg_catalog.pg_attribute a
        WHERE a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped),
      'ndefaults', p.pronargdefaults,
      'args', (SELECT coalesce(json_agg(json_build_object(
            'name', coalesce(p.proargnames[x.i], ''), 'type', format_type(x.t, NULL),
            'mode', coalesce(p.proargmodes[x.i]::text, 'i')) ORDER BY x.i), '[]')
        FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY x(t, i)))),
    '[]')
    FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_type t ON t.oid = p.prorettype
    WHERE p.pronamespace = (SELECT oid FROM ns) AND p.prokind = 'f'),
  'types', (SELECT json_agg(DISTINCT t.typname) FROM pg_catalog.pg_type t
    WHERE t.typnamespace IN ('pg_catalog'::regnamespace, (SELECT oid FROM ns))
      AND t.typname ~ '^[a-z][a-z0-9_]*$')
)::text
)SQL";

// Anything that is not an array yields an empty list. In the catalogue JSON, json_agg gives null
// rather than [] when it aggregates no rows.
std::vector<std::string> strings(const nlohmann::json& j) {
  std::vector<std::string> out;
  if (j.is_array()) {
    for (const auto& v : j) out.push_back(v.get<std::string>());
  }
  return out;
}

// Takes copies so that sorting does not reorder the caller's lists. The comparison ignores order,
// but duplicates still count.
bool same_set(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// An empty `part` is a subset of anything.
bool subset_of(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return std::all_of(part.begin(), part.end(), [&](const std::string& c) {
    return std::find(whole.begin(), whole.end(), c) != whole.end();
  });
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

const Column* Relation::column(std::string_view col) const {
  for (const auto& c : columns) {
    if (c.name == col) return &c;
  }
  return nullptr;
}

// Order is ignored but the sets must be equal: key {b, a} matches {a, b}, while {a} alone does not
// match key {a, b}.
bool Relation::is_unique(const std::vector<std::string>& cols) const {
  return std::any_of(unique_keys.begin(), unique_keys.end(),
                     [&](const auto& key) { return same_set(key, cols); });
}

// Gives, for example, "many-to-one via posts_author_fkey using posts(author_id) and users(id)". A
// one-to-many link whose child columns are unique reads "one-to-one", and a many-to-many link adds
// its second constraint name.
std::string Relationship::describe() const {
  auto cols = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& c : v) s += (s.empty() ? "" : ", ") + c;
    return s;
  };
  const char* cardinality = kind == Kind::ManyToMany  ? "many-to-many"
                            : kind == Kind::OneToMany ? (to_one ? "one-to-one" : "one-to-many")
                                                      : "many-to-one";
  std::string text = std::string(cardinality) + " via " + fk->name + " using " + fk->table + "(" +
                     cols(fk->columns) + ") and " + fk->ref_table + "(" + cols(fk->ref_columns) +
                     ")";
  if (junction_fk) text += " and " + junction_fk->name;
  return text;
}

const Relation* SchemaCache::relation(std::string_view name) const {
  auto it = relations.find(name);
  return it == relations.end() ? nullptr : &it->second;
}

// Overloads come out in the multimap's insertion order for equal keys, which is catalogue order.
std::vector<const Function*> SchemaCache::functions_named(std::string_view name) const {
  std::vector<const Function*> out;
  auto [lo, hi] = functions.equal_range(std::string(name));
  for (auto it = lo; it != hi; ++it) out.push_back(&it->second);
  return out;
}

// When `name` is a relation, three cases apply. A foreign key from parent to target is many-to-one
// and always to-one. A key from target to parent is one-to-many, and it is to-one when its columns
// form a unique key of the target. A self-referencing key meets both tests and yields two
// candidates.
std::vector<Relationship> SchemaCache::relationships(std::string_view parent, std::string_view name,
                                                     const std::vector<std::string>& hints) const {
  std::vector<Relationship> found;
  std::string p(parent);
  std::string n(name);
  if (const Relation* target = relation(name)) {
    for (const auto& fk : foreign_keys) {
      if (fk.table == p && fk.ref_table == n) {
        found.push_back({Relationship::Kind::ManyToOne, true, &fk, nullptr, n});
      }
      if (fk.table == n && fk.ref_table == p) {
        found.push_back(
            {Relationship::Kind::OneToMany, target->is_unique(fk.columns), &fk, nullptr, n});
      }
    }
    // Many-to-many needs a third relation with a key to the parent and another key to the target,
    // both inside its primary key. A junction whose primary key does not cover both keys is not
    // offered.
    for (const auto& to_parent : foreign_keys) {
      if (to_parent.ref_table != p) continue;
      const Relation* junction = relation(to_parent.table);
      // A relation cannot act as a junction between itself and another.
      if (junction == nullptr || junction->name == n || junction->name == p) continue;
      for (const auto& to_target : foreign_keys) {
        // One constraint cannot serve both sides of the junction.
        if (&to_target == &to_parent || to_target.table != junction->name ||
            to_target.ref_table != n) {
          continue;
        }
        if (subset_of(to_parent.columns, junction->primary_key) &&
            subset_of(to_target.columns, junction->primary_key)) {
          found.push_back({Relationship::Kind::ManyToMany, false, &to_parent, &to_target, n});
        }
      }
    }
  } else {
    // Embedding by a foreign-key column or constraint name of the parent.
    for (const auto& fk : foreign_keys) {
      // A column name matches only a single-column foreign key. The reverse, one-to-many direction
      // is reachable only by constraint name, and its target is the child table.
      if (fk.table == p && (fk.name == n || (fk.columns.size() == 1 && fk.columns[0] == n))) {
        found.push_back({Relationship::Kind::ManyToOne, true, &fk, nullptr, fk.ref_table});
      } else if (fk.ref_table == p && fk.name == n) {
        const Relation* child = relation(fk.table);
        found.push_back({Relationship::Kind::OneToMany, child && child->is_unique(fk.columns), &fk,
                         nullptr, fk.table});
      }
    }
  }
  // Each hint filters in turn, so a relationship survives only if every hint matches it. For
  // example, posts with keys on author_id and editor_id to users gives two candidates, and the
  // hint author_id keeps one. A many-to-many link also matches its junction table's name, its
  // second constraint or that constraint's columns.
  for (const auto& hint : hints) {
    std::erase_if(found, [&](const Relationship& r) {
      bool match = r.fk->name == hint || contains(r.fk->columns, hint);
      if (r.junction_fk) {
        match = match || r.junction_fk->name == hint || r.fk->table == hint ||
                contains(r.junction_fk->columns, hint);
      }
      return !match;
    });
  }
  return found;
}

// nlohmann's parse throws on malformed text, and at() throws on a missing key.
SchemaCache SchemaCache::from_json(const std::string& catalogue_json, const std::string& schema) {
  auto doc = nlohmann::json::parse(catalogue_json);
  SchemaCache cache;
  cache.schema = schema;
  for (const auto& r : doc.at("relations")) {
    Relation rel;
    rel.name = r.at("name").get<std::string>();
    rel.is_view = r.at("view").get<bool>();
    for (const auto& c : r.at("columns")) {
      Column col;
      col.name = c.at("name").get<std::string>();
      col.type = c.at("type").get<std::string>();
      col.nullable = c.at("nullable").get<bool>();
      // A column without a pg_attrdef row has a JSON null default and keeps an empty default_expr.
      if (c.at("default").is_string()) col.default_expr = c.at("default").get<std::string>();
      rel.columns.push_back(std::move(col));
    }
    for (const auto& k : r.at("keys")) {
      auto cols = strings(k.at("columns"));
      // The primary key is also stored among the unique keys, so is_unique accepts it.
      if (k.at("primary").get<bool>()) rel.primary_key = cols;
      rel.unique_keys.push_back(std::move(cols));
    }
    cache.relations.emplace(rel.name, std::move(rel));
  }
  for (const auto& f : doc.at("foreign_keys")) {
    cache.foreign_keys.push_back({f.at("name").get<std::string>(), f.at("table").get<std::string>(),
                                  strings(f.at("columns")), f.at("ref_table").get<std::string>(),
                                  strings(f.at("ref_columns"))});
  }
  for (const auto& f : doc.at("functions")) {
    Function fn;
    fn.name = f.at("name").get<std::string>();
    fn.returns_set = f.at("retset").get<bool>();
    fn.return_type = f.at("rettype").get<std::string>();
    std::vector<Column> outputs;
    // Modes i, v and b (in, variadic, inout) are inputs. Modes o, t and b (out, table, inout) are
    // result columns, so an inout argument is both.
    for (const auto& a : f.at("args")) {
      std::string mode = a.at("mode").get<std::string>();
      std::string arg_name = a.at("name").get<std::string>();
      std::string type = a.at("type").get<std::string>();
      if (mode == "i" || mode == "b" || mode == "v") fn.args.push_back({arg_name, type, false});
      if (mode == "o" || mode == "b" || mode == "t") outputs.push_back({arg_name, type, true, {}});
    }
    // pronargdefaults counts the trailing inputs that have defaults, so they are marked from the
    // end. With three inputs and 2 defaults, the last two are marked.
    int defaults = f.at("ndefaults").get<int>();
    for (auto it = fn.args.rbegin(); it != fn.args.rend() && defaults > 0; ++it, --defaults) {
      it->has_default = true;
    }
    // A composite type uses that type's attributes, and it names its relation only when that is a
    // relation of this schema. A record with two or more OUT/TABLE columns takes those columns.
    // Everything else is scalar, including a record with a single output column.
    if (f.at("void").get<bool>()) {
      fn.returns = Function::Returns::Void;
    } else if (f.at("typtype").get<std::string>() == "c") {
      fn.returns = Function::Returns::Composite;
      for (const auto& c : f.at("retcols")) {
        fn.return_columns.push_back(
            {c.at("name").get<std::string>(), c.at("type").get<std::string>(), true, {}});
      }
      if (f.at("retrel").is_string()) fn.return_relation = f.at("retrel").get<std::string>();
    } else if (fn.return_type == "record" && outputs.size() > 1) {
      fn.returns = Function::Returns::Composite;
      fn.return_columns = std::move(outputs);
    } else {
      fn.returns = Function::Returns::Scalar;
    }
    cache.functions.emplace(fn.name, std::move(fn));
  }
  for (const auto& t : doc.at("types")) cache.type_names.insert(t.get<std::string>());
  return cache;
}

// The schema is bound as $1, and the result is freed by the unique_ptr on every path. An unknown
// schema still returns one row and yields an empty cache, not an error.
SchemaCache SchemaCache::load(PGconn* conn, const std::string& schema) {
  const char* values[] = {schema.c_str()};
  std::unique_ptr<PGresult, decltype(&PQclear)> res(
      PQexecParams(conn, kCatalogueQuery, 1, nullptr, values, nullptr, nullptr, 0), &PQclear);
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1) {
    throw std::runtime_error(std::string("reading the schema catalogue failed: ") +
                             PQerrorMessage(conn));
  }
  return from_json(PQgetvalue(res.get(), 0, 0), schema);
}

}  // namespace localbase::rest
