// Functions under /rpc/NAME, by POST (arguments in a JSON object) and GET/HEAD (arguments in
// the query string; the other parameters filter and shape a set-returning result).

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "rest/handler.hpp"

namespace localbase::rest {
namespace {

// The overload picked for one call. `args` points into `fn->args`, so it stays valid only while
// the schema cache does; with `whole_body`, `args` holds just the single unnamed json/jsonb
// argument.
struct Chosen {
  const Function* fn = nullptr;
  std::vector<const FunctionArg*> args;  // the arguments given, in the function's order
  bool whole_body = false;               // one unnamed json/jsonb argument takes the body
};

bool json_type(const std::string& type) { return type == "json" || type == "jsonb"; }

// Keeps each overload whose declared arguments cover `given`: a named argument found in `given` is
// taken, and any argument that is absent or unnamed and has no default rules the overload out. By
// POST every given key must also be one of its arguments. For example, with given {a, b}, f(a, b,
// c DEFAULT) matches both ways, while f(a) fails by POST because it matched 1 of 2 keys.
Chosen choose(const Call& call, const std::set<std::string>& given, bool from_query) {
  std::vector<Chosen> matches;
  auto candidates = call.cache.functions_named(call.target);
  for (const Function* fn : candidates) {
    Chosen c;
    c.fn = fn;
    bool ok = true;
    std::size_t matched = 0;
    for (const auto& arg : fn->args) {
      // An unnamed argument can never be present, so an overload with one only survives if it has
      // a default.
      bool present = !arg.name.empty() && given.contains(arg.name);
      if (present) {
        c.args.push_back(&arg);
        ++matched;
      } else if (!arg.has_default) {
        ok = false;
      }
    }
    if (!from_query && matched != given.size()) ok = false;
    if (ok) matches.push_back(std::move(c));
  }
  // Only when no overload matched by name, and only for a POST body: a function whose sole
  // argument is unnamed and json/jsonb receives the whole body.
  if (matches.empty() && !from_query) {
    for (const Function* fn : candidates) {
      if (fn->args.size() == 1 && fn->args[0].name.empty() && json_type(fn->args[0].type)) {
        matches.push_back({fn, {&fn->args[0]}, true});
      }
    }
  }
  // For example, a query giving a and b matches both f(a) and f(a, b); best is 2, so only f(a, b)
  // is kept. Overloads tied on the count remain and end in the 300 error below.
  if (from_query && matches.size() > 1) {
    // Query parameters that are not arguments filter the result, so prefer the overload
    // that takes the most of them.
    std::size_t best = 0;
    for (const auto& m : matches) best = std::max(best, m.args.size());
    std::erase_if(matches, [&](const Chosen& m) { return m.args.size() != best; });
  }
  std::string names;
  // `given` is a std::set, so the names appear sorted, e.g. "public.fn(a, b)".
  for (const auto& g : given) names += (names.empty() ? "" : ", ") + g;
  std::string signature = call.cache.schema + "." + call.target + "(" + names + ")";
  if (matches.empty()) {
    throw ApiError(404, "PGRST202",
                   "Could not find the function " + signature + " in the schema cache",
                   "Searched for the function " + call.cache.schema + "." + call.target +
                       (names.empty() ? " without parameters" : " with parameters " + names) +
                       " or with a single unnamed json/jsonb parameter, but no matches were "
                       "found in the schema cache.");
  }
  if (matches.size() > 1) {
    throw ApiError(300, "PGRST203",
                   "Could not choose the best candidate function between overloads of " +
                       call.cache.schema + "." + call.target,
                   std::nullopt, "Try renaming the parameters or the function itself");
  }
  return matches.front();
}

}  // namespace

// Splits the request into argument values and shaping parameters, picks the overload, builds the
// call, then answers in one of three ways. A void function gives 204, a single scalar gives its
// JSON value, and any other result is read through the same read plan as a table.
Result handle_rpc(const Call& call) {
  bool by_query = call.req.method == "GET" || call.req.method == "HEAD";
  std::set<std::string> given;
  std::string args_json;
  QueryParams rest;
  if (by_query) {
    std::set<std::string> arg_names;
    // The names are the union over all overloads, so a key counts as an argument if any overload
    // declares it. Unnamed arguments add "" to the set.
    for (const Function* fn : call.cache.functions_named(call.target)) {
      for (const auto& a : fn->args) arg_names.insert(a.name);
    }
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [key, value] : call.params) {
      if (arg_names.contains(key)) {
        given.insert(key);
        // Query values stay JSON strings; json_to_record below converts them to the declared
        // argument types.
        obj[key] = value;
      } else {
        rest.push_back({key, value});
      }
    }
    // The replace handler substitutes invalid UTF-8 instead of throwing while dumping.
    args_json = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    rest = call.params;
    // An empty body acts as {}. A valid body that is not an object, such as an array, names no
    // arguments.
    args_json = call.req.body.empty() ? "{}" : call.req.body;
    auto doc = nlohmann::json::parse(args_json, nullptr, false);
    if (doc.is_discarded()) {
      throw ApiError(400, "PGRST102", "Empty or invalid json",
                     "The request body is not valid JSON");
    }
    if (doc.is_object()) {
      for (const auto& [k, v] : doc.items()) given.insert(k);
    }
  }
  Chosen chosen = choose(call, given, by_query);
  const Function& fn = *chosen.fn;

