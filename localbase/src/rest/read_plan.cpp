/*
 * Builds a tree of ReadNode objects from a parsed select list and query parameters, checks it
 * against the schema cache, and writes it out as one SQL statement. build_read resolves every
 * embed through add_children and embed_node, depth first, refusing missing or ambiguous
 * relationships and too many embeds. It then has apply_param attach ordering, paging and filters
 * to nodes reached by dotted paths. read_sql hands the finished tree to a Writer, which turns each
 * embed into a LATERAL subquery that builds JSON. Every user value goes into the shared Params and
 * is referred to by the placeholder that Params::add returns.
 */
#include "rest/read_plan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "rest/errors.hpp"

namespace localbase::rest {
namespace {

// Cast names accepted even when absent from the cache's type_names.
constexpr std::array<std::string_view, 16> kCastKeywords{
    "int",  "integer", "bigint",  "smallint", "real",      "float",  "decimal", "boolean",
    "char", "varchar", "numeric", "text",     "character", "double", "json",    "jsonb"};

void check_cast(const SchemaCache& cache, const std::string& cast) {
  // Only one trailing "[]" is stripped, so "int[]" is checked as "int", while "int[][]" is checked
  // as "int[]". Matching is case-sensitive.
  std::string base = cast.ends_with("[]") ? cast.substr(0, cast.size() - 2) : cast;
  bool known = cache.type_names.contains(base) ||
               std::find(kCastKeywords.begin(), kCastKeywords.end(), base) != kCastKeywords.end();
  if (!known) {
    throw ApiError(400, "42704", "type \"" + cast + "\" does not exist");
  }
}

void check_column(const ReadNode& node, const Field& field) {
  // When the node has no column list, column() returns null, so every column is reported as
  // missing.
  if (node.column(field.name) == nullptr) {
    throw ApiError(400, "42703", "column " + node.name + "." + field.name + " does not exist");
  }
}

ApiError not_embedded(const std::string& path) {
  return {400, "PGRST108", "'" + path + "' is not an embedded resource in this request",
          std::nullopt, "Verify that '" + path + "' is included in the 'select' query parameter."};
}

// Walks the whole logic tree so that every leaf's column is checked against this node before any
// SQL is written.
void check_condition(const ReadNode& node, const Condition& cond) {
  if (cond.kind == Condition::Kind::Leaf) {
    check_column(node, cond.filter.field);
  } else {
    for (const auto& child : cond.children) check_condition(node, child);
  }
}

std::unique_ptr<ReadNode> embed_node(const SchemaCache& cache, const ReadNode& parent,
                                     const std::string& parent_relation, const SelectItem& item);

ApiError too_many_embeds(const std::string& what) {
  return {400, "LB400", what, std::nullopt,
          "Embed fewer resources in one read, or read them with requests of their own"};
}

// The same relationship: the same target reached through the same foreign key.
bool same_relationship(const ReadNode& a, const ReadNode& b) {
  return a.name == b.name && a.relationship.fk == b.relationship.fk &&
         a.relationship.junction_fk == b.relationship.junction_fk;
}

// An empty relation means the root has no relation to embed from, so any embed or spread is
// refused. Each embed recurses through embed_node, which calls back here for the target's own
// select list.
void add_children(const SchemaCache& cache, ReadNode& node, const std::string& relation) {
  for (const auto& item : node.select) {
    switch (item.kind) {
      case SelectItem::Kind::Star:
        break;
      case SelectItem::Kind::Column:
        check_column(node, item.field);
        if (!item.cast.empty()) check_cast(cache, item.cast);
        break;
      case SelectItem::Kind::Embed:
      case SelectItem::Kind::Spread:
        if (relation.empty()) {
          throw ApiError(400, "PGRST200",
                         "Could not find a relationship between '" + node.name + "' and '" +
                             item.field.name + "' in the schema cache");
        }
        node.children.push_back(embed_node(cache, node, relation, item));
        // Counts every child with the same target and foreign keys, including the one just pushed,
        // and refuses more than kMaxSameEmbed such children.
        if (std::count_if(node.children.begin(), node.children.end(), [&](const auto& c) {
              return same_relationship(*c, *node.children.back());
            }) > kMaxSameEmbed) {
          throw too_many_embeds("'" + item.field.name + "' is embedded more than " +
                                std::to_string(kMaxSameEmbed) + " times under '" + node.name + "'");
        }
        break;
    }
  }
}

std::unique_ptr<ReadNode> embed_node(const SchemaCache& cache, const ReadNode& parent,
                                     const std::string& parent_relation, const SelectItem& item) {
  // Zero matches, more than one match, and a target missing from the cache are each an error. Only
  // a single match goes on to build a node.
  auto found = cache.relationships(parent_relation, item.field.name, item.hints);
  if (found.empty()) {
    std::string hint_text;
    // Hints are shown as the client wrote them, each behind a '!'.
    for (const auto& h : item.hints) hint_text += "!" + h;
    throw ApiError(400, "PGRST200",
                   "Could not find a relationship between '" + parent_relation + "' and '" +
                       item.field.name + "' in the schema cache",
                   "Searched for a foreign key relationship between '" + parent_relation +
                       "' and '" + item.field.name + hint_text + "' in the schema '" +
                       cache.schema + "', but no matches were found.",
                   std::nullopt);
  }
  if (found.size() > 1) {
    std::string details;
    std::string hint = "Try changing '" + item.field.name + "' to one of the following: ";
    for (std::size_t i = 0; i < found.size(); ++i) {
      details += (i ? "; " : "") + found[i].describe();
      // A many-to-many match is named by its junction foreign key. The hint then offers forms such
      // as 'x!f1', 'x!f2' for the client to pick from.
      const ForeignKey* fk = found[i].junction_fk ? found[i].junction_fk : found[i].fk;
      hint += (i ? ", '" : "'") + item.field.name + "!" + fk->name + "'";
    }
    throw ApiError(300, "PGRST201",
                   "Could not embed because more than one relationship was found for '" +
                       parent_relation + "' and '" + item.field.name + "'",
                   details, hint + ". Find the desired relationship in the 'details' key.");
  }
  const Relation* target = cache.relation(found.front().target);
  if (target == nullptr) {
    throw ApiError(400, "PGRST200", "Could not find the relation '" + found.front().target + "'");
  }
  auto node = std::make_unique<ReadNode>();
  node->name = target->name;
  node->columns = &target->columns;
  // The label is both the JSON key in the output and the segment that dotted query parameters use
  // to reach this node.
  node->label = item.alias.empty() ? item.field.name : item.alias;
  node->relationship = found.front();
  node->join = item.join;
  node->spread = item.kind == SelectItem::Kind::Spread;
  // An embed with an empty sub-select stays in the tree, for filtering and inner joins, but adds
  // no output key.
  node->in_output = !item.children.empty();
  node->select = item.children;
  // A spread merges the target's columns into the parent row, so it needs at most one target row.
  if (node->spread && !node->relationship.to_one) {
    throw ApiError(400, "PGRST119",
                   "A spread operation on '" + item.field.name + "' is not possible",
                   "'" + parent.name + "' and '" + item.field.name +
                       "' do not form a many-to-one or one-to-one relationship");
  }
  add_children(cache, *node, target->name);
  return node;
}

// Follows child labels from the root. An empty path returns the root, and an unknown label returns
// null.
ReadNode* find_path(ReadNode& root, const std::vector<std::string>& path) {
  ReadNode* node = &root;
  for (const auto& label : path) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const auto& c) { return c->label == label; });
    if (it == node->children.end()) return nullptr;
    node = it->get();
  }
  return node;
}

