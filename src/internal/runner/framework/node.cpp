#include "internal/runner/framework/node.h"

#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <unordered_set>

#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/members.h"
#include "base/text/value.h"

namespace drovan::runner::framework {

namespace {

json::Value SourceIDs(const std::vector<NodePtr>& sources) {
  json::Value ids = json::Value::array();
  for (const NodePtr& s : sources)
    if (s) ids.push_back(s->ID());
  return ids;
}

std::string SourceKey(const std::vector<NodePtr>& sources, size_t i) {
  if (i >= sources.size() || !sources[i]) return "";
  return sources[i]->ID();
}

json::Value KeyObject(std::string key) {
  json::Value o = json::Value::object();
  o["key"] = std::move(key);
  return o;
}

// A JSON object of two members, built in place.
json::Value Pair(const char* k1, json::Value v1, const char* k2, json::Value v2) {
  json::Value o = json::Value::object();
  o[k1] = std::move(v1);
  o[k2] = std::move(v2);
  return o;
}

json::Value ArrayOf(json::Value a) {
  json::Value out = json::Value::array();
  out.push_back(std::move(a));
  return out;
}

bool IsNumericType(const std::string& t) {
  return t == "INT" || t == "LONG" || t == "DOUBLE" || t == "FLOAT" || t == "DECIMAL" || t == "SHORT" ||
         t == "BYTE";
}

std::string InferFilterCategory(const std::string& op) {
  if (op == "BT" || op == "GE" || op == "GT" || op == "LE" || op == "LT" || op == "IS_NULL" || op == "NOT_NULL")
    return "SCOPE";
  if (op == "IN") return "SELECT";
  return "CONDITION";
}

json::Value SelectedColumn(const json::Value& col, const std::string& dsKey) {
  if (!col.is_object()) return nullptr;
  json::Value out = json::Value::object();
  out["name"] = Text(col, "name");
  out["dsKey"] = dsKey;
  out["isIgnored"] = false;
  const json::Value& nn = Member(col, "newName");
  if (NonEmptyText(nn)) out["newName"] = nn;
  return out;
}

// Enters key → "fdType" for each object element of `list`, the key being
// `renamed` when that is non-empty text, else "name".
void EnterKeyed(std::map<std::string, std::string>& types, const json::Value& list, const char* renamed) {
  if (!list.is_array()) return;
  for (const json::Value& e : list) {
    if (!e.is_object()) continue;
    const json::Value& r = Member(e, renamed);
    const json::Value& key = NonEmptyText(r) ? r : Member(e, "name");
    const json::Value& t = Member(e, "fdType");
    if (NonEmptyText(key) && t.is_string()) types[key.get<std::string>()] = t.get<std::string>();
  }
}

void EnterNamed(std::map<std::string, std::string>& types, const json::Value& list) {
  if (!list.is_array()) return;
  for (const json::Value& e : list) {
    const json::Value& n = Member(e, "name");
    const json::Value& t = Member(e, "type");
    if (n.is_string() && t.is_string()) types[n.get<std::string>()] = t.get<std::string>();
  }
}

// Filter nodes whose action record is being built. The column-type lookup
// reads the records of a filter's sources, which read their own sources in
// turn; a filter met again while its record is still being built (a cyclic
// graph) is built without looking at its sources, so the walk ends. So is a
// filter nested deeper than kMaxNestedFilters (a long chain of filters made
// in a loop), so the walk cannot exhaust the stack. Neither changes a
// result: a filter's own record holds none of the keys that the lookup
// reads, so what lies behind a filter source never reaches the types.
constexpr size_t kMaxNestedFilters = 256;

std::unordered_set<const Node*>& FiltersInProgress() {
  thread_local std::unordered_set<const Node*> set;
  return set;
}

// Set when a filter's record is built without looking at its sources; the
// record cache keeps such a record out of its entries.
thread_local bool g_builtWithoutSources = false;

thread_local RecordCache* g_currentCache = nullptr;

std::map<std::string, std::string> FieldTypesFromSources(const std::vector<NodePtr>& sources) {
  std::map<std::string, std::string> types;
  for (const NodePtr& s : sources) {
    if (!s) continue;
    RecordRef ref = RecordOf(*s);
    const json::Value& rec = *ref;
    EnterNamed(types, Member(rec, "fields"));
    EnterKeyed(types, Member(Member(rec, "dataFusion"), "selectedColumns"), "newName");
    EnterKeyed(types, Member(rec, "columns"), "newName");
    EnterNamed(types, Member(rec, "formulas"));
    const json::Value& zone = Member(rec, "zoneData");
    EnterKeyed(types, Member(zone, "row"), "alias");
    EnterKeyed(types, Member(zone, "metric"), "alias");
  }
  return types;
}

json::Value ConditionsFormat(const BaseNode& node, const json::Value& options) {
  std::map<std::string, std::string> types;
  auto& inProgress = FiltersInProgress();
  if (inProgress.size() < kMaxNestedFilters && inProgress.insert(&node).second) {
    types = FieldTypesFromSources(node.SourceNodes);
    inProgress.erase(&node);
  } else {
    g_builtWithoutSources = true;
  }
  const json::Value& conds = Member(options, "conditions");
  if (!conds.is_array()) return nullptr;
  json::Value out = json::Value::array();
  for (const json::Value& c : conds) {
    if (!c.is_object()) continue;
    json::Value e = json::Value::object();
    std::string op = Text(c, "operator");
    std::string column = Text(c, "columnName");
    e["name"] = column;
    e["filterType"] = op;
    json::Value values = json::Value::array();
    const json::Value& fv = Member(c, "filterValues");
    if (fv.is_array()) {
      for (const json::Value& v : fv) {
        if (!v.is_object()) continue;
        json::Value ve = json::Value::object();
        const json::Value& raw = Member(v, "v");
        ve["v"] = NonEmptyText(raw) ? raw : json::Value(nullptr);
        ve["type"] = Text(v, "type");
        values.push_back(std::move(ve));
      }
    }
    if (values.empty() && (op == "IS_NULL" || op == "NOT_NULL")) {
      values.push_back(Pair("v", nullptr, "type", "VALUE"));
    }
    e["filterValue"] = values.empty() ? json::Value(nullptr) : std::move(values);
    const json::Value& fd = Member(c, "fdType");
    if (NonEmptyText(fd)) {
      e["fdType"] = fd;
    } else if (auto it = types.find(column); it != types.end()) {
      e["fdType"] = it->second;
    } else {
      e["fdType"] = "STRING";
    }
    const json::Value& cat = Member(c, "filterCategory");
    e["filterCategory"] = NonEmptyText(cat) ? cat.get<std::string>() : InferFilterCategory(op);
    const json::Value& wn = Member(c, "withoutNull");
    e["withoutNull"] = wn.is_boolean() ? wn.get<bool>() : true;
    out.push_back(std::move(e));
  }
  return out.empty() ? json::Value(nullptr) : out;
}

json::Value DataFusion(const BaseNode& node, const json::Value& options) {
  std::string join = OptionString(Member(options, "joinType"));
  bool mirrored = join == JoinTypeRIGHTOUTER;
  std::string left = SourceKey(node.SourceNodes, mirrored ? 1 : 0);
  std::string right = SourceKey(node.SourceNodes, mirrored ? 0 : 1);
  if (mirrored) join = JoinTypeLEFTOUTER;
  json::Value out = json::Value::object();
  out["fusionType"] = "COLUMN";
  json::Value dataSources = ArrayOf(KeyObject(left));
  dataSources.push_back(KeyObject(right));
  out["dataSources"] = std::move(dataSources);
  const json::Value& pairs = Member(options, "joinColumns");
  if (pairs.is_array()) {
    json::Value fuses = json::Value::array();
    for (const json::Value& p : pairs) {
      if (!p.is_object()) continue;
      std::string lc = Text(p, "leftColumn"), rc = Text(p, "rightColumn");
      if (mirrored) std::swap(lc, rc);
      json::Value fuse = json::Value::object();
      fuse["leftKey"] = left;
      fuse["rightKey"] = right;
      fuse["joinType"] = JoinTypeServerValue(join);
      fuse["predicates"] = ArrayOf(Pair("leftColumn", std::move(lc), "rightColumn", std::move(rc)));
      fuses.push_back(std::move(fuse));
    }
    out["columnFuses"] = fuses.empty() ? json::Value(nullptr) : std::move(fuses);
  }
  const json::Value& outputs = Member(options, "outputColumns");
  if (outputs.is_array()) {
    json::Value cols = json::Value::array();
    for (const json::Value& o : outputs) {
      if (!o.is_object()) continue;
      json::Value col = json::Value::object();
      col["name"] = Text(o, "columnName");
      const json::Value& fromLeft = Member(o, "fromLeft");
      col["dsKey"] = SourceKey(node.SourceNodes, fromLeft.is_boolean() && fromLeft.get<bool>() ? 0 : 1);
      const json::Value& alias = Member(o, "alias");
      if (NonEmptyText(alias)) col["newName"] = alias;
      cols.push_back(std::move(col));
    }
    out["selectedColumns"] = cols.empty() ? json::Value(nullptr) : std::move(cols);
  }
  return out;
}

json::Value ZoneEntry(const json::Value& col, bool metric) {
  json::Value e = json::Value::object();
  std::string name = Text(col, "name");
  std::string type = Text(col, "type");
  e["name"] = name;
  e["fdType"] = type;
  e["metaType"] = IsNumericType(type) ? "METRIC" : "DIM";
  if (metric) e["aggrType"] = AggregationTypeServerValue(Text(col, "aggregationType"));
  const json::Value& nn = Member(col, "newName");
  if (NonEmptyText(nn) && nn.get_ref<const std::string&>() != name) e["alias"] = nn;
  return e;
}

json::Value ZoneData(const json::Value& options) {
  json::Value out = json::Value::object();
  for (auto [key, option, metric] : {std::tuple{"row", "groupByColumns", false},
                                     std::tuple{"metric", "aggregationColumns", true}}) {
    const json::Value& cols = Member(options, option);
    if (!cols.is_array()) continue;
    json::Value entries = json::Value::array();
    for (const json::Value& c : cols)
      if (c.is_object()) entries.push_back(ZoneEntry(c, metric));
    if (!entries.empty()) out[key] = std::move(entries);
  }
  return out;
}

json::Value AppendRowsDataFusion(const BaseNode& node, const json::Value& options) {
  std::string unionType = OptionString(Member(options, "unionType"));
  if (unionType.empty()) unionType = UnionTypeINCLUDESHARED;
  std::string schemaSource = OptionString(Member(options, "schemaSource"));
  json::Value sources = json::Value::array();
  for (const NodePtr& s : node.SourceNodes)
    if (s) sources.push_back(KeyObject(s->ID()));
  json::Value out = json::Value::object();
  out["fusionType"] = "ROW";
  out["unionType"] = unionType;
  out["dataSources"] = sources.empty() ? json::Value(nullptr) : std::move(sources);
  out["schemaSource"] = unionType == UnionTypeINCLUDEFROM && !schemaSource.empty() ? schemaSource : "";
  return out;
}

}  // namespace

std::string OptionString(const json::Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return text::FormatValue(v);
}

bool HasJSONForm(const json::Value& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_array() || v.is_object()) {
    for (const json::Value& e : v)
      if (!HasJSONForm(e)) return false;
  }
  return true;
}