  Params params;
  std::string fn_sql = quote_ident(call.cache.schema) + "." + quote_ident(fn.name);
  std::string from_args;
  std::string call_sql;
  // The whole body is bound as one parameter and cast to the argument's declared type.
  if (chosen.whole_body) {
    call_sql = fn_sql + "(" + params.add(args_json) + "::" + fn.args[0].type + ")";
  } else if (chosen.args.empty()) {
    call_sql = fn_sql + "()";
  } else {
    // json_to_record unpacks the JSON into one typed column per chosen argument. The call then
    // passes them by name (:=), so the argument order and any omitted defaulted arguments do not
    // matter. For a int and b text this gives _pgrst_args("a" int, "b" text) and fn("a" :=
    // _pgrst_args."a", "b" := _pgrst_args."b").
    std::string record_def;
    std::string named;
    for (const FunctionArg* a : chosen.args) {
      record_def += (record_def.empty() ? "" : ", ") + quote_ident(a->name) + " " + a->type;
      named += (named.empty() ? "" : ", ") + quote_ident(a->name) + " := _pgrst_args." +
               quote_ident(a->name);
    }
    from_args = "pg_catalog.json_to_record(" + params.add(args_json) + "::json) AS _pgrst_args(" +
                record_def + ")";
    call_sql = fn_sql + "(" + named + ")";
  }

  // The bool in Result is false when the tx_rollback preference is set.
  auto ok = [&](http::Response res) {
    add_preference_applied(call, res);
    return Result{std::move(res), !call.prefs.tx_rollback};
  };

  if (fn.returns == Function::Returns::Void) {
    std::string sql = "SELECT " + call_sql + (from_args.empty() ? "" : " FROM " + from_args);
    (void)run_command(call, sql, params);
    http::Response res;
    res.status = 204;
    return ok(std::move(res));
  }
  // to_json of a NULL result is NULL, so coalesce turns it into the JSON text 'null'. max only
  // picks the single row's value as text.
  if (fn.returns == Function::Returns::Scalar && !fn.returns_set) {
    std::string inner = "SELECT pg_catalog.to_json(" + call_sql + ") AS v" +
                        (from_args.empty() ? "" : " FROM " + from_args);
    std::string sql =
        "SELECT NULL::bigint, pg_catalog.count(*), coalesce(max(_pgrst_t.v::text), "
        "'null') FROM (" +
        inner + ") AS _pgrst_t";
    Rows rows = run_rows(call, sql, params);
    return ok(json_response(call, 200, call.head ? std::string() : rows.body));
  }

  // The call becomes the FROM source aliased t0. When there are arguments, it comes after the
  // argument record as a lateral join, so it can read _pgrst_args.
  RootSource source;
  source.name = fn.name;
  source.scalar = fn.returns == Function::Returns::Scalar;
  source.columns = &fn.return_columns;
  source.relation_for_embeds = fn.return_relation;
  source.max_embed_rows = call.max_rows;
  source.max_answer_bytes = static_cast<long long>(call.max_answer_bytes);
  source.from_sql =
      (from_args.empty() ? "" : from_args + " CROSS JOIN LATERAL ") + call_sql + " AS t0";
  // Any parameter other than limit and offset filters or orders. A scalar set has no columns for
  // that, so such requests are refused.
  bool shaped = std::any_of(rest.begin(), rest.end(), [](const auto& p) {
    return p.first != "limit" && p.first != "offset";
  });
  if (source.scalar && (shaped || call.select_given)) {
    throw ApiError(400, "PGRST100",
                   "The result of " + fn.name + " has no columns to select or filter");
  }
  auto root = build_read(call.cache, source, call.select, rest);
  // For example, limit=50 with max_rows 20 gives 20, and no limit also gives 20. A non-set result
  // is left uncapped.
  if (call.max_rows > 0 && fn.returns_set) {
    root->limit = std::min(root->limit.value_or(call.max_rows), call.max_rows);
  }
  std::string total_sql = "NULL::bigint";
  if (call.prefs.count != CountPref::None) {
    total_sql = "(SELECT pg_catalog.count(*) FROM (" + read_sql(*root, source, params, true) +
                ") AS _pgrst_c)";
  }
  // A function that does not return a set answers with a single object rather than an array.
  bool single = call.single || !fn.returns_set;
  BodyShape shape = call.head       ? BodyShape::None
                    : source.scalar ? BodyShape::Scalars
                    : single        ? BodyShape::Single
                                    : BodyShape::Array;
  Rows rows = run_rows(call,
                       rows_statement(read_sql(*root, source, params, false), total_sql, shape,
                                      call.max_answer_bytes),
                       params);
  if (call.single && rows.count != 1) throw single_object_error(rows.count);
  http::Response res = json_response(call, 200, call.head ? std::string() : rows.body);
  // The range starts at the requested offset, or 0 when none was given.
  res.headers["content-range"] = content_range(root->offset.value_or(0), rows.count, rows.total);
  return ok(std::move(res));
}

}  // namespace localbase::rest