// Empty segments are kept, for example "a..b" gives {"a", "", "b"}. The result is never empty, so
// callers may call back().
std::vector<std::string> split_dots(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::string join_path(const std::vector<std::string>& path) {
  std::string s;
  for (const auto& p : path) s += (s.empty() ? "" : ".") + p;
  return s;
}

// The last dotted segment names the parameter, and the ones before it name the embed path. For
// example "posts.not.or" gives path {"posts"} and the logic key "not.or", while "posts.limit" sets
// the limit of the posts embed.
void apply_param(ReadNode& root, const std::string& key, const std::string& value) {
  auto parts = split_dots(key);
  std::string last = parts.back();
  parts.pop_back();
  bool negated_logic = false;
  if ((last == "or" || last == "and") && !parts.empty() && parts.back() == "not") {
    negated_logic = true;
    parts.pop_back();
  }
  ReadNode* node = find_path(root, parts);
  if (node == nullptr) throw not_embedded(join_path(parts));
  if (last == "order") {
    // A repeated order, limit or offset replaces the earlier value, while filters and logic trees
    // pile up.
    node->order = parse_order(value);
    for (const auto& term : node->order) check_column(*node, term.field);
  } else if (last == "limit") {
    node->limit = parse_count_param(key, value);
  } else if (last == "offset") {
    node->offset = parse_count_param(key, value);
  } else if (last == "or" || last == "and") {
    Condition tree = parse_logic(negated_logic ? "not." + last : last, value);
    check_condition(*node, tree);
    node->conditions.push_back(std::move(tree));
  } else {
    Field field = parse_field(last);
    Filter filter = parse_filter(field, value);
    auto embedded = std::find_if(node->children.begin(), node->children.end(),
                                 [&](const auto& c) { return c->label == field.name; });
    // An is.null or is.not_null filter whose name is an embed label turns into a presence test
    // instead of a column filter. "posts=not.is.null" is negated with value null, so present =
    // (false != true) = true.
    if (embedded != node->children.end() && field.path.empty() && filter.op == Op::Is &&
        (filter.value == "null" || filter.value == "not_null")) {
      bool present = (filter.value == "not_null") != filter.negated;
      (*embedded)->require_present = present;
      return;
    }
    check_column(*node, field);
    Condition leaf;
    leaf.filter = std::move(filter);
    node->conditions.push_back(std::move(leaf));
  }
}

// "a"."x" = "b"."y" for each pair of columns.
std::vector<std::string> equalities(const std::string& left, const std::vector<std::string>& lcols,
                                    const std::string& right,
                                    const std::vector<std::string>& rcols) {
  // Pairs run up to the shorter list, so uneven column lists never index out of range.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lcols.size() && i < rcols.size(); ++i) {
    std::string eq = left;
    eq.append(".").append(quote_ident(lcols[i])).append(" = ").append(right).append(".");
    out.push_back(eq.append(quote_ident(rcols[i])));
  }
  return out;
}

