/*
 * Turns one line of wal2json format-2 output into a begin, commit or row-change record, and builds
 * the postgres_changes payload for a change. read_decoder_line parses the JSON and converts the
 * "columns" and "identity" lists with columns_of. It also normalises the commit timestamp and, for
 * an UPDATE, merges in old-row values that the new row lacks. parse_wal2json keeps only the
 * change. find_column picks the row a filter reads, and change_payload trims already-rendered rows
 * to the visible columns.
 */
#include "realtime/row_change.hpp"

#include <algorithm>

namespace localbase::realtime {

using nlohmann::json;

namespace {

// The pg_type OID of bytea. Its values get a "\x" prefix so they match PostgreSQL's text form.
constexpr unsigned kByteaOid = 17;

// Entries that are not objects, or that lack a string name, are skipped rather than failing the
// line. A missing typeoid becomes 0 and a missing value becomes JSON null. A non-array input gives
// an empty list.
std::vector<ColumnValue> columns_of(const json& list) {
  std::vector<ColumnValue> out;
  if (!list.is_array()) return out;
  for (const json& c : list) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) continue;
    ColumnValue v;
    v.name = c["name"].get<std::string>();
    v.type_oid = c.value("typeoid", 0U);
    v.value = c.value("value", json(nullptr));
    // Example: a bytea value "0a1b" becomes "\x0a1b". A null bytea value stays null.
    if (v.type_oid == kByteaOid && v.value.is_string()) {
      v.value = "\\x" + v.value.get<std::string>();
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Linear search that returns the first column with that name, or nullptr.
const ColumnValue* named(const std::vector<ColumnValue>& row, const std::string& name) {
  for (const auto& c : row) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// An UPDATE's new row lacks the out-of-line values it did not change; a whole old row has them.
void fill_unchanged(RowChange& c) {
  // Merging happens only when some identity column is absent from the new row. An empty identity
  // list leaves the columns untouched.
  bool missing = std::any_of(c.identity.begin(), c.identity.end(), [&](const ColumnValue& old) {
    return named(c.columns, old.name) == nullptr;
  });
  if (!missing) return;
  // The merged order is the identity columns first, each taken from the new row when it is there,
  // then the new-row columns the identity lacks. Example: identity [id, body] and columns [id,
  // title] give [id (new), body (old), title].
  std::vector<ColumnValue> merged;
  for (const auto& old : c.identity) {
    const ColumnValue* now = named(c.columns, old.name);
    merged.push_back(now != nullptr ? *now : old);
  }
  for (const auto& now : c.columns) {
    if (named(c.identity, now.name) == nullptr) merged.push_back(now);
  }
  c.columns = std::move(merged);
}

}  // namespace

std::string commit_timestamp_of(std::string_view ts) {
  // Expected "YYYY-MM-DD HH:MM:SS[.ffffff]+00"; anything else passes through unchanged.
  if (ts.size() < 19 || ts[10] != ' ') return std::string(ts);
  std::string out(ts.substr(0, 10));
  out += 'T';
  out += ts.substr(11, 8);
  std::string frac;
  std::size_t i = 19;
  if (i < ts.size() && ts[i] == '.') {
    ++i;
    while (i < ts.size() && ts[i] >= '0' && ts[i] <= '9') frac.push_back(ts[i++]);
  }
  // The fraction is padded or cut to three digits: ".12345" gives "123", and no fraction gives
  // "000". Whatever follows the fraction, such as "+00", is dropped and 'Z' is always appended.
  frac.resize(3, '0');
  out += '.';
  out += frac.substr(0, 3);
  out += 'Z';
  return out;
}

DecoderLine read_decoder_line(std::string_view line) {
  DecoderLine out;
  // Parsing with exceptions off turns bad text into a discarded value, which is not an object, so
  // the line stays kOther.
  json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return out;
  std::string action = j.value("action", "");
  RowChange c;
  if (action == "B" || action == "C") {
    out.kind = action == "B" ? DecoderLine::Kind::kBegin : DecoderLine::Kind::kCommit;
    // The xid is kept only when it is an unsigned number; otherwise it stays 0.
    if (auto x = j.find("xid"); x != j.end() && x->is_number_unsigned()) {
      out.xid = x->get<unsigned long long>();
    }
    return out;
  }
  if (action == "I") {
    c.type = "INSERT";
  } else if (action == "U") {
    c.type = "UPDATE";
  } else if (action == "D") {
    c.type = "DELETE";
  } else {
    return out;
  }
  // A change without string schema and table fields is reported as kOther with no change attached.
  if (!j.contains("schema") || !j["schema"].is_string() || !j.contains("table") ||
      !j["table"].is_string()) {
    return out;
  }
  c.schema = j["schema"].get<std::string>();
  c.table = j["table"].get<std::string>();
  c.commit_timestamp = commit_timestamp_of(j.value("timestamp", ""));
  c.columns = columns_of(j.value("columns", json::array()));
  c.identity = columns_of(j.value("identity", json::array()));
  if (auto pk = j.find("pk"); pk != j.end() && pk->is_array()) {
    for (const json& k : *pk) {
      if (k.is_object() && k.contains("name") && k["name"].is_string()) {
        c.primary_key.push_back(k["name"].get<std::string>());
      }
    }
  }
  if (c.type == "UPDATE") fill_unchanged(c);
  out.kind = DecoderLine::Kind::kChange;
  out.change = std::move(c);
  return out;
}

std::optional<RowChange> parse_wal2json(std::string_view line) {
  return read_decoder_line(line).change;
}

const ColumnValue* find_column(const RowChange& change, const std::string& name) {
  // For a DELETE the filter sees the old row's identity, because there is no new row.
  return named(change.type == "DELETE" ? change.identity : change.columns, name);
}

// Each column's type is looked up by its position in the carried row, so column_types must follow
// that order; a missing entry gives "". Under row security a DELETE lists only its key columns.
json change_payload(const RowChange& change, const json& record, const json& old_record,
                    const std::vector<std::string>& column_types,
                    const std::set<std::string>& visible, const std::vector<long long>& ids,
                    bool row_security) {
  bool is_delete = change.type == "DELETE";
  bool old_keys_only = row_security;
  const auto& row = is_delete ? change.identity : change.columns;
  auto is_key = [&](const std::string& name) {
    return std::find(change.primary_key.begin(), change.primary_key.end(), name) !=
           change.primary_key.end();
  };
  json columns = json::array();
  for (std::size_t i = 0; i < row.size(); ++i) {
    const auto& name = row[i].name;
    if (!visible.contains(name) || (is_delete && old_keys_only && !is_key(name))) continue;
    columns.push_back({{"name", name}, {"type", i < column_types.size() ? column_types[i] : ""}});
  }
  // Copies only visible keys, and only primary-key ones when keys_only is set. A source that is
  // not an object gives {}.
  auto pick = [&](const json& src, bool keys_only) {
    json out = json::object();
    if (!src.is_object()) return out;
    for (auto it = src.begin(); it != src.end(); ++it) {
      if (!visible.contains(it.key()) || (keys_only && !is_key(it.key()))) continue;
      out[it.key()] = it.value();
    }
    return out;
  };
  json data = {{"schema", change.schema},
               {"table", change.table},
               {"commit_timestamp", change.commit_timestamp},
               {"type", change.type},
               {"columns", std::move(columns)},
               {"errors", nullptr}};
  // A DELETE carries no record and an INSERT no old_record. An UPDATE carries both, with
  // old_record cut down to its key under row security.
  if (!is_delete) data["record"] = pick(record, false);
  if (change.type != "INSERT") data["old_record"] = pick(old_record, old_keys_only);
  return {{"ids", ids}, {"data", std::move(data)}};
}

}  // namespace localbase::realtime
