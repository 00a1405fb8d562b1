#pragma once

// A read as a tree of relations: the target with its select list, filters, order and paging,
// and one child per embedded resource with the relationship that reaches it. Built from the
// parsed query against the schema cache (every name checked), then written as one statement.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/grammar.hpp"
#include "rest/query_string.hpp"
#include "rest/schema_cache.hpp"
#include "rest/sql.hpp"

namespace localbase::rest {

struct ReadNode {
  std::string name;  // relation name (or function name for a function result)
  // What may be selected, filtered and ordered; owned by the schema cache.
  const std::vector<Column>* columns = nullptr;
  std::string label;  // the key the embed appears under in its parent
  std::vector<SelectItem> select;
  std::vector<Condition> conditions;
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
  // Children only:
  Relationship relationship;
  JoinKind join = JoinKind::Default;
  bool spread = false;
  bool in_output = true;                // false for an empty embed `rel()`
  std::optional<bool> require_present;  // `embed=not.is.null` (true) / `embed=is.null` (false)
  std::vector<std::unique_ptr<ReadNode>> children;

  [[nodiscard]] const Column* column(std::string_view col) const;
};

// Where the root's rows come from.
struct RootSource {
  std::string name;                              // relation name, for relationships and messages
  const std::vector<Column>* columns = nullptr;  // owned by the schema cache
  std::string relation_for_embeds;               // empty: no embedding possible
  std::string from_sql;                          // text after FROM, ending in the alias "t0"
  bool scalar = false;  // rows are single values (a set-returning scalar function)
  // The most rows one to-many embed may hold; more raise a clear error instead of an answer
  // of unbounded size. 0: no cap.
  long long max_embed_rows = 0;
  // The answer's byte cap, shared out among its to-many embeds: each stops at its share while
  // it is built. 0: no cap.
  long long max_answer_bytes = 0;
};

// How many resources one read may embed (at every depth together), and how often one
// relationship may be embedded under one parent (under several aliases); past either the read
// is refused before it runs.
inline constexpr int kMaxEmbeds = 16;
inline constexpr int kMaxSameEmbed = 2;

// Builds the tree. `params` are the query parameters that shape a read (filters, logic trees,
// order, limit, offset, embed.*), reserved ones already removed.
[[nodiscard]] std::unique_ptr<ReadNode> build_read(const SchemaCache& cache, const RootSource& root,
                                                   const std::vector<SelectItem>& select,
                                                   const QueryParams& params);

// Writes `SELECT ... FROM <root.from_sql> ... WHERE ... ORDER BY ... LIMIT ... OFFSET ...`.
// With `for_count`, the select list is a constant and order and paging are left out.
[[nodiscard]] std::string read_sql(const ReadNode& root, const RootSource& source, Params& params,
                                   bool for_count);

// The most bytes of JSON `rows` rows of the read can take, when its selection bounds them: only
// columns of fixed-width types, no embeds, no JSON paths or casts. nullopt otherwise.
[[nodiscard]] std::optional<std::size_t> answer_bound(const ReadNode& root, long long rows);

// Parses a non-negative integer parameter (limit, offset); throws PGRST100 otherwise.
[[nodiscard]] long long parse_count_param(const std::string& key, const std::string& value);

}  // namespace localbase::rest