// Writes SQL for one node; aliases are numbered across the statement.
class Writer {
 public:
  explicit Writer(Params& params) : params_(params) {}

  // Each JSON path key is bound as a parameter. Keys made only of digits and '-', such as "0" or
  // "-1", are cast to int so they work as array positions; others are cast to text. ->> is used
  // where the step asks for text.
  std::string field(const std::string& alias, const Field& f) {
    std::string sql = alias + "." + quote_ident(f.name);
    for (const auto& step : f.path) {
      bool index = !step.key.empty() && std::all_of(step.key.begin(), step.key.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-';
      });
      sql += (step.as_text ? "->>" : "->") + params_.add(step.key) + (index ? "::int" : "::text");
    }
    return sql;
  }

  std::string filter(const std::string& alias, const Filter& f) {
    std::string lhs = field(alias, f.field);
    std::string sql;
    auto bound = [&](std::string v) { return params_.add(std::move(v)); };
    // '*' is the client's wildcard and becomes SQL's '%', for example "ab*" becomes "ab%".
    auto like_pattern = [](std::string v) {
      std::replace(v.begin(), v.end(), '*', '%');
      return v;
    };
    const char* binary = nullptr;
    switch (f.op) {
      case Op::Eq:
        binary = "=";
        break;
      case Op::Neq:
        binary = "<>";
        break;
      case Op::Gt:
        binary = ">";
        break;
      case Op::Gte:
        binary = ">=";
        break;
      case Op::Lt:
        binary = "<";
        break;
      case Op::Lte:
        binary = "<=";
        break;
      case Op::Like:
        binary = "LIKE";
        break;
      case Op::Ilike:
        binary = "ILIKE";
        break;
      case Op::Match:
        binary = "~";
        break;
      case Op::Imatch:
        binary = "~*";
        break;
      case Op::Cs:
        binary = "@>";
        break;
      case Op::Cd:
        binary = "<@";
        break;
      case Op::Ov:
        binary = "&&";
        break;
      case Op::Sl:
        binary = "<<";
        break;
      case Op::Sr:
        binary = ">>";
        break;
      case Op::Nxl:
        binary = "&<";
        break;
      case Op::Nxr:
        binary = "&>";
        break;
      case Op::Adj:
        binary = "-|-";
        break;
      case Op::IsDistinct:
        binary = "IS DISTINCT FROM";
        break;
      case Op::Is: {
        // Is only accepts these fixed words, which go into the SQL as keywords rather than as
        // bound values.
        static constexpr std::array<std::pair<std::string_view, const char*>, 5> kIs{
            {{"null", "IS NULL"},
             {"not_null", "IS NOT NULL"},
             {"true", "IS TRUE"},
             {"false", "IS FALSE"},
             {"unknown", "IS UNKNOWN"}}};
        for (const auto& [word, sql_word] : kIs) {
          if (word == f.value) sql = lhs + " " + sql_word;
        }
        break;
      }
      case Op::In:
        // The whole list travels as one array literal bound to a single placeholder.
        sql = lhs + " = ANY(" + bound(array_literal(f.list)) + ")";
        break;
      case Op::Fts:
      case Op::Plfts:
      case Op::Phfts:
      case Op::Wfts: {
        const char* fn = f.op == Op::Fts     ? "to_tsquery"
                         : f.op == Op::Plfts ? "plainto_tsquery"
                         : f.op == Op::Phfts ? "phraseto_tsquery"
                                             : "websearch_to_tsquery";
        // With a config, for example "english", the config is bound as a regconfig ahead of the
        // query text.
        std::string args = f.fts_config.empty()
                               ? bound(f.value) + "::text"
                               : bound(f.fts_config) + "::regconfig, " + bound(f.value) + "::text";
        sql = lhs + " @@ pg_catalog." + fn + "(" + args + ")";
        break;
      }
    }
    if (binary != nullptr) {
      bool like = f.op == Op::Like || f.op == Op::Ilike;
      std::string value = like ? like_pattern(f.value) : f.value;
      // With a quantifier the bound value is compared against each element, for example "t0.x =
      // ANY($n)".
      if (f.quantifier == Quantifier::None) {
        sql = lhs + " " + binary + " " + bound(std::move(value));
      } else {
        sql = lhs + " " + binary + (f.quantifier == Quantifier::Any ? " ANY(" : " ALL(") +
              bound(std::move(value)) + ")";
      }
    }
    return f.negated ? "NOT (" + sql + ")" : sql;
  }

  std::string condition(const std::string& alias, const Condition& c) {
    std::string sql;
    if (c.kind == Condition::Kind::Leaf) {
      sql = filter(alias, c.filter);
    } else {
      const char* glue = c.kind == Condition::Kind::Or ? " OR " : " AND ";
      for (std::size_t i = 0; i < c.children.size(); ++i) {
        sql += (i ? glue : "") + condition(alias, c.children[i]);
      }
      sql = "(" + sql + ")";
    }
    // Groups already carry parentheses, so a negated group becomes "NOT (a OR b)" without doubled
    // brackets.
    return c.negated ? "NOT " + (c.kind == Condition::Kind::Leaf ? "(" + sql + ")" : sql) : sql;
  }

  // The node's query. `from` ends with the alias; `extra_where` carries the join condition.
  std::string node(const ReadNode& n, const std::string& from, const std::string& alias,
                   const std::vector<std::string>& extra_where, bool for_count, bool scalar,
                   bool with_paging, std::optional<long long> limit) {
    std::vector<std::string> items;
    std::string joins;
    std::vector<std::string> where = extra_where;
    // A scalar read outputs the whole row alias as one column and nothing else from the select
    // list.
    if (scalar && !for_count) items.push_back(alias + " AS \"pgrst_scalar\"");
    for (const auto& item : n.select) {
      if (for_count || scalar) break;
      if (item.kind == SelectItem::Kind::Star) {
        items.push_back(alias + ".*");
      } else if (item.kind == SelectItem::Kind::Column) {
        std::string expr = field(alias, item.field);
        if (!item.cast.empty())
          expr = std::string("(").append(expr).append(")::").append(item.cast);
        std::string label = item.alias;
        // Without an alias, a JSON path column is named after its last key, so "data->a->b" is
        // labelled "b".
        if (label.empty())
          label = item.field.path.empty() ? item.field.name : item.field.path.back().key;
        items.push_back(expr + " AS " + quote_ident(label));
      }
    }
    for (const auto& child : n.children) {
      // Inner joins and presence tests must take part even in counts and when the embed is not
      // output, because they remove parent rows.
      bool needed_for_where = child->join == JoinKind::Inner || child->require_present.has_value();
      if (!needed_for_where && (for_count || !child->in_output)) continue;
      // counter_ is shared across the whole recursion, so every nested embed gets unique t and j
      // aliases, and the root stays t0.
      std::string child_alias = "t" + std::to_string(++counter_);
      std::string lateral = "j" + std::to_string(counter_);
      const Relationship& rel = child->relationship;
      const ForeignKey& fk = *rel.fk;
      std::vector<std::string> on;
      std::string child_from =
          quote_ident(cache_schema_) + "." + quote_ident(child->name) + " AS " + child_alias;
      // Many-to-one matches the child's referenced columns to the parent's foreign key columns,
      // and one-to-many matches them the other way round. Many-to-many joins the junction table
      // into the child's FROM and ties the junction's fk columns to the parent.
      if (rel.kind == Relationship::Kind::ManyToOne) {
        on = equalities(child_alias, fk.ref_columns, alias, fk.columns);
      } else if (rel.kind == Relationship::Kind::OneToMany) {
        on = equalities(child_alias, fk.columns, alias, fk.ref_columns);
      } else {
        const ForeignKey& jfk = *rel.junction_fk;
        std::string junction = child_alias + "_j";
        child_from.append(" JOIN ").append(quote_ident(cache_schema_)).append(".");
        child_from.append(quote_ident(jfk.table)).append(" AS ").append(junction).append(" ON ");
        auto through = equalities(junction, jfk.columns, child_alias, jfk.ref_columns);
        for (std::size_t i = 0; i < through.size(); ++i) {
          child_from.append(i ? " AND " : "").append(through[i]);
        }
        on = equalities(junction, fk.columns, alias, fk.ref_columns);
      }
      // A child used only for filtering, or inside a count, is written without output columns,
      // ordering or paging.
      bool child_count = for_count || !child->in_output;
      // A to-many embed fetches one row past the cap, so that too many show as an error.
      bool capped = !rel.to_one && !child_count && max_embed_rows_ > 0 &&
                    (!child->limit || *child->limit > max_embed_rows_);
      // For example a cap of 100 turns into LIMIT 101. A child's own limit at or below the cap is
      // kept unchanged.
      std::optional<long long> child_limit = capped ? max_embed_rows_ + 1 : child->limit;
      std::string sub =
          node(*child, child_from, child_alias, on, child_count, false, !rel.to_one, child_limit);
      // A spread joins the child's rows straight into the parent and adds their columns. It skips
      // JSON building and the presence test below.
      if (child->spread) {
        joins.append(child->join == JoinKind::Inner ? " INNER JOIN LATERAL ("
                                                    : " LEFT JOIN LATERAL (");
        joins.append(sub).append(") AS ").append(lateral).append(" ON TRUE");
        if (!for_count) items.push_back(lateral + ".*");
        continue;
      }
      std::string body = rel.to_one ? "pg_catalog.row_to_json(_e)" : "pg_catalog.json_agg(_e)";
      std::string rows_of_embed = "(" + sub + ") AS _e";
      // max_embed_bytes_ is this embed's share of the answer bytes, set in read_sql.
      if (!rel.to_one && max_embed_bytes_ > 0) {
        // Each row's JSON made once; the running sum of their sizes stops the embed at its share.
        std::string cap = std::to_string(max_embed_bytes_);
        body = "pg_catalog.json_agg(_e.j)";
        rows_of_embed =
            "(SELECT CASE WHEN pg_catalog.sum(pg_catalog.octet_length(_r.j::text)) OVER (ROWS "
            "UNBOUNDED PRECEDING) > " +
            cap + " THEN localbase_rest.answer_passes(" + params_.add(child->label) + "::text, " +
            cap +
            "::bigint) ELSE _r.j END AS j FROM (SELECT pg_catalog.row_to_json(_s) AS j FROM (" +
            sub + ") AS _s) AS _r) AS _e";
      }
      // The check sits around the aggregate, so it sees the full count of the cap + 1 rows
      // fetched.
      if (capped) {
        std::string cap = std::to_string(max_embed_rows_);
        std::string guarded = "CASE WHEN pg_catalog.count(*) > ";
        guarded.append(cap).append(" THEN localbase_rest.embed_too_large(");
        guarded.append(params_.add(child->label)).append("::text, ").append(cap);
        guarded.append("::bigint) ELSE ").append(body).append(" END");
        body = std::move(guarded);
      }
      // The join is always LEFT. Inner semantics come from the WHERE test on body, which is NULL
      // when the embed has no rows.
      joins.append(" LEFT JOIN LATERAL (SELECT ").append(body).append(" AS body FROM ");
      joins.append(rows_of_embed).append(") AS ").append(lateral).append(" ON TRUE");
      if (child->join == JoinKind::Inner || child->require_present == true) {
        where.push_back(lateral + ".body IS NOT NULL");
      } else if (child->require_present == false) {
        where.push_back(lateral + ".body IS NULL");
      }
      if (!for_count && child->in_output) {
        std::string value =
            rel.to_one ? lateral + ".body" : "coalesce(" + lateral + ".body, '[]'::json)";
        items.push_back(value + " AS " + quote_ident(child->label));
      }
    }
    for (const auto& c : n.conditions) where.push_back(condition(alias, c));
    // A row with nothing to output, as in counts, still needs one column to be valid SQL.
    if (items.empty()) items.push_back("1 AS \"pgrst_row\"");
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < items.size(); ++i) sql += (i ? ", " : "") + items[i];
    sql += " FROM " + from + joins;
    for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
    if (!for_count && !n.order.empty()) {
      sql += " ORDER BY ";
      for (std::size_t i = 0; i < n.order.size(); ++i) {
        const auto& t = n.order[i];
        sql += (i ? ", " : "") + field(alias, t.field) + (t.descending ? " DESC" : " ASC");
        if (t.nulls == Nulls::First) sql += " NULLS FIRST";
        if (t.nulls == Nulls::Last) sql += " NULLS LAST";
      }
    }
    // Paging is left out of counts, so a count covers every matching row, not just the page.
    if (!for_count && with_paging) {
      if (limit) sql += " LIMIT " + params_.add(std::to_string(*limit)) + "::bigint";
      if (n.offset) sql += " OFFSET " + params_.add(std::to_string(*n.offset)) + "::bigint";
    }
    return sql;
  }

  std::string cache_schema_ = "public";
  // Zero disables the row cap, and likewise the byte cap below. The node writer tests both for >
  // 0.
  long long max_embed_rows_ = 0;
  long long max_embed_bytes_ = 0;

 private:
  Params& params_;
  int counter_ = 0;
};

}  // namespace

