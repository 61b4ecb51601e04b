// The fallback decision and the upstream schemas.
#include <set>

#include "base/fmt/format.h"
#include "base/text/strings.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/fallback/read.h"

namespace drovan::runner::importer {

// Decides which nodes need generated SQL, fetches the column lists that this requires and collects
// one statement per node. resolveFallbackSQLForNodes drives it: it selects the nodes, asks the
// schema provider for their upstream columns, then runs the generator for each. The provider
// defined here posts the action list to the BI API and accepts several shapes of reply. A failed
// schema request just prints a warning, while a failed generation ends the run with an error.
BISchemaProvider NewBISchemaProvider(const pkg::clifetch::APIClient* client) {
  BISchemaProvider p;
  // The provider holds on to this pointer, so the client has to outlive it. A null client is
  // accepted here and reported at the first request.
  p.Client = client;
  return p;
}

Result<std::vector<SchemaField>> BISchemaProvider::GetNodeSchema(const json::Value& actions,
                                                                 const std::string& nodeId) {
  if (!Client) return Error::New("BI API client not available");
  // A null argument selects the provider's own action list; any other value is used as given and
  // must be a non-empty array.
  const json::Value& list = actions.is_null() ? actions_ : actions;
  if (!list.is_array() || list.empty()) return Error::New("no actions available for schema request");
  json::Value body = json::Value::object();
  // The request carries the whole list and not just one node's entry; nodeId says whose columns
  // are wanted.
  body["actions"] = list;
  body["nodeId"] = nodeId;
  body["version"] = 1;
  Result<std::string> reply = Client->Do("POST", "/api/etl/schema", json::Marshal(body));
  if (!reply.ok()) return Error::Wrap("BI schema API call failed", reply.error());
  return parseSchemaResponse(*reply);
}

namespace {

// The member of `obj` matching `key` as Go's decoder matches struct fields:
// the exact key, else one equal under ASCII case folding.
const json::Value* decodeMember(const json::Value& obj, const std::string& key) {
  // An exact key wins wherever it stands. Otherwise the first key that differs only in case is
  // taken, so FDTYPE is accepted for fdType. The result points into obj and is valid as long as
  // obj is.
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  const json::Value* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; i++) same = std::tolower((unsigned char)k[i]) == std::tolower((unsigned char)key[i]);
    if (same && !found) found = &*it;
  }
  return found;
}