void ReleaseSources(std::vector<NodePtr>& sources) noexcept {
  // The outermost call on this thread owns the list; a source destroyed
  // from its loop hands its own sources over instead of dropping them.
  thread_local std::vector<NodePtr>* pending = nullptr;
  if (pending) {
    for (NodePtr& s : sources) {
      if (!s) continue;
      try {
        pending->push_back(std::move(s));
      } catch (...) {
        s.reset();  // no memory for the list: release it here instead
      }
    }
    sources.clear();
    return;
  }
  std::vector<NodePtr> work = std::move(sources);
  sources.clear();
  pending = &work;
  while (!work.empty()) {
    NodePtr n = std::move(work.back());
    work.pop_back();
    n.reset();  // may append the sources of n
  }
  pending = nullptr;
}

RecordCache::Scope::Scope(RecordCache& cache) : previous_(g_currentCache) { g_currentCache = &cache; }

RecordCache::Scope::~Scope() { g_currentCache = previous_; }

const json::Value& RecordCache::Of(const Node& node) {
  if (auto it = records_.find(&node); it != records_.end()) return it->second;
  // Building the record may enter the records of other nodes (a filter's
  // sources); only this node's own build decides whether it was partial.
  bool outer = std::exchange(g_builtWithoutSources, false);
  json::Value rec = node.ToMap();
  bool partial = std::exchange(g_builtWithoutSources, outer);
  if (partial) {
    partial_.push_back(std::make_unique<json::Value>(std::move(rec)));
    return *partial_.back();
  }
  return records_.emplace(&node, std::move(rec)).first->second;
}