// Linear search by exact, case-sensitive name.
const Column* ReadNode::column(std::string_view col) const {
  if (columns == nullptr) return nullptr;
  for (const auto& c : *columns) {
    if (c.name == col) return &c;
  }
  return nullptr;
}

long long parse_count_param(const std::string& key, const std::string& value) {
  long long n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole value must be a number: "10" passes, while "", "1.5" and "10x" are parse errors. A
  // negative value is a 416 instead.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
    throw parse_error(key + " parameter", value, "expected a whole number");
  }
  if (n < 0) {
    throw ApiError(416, "PGRST103", "Requested range not satisfiable",
                   key + " must not be negative");
  }
  return n;
}

namespace {

// Counts embeds at every depth. With to_many_only it still descends into to-one embeds to find
// to-many ones nested below them.
int count_embeds(const ReadNode& n, bool to_many_only) {
  int total = 0;
  for (const auto& c : n.children) {
    if (!to_many_only || !c->relationship.to_one) ++total;
    total += count_embeds(*c, to_many_only);
  }
  return total;
}

}  // namespace

// Gives an upper bound on the JSON bytes of rows rows. It works only for a flat select of plain
// columns whose types have a known width; an embed, JSON path, cast or unlisted type gives
// nullopt. For example one integer column id over 2 rows gives row = 2 + 6 * 2 + 4 + 11 = 29, and
// the answer is (29 + 2) * 2 + 2 = 64.
std::optional<std::size_t> answer_bound(const ReadNode& root, long long rows) {
  // The longest JSON text of a value of each type (signs, exponents, infinities, time zones).
  static const std::map<std::string, std::size_t, std::less<>> kWidths = {
      {"boolean", 5},
      {"smallint", 6},
      {"integer", 11},
      {"bigint", 20},
      {"real", 16},
      {"double precision", 26},
      {"uuid", 38},
      {"date", 24},
      {"time without time zone", 24},
      {"time with time zone", 32},
      {"timestamp without time zone", 40},
      {"timestamp with time zone", 48},
  };
  if (rows <= 0 || !root.children.empty() || root.columns == nullptr) return std::nullopt;
  std::size_t row = 2;  // braces
  auto add = [&](const std::string& label, const std::string& type) {
    auto w = kWidths.find(type);
    if (w == kWidths.end()) return false;
    // "label":value, with the label as the client chose it, escaped at most six to one.
    row += 6 * label.size() + 4 + w->second;
    return true;
  };
  for (const auto& item : root.select) {
    if (item.kind == SelectItem::Kind::Star) {
      for (const auto& c : *root.columns) {
        if (!add(c.name, c.type)) return std::nullopt;
      }
    } else if (item.kind == SelectItem::Kind::Column && item.field.path.empty() &&
               item.cast.empty()) {
      const Column* c = root.column(item.field.name);
      if (c == nullptr || !add(item.alias.empty() ? c->name : item.alias, c->type)) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return (row + 2) * static_cast<std::size_t>(rows) + 2;
}

// Embeds are resolved before parameters are applied, so dotted parameter paths can find them. The
// embed limit is checked over the whole tree before any parameter is read.
std::unique_ptr<ReadNode> build_read(const SchemaCache& cache, const RootSource& root,
                                     const std::vector<SelectItem>& select,
                                     const QueryParams& params) {
  auto node = std::make_unique<ReadNode>();
  node->name = root.name;
  node->columns = root.columns;
  node->select = select;
  add_children(cache, *node, root.relation_for_embeds);
  if (count_embeds(*node, false) > kMaxEmbeds) {
    throw too_many_embeds("The read embeds more than " + std::to_string(kMaxEmbeds) + " resources");
  }
  for (const auto& [key, value] : params) apply_param(*node, key, value);
  return node;
}

std::string read_sql(const ReadNode& root, const RootSource& source, Params& params,
                     bool for_count) {
  Writer w(params);
  w.max_embed_rows_ = source.max_embed_rows;
  if (int to_many = count_embeds(root, true); to_many > 0 && source.max_answer_bytes > 0) {
    // Each to-many embed gets an equal share of the answer limit, at least 1 byte. For example
    // 1,000,000 bytes over 3 to-many embeds gives 333,333 each.
    w.max_embed_bytes_ = std::max(1LL, source.max_answer_bytes / to_many);
  }
  // The root alias is t0, which the source's from_sql must end with.
  return w.node(root, source.from_sql, "t0", {}, for_count, source.scalar, true, root.limit);
}

}  // namespace localbase::rest