// Returns false only for a value of the wrong kind. A missing or null member counts as success and
// leaves out untouched, so the field keeps its default.
bool decodeText(const json::Value& obj, const std::string& key, std::string& out) {
  const json::Value* v = decodeMember(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// A JSON array of columns as Go decodes it into []SchemaField; nullopt when
// the value does not decode (a non-object element, a member of a wrong kind).
std::optional<std::vector<SchemaField>> decodeColumns(const json::Value& v) {
  std::vector<SchemaField> out;
  // A JSON null decodes to an empty list, not to a failure; parseSchemaResponse treats both as no
  // usable columns.
  if (v.is_null()) return out;
  if (!v.is_array()) return std::nullopt;
  for (const json::Value& el : v) {
    SchemaField f;
    // A null element gives a blank column and does not reject the list, as Go does for a null
    // array element.
    if (el.is_null()) {
      out.push_back(f);
      continue;
    }
    if (!el.is_object()) return std::nullopt;
    if (!decodeText(el, "name", f.Name) || !decodeText(el, "fdType", f.FdType) ||
        !decodeText(el, "baseFdType", f.BaseFdType))
      return std::nullopt;
    if (const json::Value* n = decodeMember(el, "seqNo"); n && !n->is_null()) {
      // The bound is tested on the unsigned value before the cast: 9223372036854775808 is one
      // above INT64_MAX and would turn negative. Such a number, or a fraction, rejects the whole
      // list.
      if (n->is_number_integer() && (n->is_number_unsigned() ? n->get<uint64_t>() <= INT64_MAX : true)) {
        f.SeqNo = n->is_number_unsigned() ? static_cast<int64_t>(n->get<uint64_t>()) : n->get<int64_t>();
      } else {
        return std::nullopt;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

// Accepts a bare array, an object holding the array under response or data, or a string that
// contains one of these as JSON. A list that decodes but is empty counts as no answer and ends in
// the error.
Result<std::vector<SchemaField>> parseSchemaResponse(const std::string& reply) {
  Result<json::Value> parsed = json::Parse(reply);
  if (parsed.ok()) {
    const json::Value& v = *parsed;
    if (v.is_array()) {
      if (auto cols = decodeColumns(v); cols && !cols->empty()) return *cols;
    } else if (v.is_object()) {
      // response is tried first. If it is missing, empty or does not decode, data gets its turn.
      for (const char* key : {"response", "data"}) {
        auto it = v.find(key);
        if (it == v.end()) continue;
        if (auto cols = decodeColumns(*it); cols && !cols->empty()) return *cols;
      }
    } else if (v.is_string()) {
      // The reply may be JSON encoded inside a JSON string. Each call strips one layer, so the
      // recursion ends.
      return parseSchemaResponse(v.get<std::string>());
    }
  }
  // The quoted reply is cut to 200 characters so that a large body does not flood the message.
  return fmt::Errorf("unable to parse schema response (first 200 chars): %.200s", reply);
}

// JOIN_DATA and GROUP_BY are listed although they have fallback generators: their simple forms
// need none, and needsFallbackSQL picks out the rest.
bool isSupportedNodeType(const std::string& type) {
  static const std::set<std::string> kNative = {
      "INPUT_DATASET", "OUTPUT_DATASET", "SQL_SCRIPT", "CALCULATOR",
      "SELECT_COLUMNS", "FILTER_ROWS", "REMOVE_DUPLICATES", "JOIN_DATA",
      "GROUP_BY", "APPEND_ROWS", "INPUT_DATASOURCE", "OUTPUT_DATASOURCE",
      "INCREMENT_OUTPUT_DATASET", "TRIM_COLUMNS", "VALUE_MAPPER", "SINGLE_VALUE_MAPPER",
      "COMBINE_COLUMNS"};
  return kNative.count(type) > 0;
}

// Returns the decision with a text for messages. An unlisted type gives its own name; a JOIN_DATA
// with three sources gives true and a text stating the count, while one with two sources gives
// false.
std::pair<bool, std::string> needsFallbackSQL(const std::string&, const std::string&, const std::string& type,
                                              const std::vector<std::string>& sources, const json::Value& details) {
  if (!isSupportedNodeType(type)) return {true, type};
  if (type == "JOIN_DATA" && sources.size() > 2) return {true, fmt::Sprintf("JOIN_DATA (有%d个源)", sources.size())};
  if (type == "GROUP_BY") {
    // These are the added field lists that generateGroupBySQLAdvanced merges with zoneData; one
    // non-empty list is enough.
    for (const char* key : {"newDim", "newMetric", "newCalculationField"}) {
      const json::Value* v = ListOf(details, key);
      if (v && !v->empty()) return {true, "GROUP_BY (包含高级特性)"};
    }
  }
  return {false, ""};
}

// Must agree with what the generators read. A type not named here counts as needing schemas, which
// at worst costs a request, whereas a wrong false would leave a generator without its columns.
bool nodeNeedsUpstreamSchema(const FallbackNode& node) {
  if (node.type == "GROUP_BY" || node.type == "SORT_ROWS" || node.type == "UNCOLLAPSE_COLUMNS") return false;
  if (node.type == "JOIN_DATA") {
    const json::Value* fusion = ObjectOf(node.details, "dataFusion");
    return fusion && TextOf(*fusion, "fusionType") == "ROW";
  }
  return true;
}

namespace {

// Points into the caller's node vector, which must stay alive and unchanged while the entries are
// in use.
struct fallbackEntry {
  const FallbackNode* node;
  std::string reason;
};

std::vector<fallbackEntry> fallbackEntries(const std::vector<FallbackNode>& nodes) {
  std::vector<fallbackEntry> out;
  for (const FallbackNode& n : nodes) {
    auto [yes, reason] = needsFallbackSQL(n.id, n.name, n.type, n.sources, n.details);
    // A node without sources is left out even when its type calls for fallback, since the
    // statements read from input1.
    if (yes && !n.sources.empty()) out.push_back({&n, reason});
  }
  return out;
}

}  // namespace

SchemaTable fetchUpstreamSchemas(const std::vector<FallbackNode>& nodes, const json::Value& actions,
                                 NodeSchemaProvider* provider, std::ostream& err) {
  SchemaTable schemas;
  // The set removes repeats, so a node that feeds two fallback nodes is requested once.
  std::set<std::string> ids;
  for (const fallbackEntry& e : fallbackEntries(nodes)) {
    if (nodeNeedsUpstreamSchema(*e.node)) ids.insert(e.node->sources.begin(), e.node->sources.end());
  }
  // Without a provider, an action list or a node that needs columns, no request is made and the
  // table stays empty.
  if (!provider || !actions.is_array() || actions.empty() || ids.empty()) return schemas;
  for (const std::string& id : ids) {
    Result<std::vector<SchemaField>> cols = provider->GetNodeSchema(actions, id);
    // One failed request does not stop the others. A generator that cannot do without the schema
    // reports its own error later.
    if (!cols.ok()) {
      err << fmt::Sprintf("⚠️  BI API 获取节点 %s schema 失败: %v\n", id, cols.error());
      continue;
    }
    // Empty lists are not stored, so an entry in the table means that columns are known.
    if (!cols->empty()) schemas[id] = std::move(*cols);
  }
  return schemas;
}

Result<FallbackSQL> resolveFallbackSQLForNodes(const std::vector<FallbackNode>& nodes, const json::Value& actions,
                                               NodeSchemaProvider* provider, std::ostream& out, std::ostream& err) {
  FallbackSQL result;
  std::vector<fallbackEntry> entries = fallbackEntries(nodes);
  // Returning here avoids API calls when no node needs generated SQL.
  if (entries.empty()) return result;
  result.Schemas = fetchUpstreamSchemas(nodes, actions, provider, err);
  for (const fallbackEntry& e : entries) {
    Result<std::string> sql = generateNodeFallbackSQL(result.Schemas, *e.node);
    // The first failure discards the statements built so far, so the caller gets either a full set
    // or an error.
    if (!sql.ok()) {
      return fmt::Errorf("节点 '%s' (ID: %s, 类型: %s) SQL 生成失败: %w", e.node->name, e.node->id, e.reason,
                         sql.error());
    }
    result.SQL[e.node->id] = *sql;
    out << fmt::Sprintf("📝 为 '%s' 本地生成 fallback SQL (节点: %s)\n", e.reason, e.node->name);
  }
  return result;
}

}  // namespace drovan::runner::importer