json::Value RecordCache::Take(const Node& node) {
  if (auto it = records_.find(&node); it != records_.end()) {
    json::Value rec = std::move(it->second);
    records_.erase(it);
    return rec;
  }
  return node.ToMap();
}

RecordRef RecordOf(const Node& node) {
  if (g_currentCache) return RecordRef(&g_currentCache->Of(node));
  return RecordRef(node.ToMap());
}

json::Value TakeRecord(const Node& node) {
  if (g_currentCache) return g_currentCache->Take(node);
  return node.ToMap();
}

json::Value BaseNode::ToMap() const { return RecordFrom(Options.JSON()); }

json::Value BaseNode::RecordFrom(json::Value options) const {
  // The record starts as the options; what the node type derives from them
  // is read before the keys it replaces are dropped.
  json::Value rec = options.is_object() ? std::move(options) : json::Value::object();
  rec["id"] = NodeID;
  rec["name"] = NodeName;
  rec["type"] = NodeType;
  json::Value ids = SourceIDs(SourceNodes);
  if (NodeType == "JOIN_DATA" && OptionString(Member(rec, "joinType")) == JoinTypeRIGHTOUTER &&
      SourceNodes.size() == 2 && ids.size() == 2) {
    std::swap(ids[0], ids[1]);
  }
  rec["sources"] = std::move(ids);
  if (NodeType == "SELECT_COLUMNS") {
    auto cols = rec.find("columns");
    if (cols != rec.end() && cols->is_array()) {
      json::Value out = json::Value::array();
      for (const json::Value& c : *cols) out.push_back(SelectedColumn(c, NodeID));
      *cols = std::move(out);
    }
  } else if (NodeType == "JOIN_DATA") {
    json::Value fusion = DataFusion(*this, rec);
    rec.erase("joinType");
    rec.erase("joinColumns");
    rec.erase("outputColumns");
    rec["dataFusion"] = std::move(fusion);
  } else if (NodeType == "GROUP_BY") {
    json::Value zone = ZoneData(rec);
    rec.erase("groupByColumns");
    rec.erase("aggregationColumns");
    rec["zoneData"] = std::move(zone);
  } else if (NodeType == "FILTER_ROWS") {
    json::Value conditions = ConditionsFormat(*this, rec);
    rec["conditions"] = std::move(conditions);
  } else if (NodeType == "APPEND_ROWS") {
    json::Value fusion = AppendRowsDataFusion(*this, rec);
    rec.erase("unionType");
    rec.erase("schemaSource");
    rec["dataFusion"] = std::move(fusion);
  }
  return rec;
}

json::Value LoadedNode::ToMap() const {
  json::Value rec = RawData.is_object() ? RawData : json::Value::object();
  rec["sources"] = SourceIDs(SourceNodes);
  return rec;
}

const RecordDescriptor& BaseNodeDescriptor() {
  static constexpr FieldDescriptor kFields[] = {
      {"NodeID", "string", "id", false, false},
      {"NodeName", "string", "name", false, false},
      {"NodeType", "string", "type", false, false},
      {"SourceNodes", "[]Node", "-", false, false},
      {"Options", "map[string]interface{}", "-", false, false},
  };
  static const RecordDescriptor kRecord{"BaseNode", kFields};
  return kRecord;
}

const RecordDescriptor& LoadedNodeDescriptor() {
  static constexpr FieldDescriptor kFields[] = {
      {"NodeID", "string", "", false, false},
      {"NodeName", "string", "", false, false},
      {"NodeType", "string", "", false, false},
      {"SourceNodes", "[]Node", "", false, false},
      {"RawData", "map[string]interface{}", "", false, false},
  };
  static const RecordDescriptor kRecord{"LoadedNode", kFields};
  return kRecord;
}

}  // namespace drovan::runner::framework
