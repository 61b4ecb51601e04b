/*
 * Builds the JSON action record of a node from its options and the ids of its sources, and caches
 * such records. A node with a typed config can have its record made by ActionRecord and the Build
 * overloads, which read the fields directly; otherwise RecordFrom derives it from the options'
 * JSON form. The two paths repeat each other's rules, so a change to one needs the same change in
 * the other. Filters also read their sources' records for column types, which makes building
 * recursive and calls for the thread-local guards and the current cache.
 */
#include "internal/runner/framework/node.h"

#include <cmath>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/fmt/value.h"
#include "base/text/utf8.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/members.h"

namespace drovan::runner::framework {

namespace {

// An empty object or array with room for `n` members or elements. The
// records live to the end of the run, so a builder that knows how many
// members come asks for exactly that room, and one that builds an object
// in steps never grows it through 4, 8 and 16 slots to hold 9.
json::Value ObjectOf(size_t n) {
  json::Value o(json::Value::value_t::object);
  o.get_ref<json::Value::object_t&>().reserve(n);
  return o;
}

json::Value ArrayOf(size_t n) {
  json::Value a(json::Value::value_t::array);
  a.get_ref<json::Value::array_t&>().reserve(n);
  return a;
}

// Null sources are not counted, so the result is exactly the room that SourceIDs and the row-union
// lists fill.
size_t CountSources(const std::vector<NodePtr>& sources) {
  size_t n = 0;
  for (const NodePtr& s : sources)
    if (s) n++;
  return n;
}

// Ids of the sources in order with null ones left out, so positions can shift: for {null, B} this
// gives [B], while SourceKey(sources, 1) still finds B. Use SourceKey where the side of a join
// matters.
json::Value SourceIDs(const std::vector<NodePtr>& sources) {
  json::Value ids = ArrayOf(CountSources(sources));
  for (const NodePtr& s : sources)
    if (s) ids.push_back(s->ID());
  return ids;
}

// Looks a source up by its original position. A missing or null source gives an empty key instead
// of an error, so a join with one source still gets both of its dataSources entries.
std::string SourceKey(const std::vector<NodePtr>& sources, size_t i) {
  if (i >= sources.size() || !sources[i]) return "";
  return sources[i]->ID();
}

json::Value KeyObject(std::string key) {
  json::Value o = ObjectOf(1);
  o["key"] = std::move(key);
  return o;
}

// A JSON object of two members, built in place.
json::Value Pair(const char* k1, json::Value v1, const char* k2, json::Value v2) {
  json::Value o = ObjectOf(2);
  o[k1] = std::move(v1);
  o[k2] = std::move(v2);
  return o;
}

// Wraps one value in an array of one element. The call ArrayOf(1) inside takes the size overload,
// since a number converts to size_t directly.
json::Value ArrayOf(json::Value a) {
  json::Value out = ArrayOf(1);
  out.push_back(std::move(a));
  return out;
}

// The "dataSources" of a join: the two sides' keys.
json::Value KeyPair(std::string left, std::string right) {
  json::Value out = ArrayOf(2);
  out.push_back(KeyObject(std::move(left)));
  out.push_back(KeyObject(std::move(right)));
  return out;
}

// Compares exact upper-case names. Any other type, such as STRING or an empty text, makes a DIM
// column in ZoneEntry.
bool IsNumericType(const std::string& t) {
  return t == "INT" || t == "LONG" || t == "DOUBLE" || t == "FLOAT" || t == "DECIMAL" || t == "SHORT" ||
         t == "BYTE";
}

// Used when a condition names no category of its own. Range comparisons and null tests give SCOPE,
// IN gives SELECT, and every other operator, even an empty one, falls through to CONDITION.
std::string InferFilterCategory(const std::string& op) {
  if (op == "BT" || op == "GE" || op == "GT" || op == "LE" || op == "LT" || op == "IS_NULL" || op == "NOT_NULL")
    return "SCOPE";
  if (op == "IN") return "SELECT";
  return "CONDITION";
}

// An element that is no object becomes null rather than vanishing, so the column list keeps its
// length. newName is written just when it holds text, which is why the reserved room is 3 or 4.
json::Value SelectedColumn(const json::Value& col, const std::string& dsKey) {
  if (!col.is_object()) return nullptr;
  const json::Value& nn = Member(col, "newName");
  json::Value out = ObjectOf(NonEmptyText(nn) ? 4 : 3);
  out["name"] = Text(col, "name");
  out["dsKey"] = dsKey;
  out["isIgnored"] = false;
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
    // Assignment overwrites, so a column entered twice keeps the later type. An element without a
    // text fdType leaves an earlier entry alone.
    if (NonEmptyText(key) && t.is_string()) types[key.get<std::string>()] = t.get<std::string>();
  }
}

// For lists that store the type under "type". An element needs both name and type as texts or it
// is passed over; Member gives null for a non-object, so such elements fail the test too.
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

// One set per thread, so builds running on different threads do not take each other's filters for
// cycles. Its size is the current nesting depth of filters, which is what kMaxNestedFilters is
// compared with.
std::unordered_set<const Node*>& FiltersInProgress() {
  thread_local std::unordered_set<const Node*> set;
  return set;
}

// Set when a filter's record is built without looking at its sources; the
// record cache keeps such a record out of its entries.
thread_local bool g_builtWithoutSources = false;

// The cache that RecordOf and TakeRecord use on this thread, or null when none is active.
// RecordCache::Scope sets and restores it; the pointer owns nothing.
thread_local RecordCache* g_currentCache = nullptr;

// Merges the column types of all sources into one map. Entries are written source by source and
// list by list, so on a name clash the last source wins, and inside one record a zone metric beats
// a plain field. For example, a field amt of type INT and a metric with alias amt and fdType
// DOUBLE leave amt as DOUBLE.
std::map<std::string, std::string> FieldTypesFromSources(const std::vector<NodePtr>& sources) {
  std::map<std::string, std::string> types;
  for (const NodePtr& s : sources) {
    if (!s) continue;
    // The ref must outlive `rec`, because without a current cache it holds the freshly built
    // record itself. For a filter source this call may enter SourceTypes::Find again, on that
    // source.
    RecordRef ref = RecordOf(*s);
    const json::Value& rec = *ref;
    EnterNamed(types, Member(rec, "fields"));
    // Member returns a shared null for anything absent, so the nested calls need no checks when a
    // record has no dataFusion or zoneData.
    EnterKeyed(types, Member(Member(rec, "dataFusion"), "selectedColumns"), "newName");
    EnterKeyed(types, Member(rec, "columns"), "newName");
    EnterNamed(types, Member(rec, "formulas"));
    const json::Value& zone = Member(rec, "zoneData");
    EnterKeyed(types, Member(zone, "row"), "alias");
    EnterKeyed(types, Member(zone, "metric"), "alias");
  }
  return types;
}

// The column types of a filter's sources, looked up when a condition
// without its own type first asks for one.
class SourceTypes {
 public:
  explicit SourceTypes(const BaseNode& node) : node_(node) {}
  // The type of `column`, or nullptr.
  const std::string* Find(const std::string& column) {
    if (!looked_) {
      // Set before the walk, so the sources are looked up at most once per SourceTypes, even when
      // nothing is found.
      looked_ = true;
      auto& inProgress = FiltersInProgress();
      // The depth test comes first, so with 256 filters open nothing is inserted and nothing needs
      // erasing. insert reports false when this node is already being built, which is how a cycle
      // is noticed.
      if (inProgress.size() < kMaxNestedFilters && inProgress.insert(&node_).second) {
        types_ = FieldTypesFromSources(node_.SourceNodes);
        inProgress.erase(&node_);
      } else {
        // types_ stays empty, so conditions without their own type fall back to STRING, and
        // RecordCache::Of learns that it must not keep this record as the node's entry.
        g_builtWithoutSources = true;
      }
    }
    auto it = types_.find(column);
    // Points into types_, so it is valid only while this SourceTypes lives.
    return it == types_.end() ? nullptr : &it->second;
  }

 private:
  const BaseNode& node_;
  bool looked_ = false;
  std::map<std::string, std::string> types_;
};

// Does from the JSON form what the FilterRowsConfig overload of Build does from the fields. Gives
// null when conditions is no array or holds no object; elements of other kinds are skipped.
json::Value ConditionsFormat(const BaseNode& node, const json::Value& options) {
  const json::Value& conds = Member(options, "conditions");
  if (!conds.is_array()) return nullptr;
  SourceTypes types(node);
  json::Value out = ArrayOf(conds.size());
  for (const json::Value& c : conds) {
    if (!c.is_object()) continue;
    json::Value e = ObjectOf(6);
    std::string op = Text(c, "operator");
    std::string column = Text(c, "columnName");
    e["name"] = column;
    e["filterType"] = op;
    const json::Value& fv = Member(c, "filterValues");
    json::Value values = ArrayOf(fv.is_array() ? fv.size() : 0);
    if (fv.is_array()) {
      for (const json::Value& v : fv) {
        if (!v.is_object()) continue;
        json::Value ve = ObjectOf(2);
        const json::Value& raw = Member(v, "v");
        // An empty or non-text value is written as null: {"v": "", "type": "VALUE"} becomes {"v":
        // null, "type": "VALUE"}.
        ve["v"] = NonEmptyText(raw) ? raw : json::Value(nullptr);
        ve["type"] = Text(v, "type");
        values.push_back(std::move(ve));
      }
    }
    // A null test has no operand, yet its filterValue gets one placeholder entry, while other
    // operators without values get null. So IS_NULL with no values gives [{"v": null, "type":
    // "VALUE"}] and GT with none gives null.
    if (values.empty() && (op == "IS_NULL" || op == "NOT_NULL")) {
      values.push_back(Pair("v", nullptr, "type", "VALUE"));
    }
    e["filterValue"] = values.empty() ? json::Value(nullptr) : std::move(values);
    const json::Value& fd = Member(c, "fdType");
    // The condition's own type wins, then the type found in the sources, then STRING. Find runs
    // just in the second case, so conditions that all carry fdType do not cause the sources'
    // records to be built.
    if (NonEmptyText(fd)) {
      e["fdType"] = fd;
    } else if (const std::string* t = types.Find(column)) {
      e["fdType"] = *t;
    } else {
      e["fdType"] = "STRING";
    }
    const json::Value& cat = Member(c, "filterCategory");
    e["filterCategory"] = NonEmptyText(cat) ? cat.get<std::string>() : InferFilterCategory(op);
    // Just a real boolean is taken; a missing or differently typed withoutNull counts as true.
    const json::Value& wn = Member(c, "withoutNull");
    e["withoutNull"] = wn.is_boolean() ? wn.get<bool>() : true;
    out.push_back(std::move(e));
  }
  return out.empty() ? json::Value(nullptr) : out;
}

// Builds the column fusion of a join. A right outer join is rewritten as a left outer one with its
// sides exchanged: with sources A and B and the pair x = y, leftKey becomes B, rightKey A,
// leftColumn y and rightColumn x. Type, keys and columns must switch together, or the predicate
// would name columns of the wrong source.
json::Value DataFusion(const BaseNode& node, const json::Value& options) {
  std::string join = OptionString(Member(options, "joinType"));
  bool mirrored = join == JoinTypeRIGHTOUTER;
  std::string left = SourceKey(node.SourceNodes, mirrored ? 1 : 0);
  std::string right = SourceKey(node.SourceNodes, mirrored ? 0 : 1);
  if (mirrored) join = JoinTypeLEFTOUTER;
  const json::Value& pairs = Member(options, "joinColumns");
  const json::Value& outputs = Member(options, "outputColumns");
  json::Value out = ObjectOf(2 + (pairs.is_array() ? 1 : 0) + (outputs.is_array() ? 1 : 0));
  out["fusionType"] = "COLUMN";
  out["dataSources"] = KeyPair(left, right);
  if (pairs.is_array()) {
    json::Value fuses = ArrayOf(pairs.size());
    for (const json::Value& p : pairs) {
      if (!p.is_object()) continue;
      std::string lc = Text(p, "leftColumn"), rc = Text(p, "rightColumn");
      if (mirrored) std::swap(lc, rc);
      json::Value fuse = ObjectOf(4);
      fuse["leftKey"] = left;
      fuse["rightKey"] = right;
      fuse["joinType"] = JoinTypeServerValue(join);
      fuse["predicates"] = ArrayOf(Pair("leftColumn", std::move(lc), "rightColumn", std::move(rc)));
      fuses.push_back(std::move(fuse));
    }
    // A list without usable pairs is written as null, while a joinColumns that is no array leaves
    // the key out altogether. selectedColumns below follows the same rule.
    out["columnFuses"] = fuses.empty() ? json::Value(nullptr) : std::move(fuses);
  }
  if (outputs.is_array()) {
    json::Value cols = ArrayOf(outputs.size());
    for (const json::Value& o : outputs) {
      if (!o.is_object()) continue;
      const json::Value& alias = Member(o, "alias");
      json::Value col = ObjectOf(NonEmptyText(alias) ? 3 : 2);
      col["name"] = Text(o, "columnName");
      const json::Value& fromLeft = Member(o, "fromLeft");
      // fromLeft refers to the source order as given, not to the exchanged sides, so true picks
      // source 0 even in a mirrored join. Anything but a boolean true picks source 1.
      col["dsKey"] = SourceKey(node.SourceNodes, fromLeft.is_boolean() && fromLeft.get<bool>() ? 0 : 1);
      if (NonEmptyText(alias)) col["newName"] = alias;
      cols.push_back(std::move(col));
    }
    out["selectedColumns"] = cols.empty() ? json::Value(nullptr) : std::move(cols);
  }
  return out;
}

// metaType follows the column's type and not the list it stands in, so a LONG group column is
// still METRIC. An alias equal to the name is left out: name amt with newName amt has none, with
// newName total it has one.
json::Value ZoneEntry(const json::Value& col, bool metric) {
  std::string name = Text(col, "name");
  std::string type = Text(col, "type");
  const json::Value& nn = Member(col, "newName");
  bool alias = NonEmptyText(nn) && nn.get_ref<const std::string&>() != name;
  json::Value e = ObjectOf(3 + (metric ? 1 : 0) + (alias ? 1 : 0));
  e["name"] = name;
  e["fdType"] = type;
  e["metaType"] = IsNumericType(type) ? "METRIC" : "DIM";
  if (metric) e["aggrType"] = AggregationTypeServerValue(Text(col, "aggregationType"));
  if (alias) e["alias"] = nn;
  return e;
}

json::Value ZoneData(const json::Value& options) {
  // Counted just to size the object; an empty list is counted too, though its key is not written
  // below.
  size_t lists = 0;
  for (const char* option : {"groupByColumns", "aggregationColumns"})
    if (Member(options, option).is_array()) lists++;
  json::Value out = ObjectOf(lists);
  for (auto [key, option, metric] : {std::tuple{"row", "groupByColumns", false},
                                     std::tuple{"metric", "aggregationColumns", true}}) {
    const json::Value& cols = Member(options, option);
    if (!cols.is_array()) continue;
    json::Value entries = ArrayOf(cols.size());
    for (const json::Value& c : cols)
      if (c.is_object()) entries.push_back(ZoneEntry(c, metric));
    // A key without entries is left out, so the result can be an empty object, which RecordFrom
    // still stores as zoneData.
    if (!entries.empty()) out[key] = std::move(entries);
  }
  return out;
}

// Builds the row fusion of a union. An unset unionType falls back to UnionTypeINCLUDESHARED.
// schemaSource is passed on under UnionTypeINCLUDEFROM alone; with another type it is written as
// empty text, so a leftover setting does not reach the record.
json::Value AppendRowsDataFusion(const BaseNode& node, const json::Value& options) {
  std::string unionType = OptionString(Member(options, "unionType"));
  if (unionType.empty()) unionType = UnionTypeINCLUDESHARED;
  std::string schemaSource = OptionString(Member(options, "schemaSource"));
  json::Value sources = ArrayOf(CountSources(node.SourceNodes));
  for (const NodePtr& s : node.SourceNodes)
    if (s) sources.push_back(KeyObject(s->ID()));
  json::Value out = ObjectOf(4);
  out["fusionType"] = "ROW";
  out["unionType"] = unionType;
  out["dataSources"] = sources.empty() ? json::Value(nullptr) : std::move(sources);
  out["schemaSource"] = unionType == UnionTypeINCLUDEFROM && !schemaSource.empty() ? schemaSource : "";
  return out;
}

// ---- action records built from the configuration records
//
// What RecordFrom makes of a record's JSON form, made from the record's
// fields: the members RecordFrom would drop are never built, and what it
// derives from them is read from the fields.

// How numbers are written (as integers, or as float64 as after a trip
// through the script), and whether every value could be written.
struct Encoding {
  // When true, an integer is written as a double: 3 becomes 3.0, and magnitudes above 2^53 may be
  // rounded.
  bool decoded;
  // Once false it stays false. The encoders carry on regardless, and the unfinished record is
  // thrown away at the end.
  bool ok = true;
};

// A generic value nested deeper than this goes the way of the JSON form.
constexpr int kMaxEncodedDepth = 64;

// Checks a copied generic value as StructToMap and the script's map would
// have it: no non-finite number, and with `decoded` every number a float64.
void EncodeGeneric(json::Value& v, Encoding& e) {
  if (!v.is_structured() && !v.is_number()) return;  // text, boolean or null
  // An explicit work list replaces recursion, so a deep value costs no stack here. The pointers
  // stay valid because numbers are rewritten in place and no array or object is resized during the
  // walk.
  std::vector<std::pair<json::Value*, int>> todo{{&v, 0}};
  while (!todo.empty() && e.ok) {
    auto [x, depth] = todo.back();
    todo.pop_back();
    if (x->is_number_float()) {
      if (!std::isfinite(x->get<double>())) e.ok = false;
    } else if (x->is_number()) {
      // Floats were taken by the branch above, so this sees integers, which keep their form unless
      // `decoded` is set.
      if (e.decoded) *x = x->get<double>();
    } else if (x->is_array() || x->is_object()) {
      // The outermost value has depth 0, so 64 nested containers pass and the 65th, at depth 64,
      // fails. The loop condition then ends the walk.
      if (depth >= kMaxEncodedDepth) e.ok = false;
      for (json::Value& m : *x) todo.emplace_back(&m, depth + 1);
    }
  }
}

json::Value Encode(const std::string& v, Encoding&) { return v; }
json::Value Encode(int64_t v, Encoding& e) { return e.decoded ? json::Value(static_cast<double>(v)) : json::Value(v); }
json::Value Encode(bool v, Encoding&) { return v; }
json::Value Encode(const Generic& v, Encoding& e) {
  json::Value out = v;
  EncodeGeneric(out, e);
  return out;
}
// An unset object becomes null, unlike an empty one, which stays an empty object.
json::Value Encode(const GenericObject& v, Encoding& e) {
  if (!v) return nullptr;
  json::Value out(*v);
  EncodeGeneric(out, e);
  return out;
}
// Declared ahead because these templates call one another: a record can hold lists and refs whose
// elements are records again.
template <class T>
json::Value Encode(const List<T>& v, Encoding& e);
template <class T>
json::Value Encode(const Ref<T>& v, Encoding& e);
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
json::Value Encode(const T& record, Encoding& e);

// The number of members EncodeFields writes for `record`.
template <class T>
size_t CountFields(const T& record) {
  size_t n = 0;
  RecordTraits<T>::Visit(record, [&n](const FieldDescriptor& d, const auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (kIsRecord<M>) {
      // Members of an embedded record count towards the parent, because EncodeFields writes them
      // straight into the same object. Both functions must skip by the same rule for the reserved
      // room to fit.
      if (d.embedded) {
        n += CountFields(member);
        return;
      }
    }
    if (!(d.omitEmpty && detail::IsEmpty(member))) n++;
  });
  return n;
}

// Writes the members into `out` in Visit order, with embedded records flattened into it. A key
// that occurs twice keeps the value written last. Failures show in e.ok alone, so the caller has
// to test it afterwards.
template <class T>
void EncodeFields(json::Value& out, const T& record, Encoding& e) {
  RecordTraits<T>::Visit(record, [&out, &e](const FieldDescriptor& d, const auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (kIsRecord<M>) {
      if (d.embedded) {
        EncodeFields(out, member, e);
        return;
      }
    }
    if (d.omitEmpty && detail::IsEmpty(member)) return;
    // A field without a JSON key is written under its own name.
    out.get_ref<json::Value::object_t&>().insert_or_assign(d.jsonKey.empty() ? d.name : d.jsonKey, Encode(member, e));
  });
}

template <class T>
json::Value Encode(const List<T>& v, Encoding& e) {
  // An unset list gives null, while an empty one gives an empty array.
  if (!v) return nullptr;
  json::Value out = ArrayOf(v->size());
  for (const T& x : *v) out.push_back(Encode(x, e));
  return out;
}

template <class T>
json::Value Encode(const Ref<T>& v, Encoding& e) {
  if (!v) return nullptr;
  return Encode(*v, e);
}

template <class T, std::enable_if_t<kIsRecord<T>, int>>
json::Value Encode(const T& record, Encoding& e) {
  json::Value out = ObjectOf(CountFields(record));
  EncodeFields(out, record, e);
  return out;
}

// The members RecordFrom adds to the options: id, name, type and sources.
constexpr size_t kNodeMembers = 4;

// The record of a node type that keeps its options: their JSON form with
// the node's own members.
template <class T>
std::optional<json::Value> Build(const BaseNode& node, const T& options, Encoding& e) {
  json::Value rec = ObjectOf(CountFields(options) + kNodeMembers);
  EncodeFields(rec, options, e);
  // Tested before RecordFrom, so nothing is derived from options that could not be encoded.
  if (!e.ok) return std::nullopt;
  return node.RecordFrom(std::move(rec));
}

// The start of a record whose options are `options`: their position and
// the node's own members, with room for the `more` members the node type
// derives from its options.
json::Value Head(const BaseNode& node, const BaseConfig& options, json::Value sources, size_t more, Encoding& e) {
  // The options are seen as a BaseConfig here, so just those fields are counted and written. The
  // fields that a builder turns into derived members, such as the join columns, have to be handled
  // by that builder.
  json::Value rec = ObjectOf(CountFields(options) + kNodeMembers + more);
  // In key order, so that each member goes at the end.
  rec["id"] = node.NodeID;
  rec["name"] = node.NodeName;
  EncodeFields(rec, options, e);
  rec["sources"] = std::move(sources);
  rec["type"] = node.NodeType;
  return rec;
}

std::optional<json::Value> Build(const BaseNode& node, const SelectColumnsConfig& options, Encoding& e) {
  // The explicit template argument picks the general Build; a plain call would choose this
  // overload again and never end. It serves a node that carries this config under another type,
  // whose options are then kept as they are.
  if (node.NodeType != "SELECT_COLUMNS") return Build<SelectColumnsConfig>(node, options, e);
  json::Value rec = Head(node, options, SourceIDs(node.SourceNodes), 1, e);
  // An absent list is written as null and an empty one as an empty array.
  json::Value cols = nullptr;
  if (options.Columns) {
    cols = ArrayOf(options.Columns->size());
    for (const ColumnSetting& c : *options.Columns) {
      json::Value col = ObjectOf(c.NewName.empty() ? 3 : 4);
      col["name"] = c.Name;
      // The key is this node's own id, not that of a source, as in RecordFrom.
      col["dsKey"] = node.NodeID;
      col["isIgnored"] = false;
      if (!c.NewName.empty()) col["newName"] = c.NewName;
      cols.push_back(std::move(col));
    }
  }
  rec["columns"] = std::move(cols);
  return rec;
}

// Applies the exchange of sides described at DataFusion, but reads the options from the fields.
// Sources, keys, columns and join type all depend on `mirrored` and have to stay in step.
std::optional<json::Value> Build(const BaseNode& node, const JoinDataConfig& options, Encoding& e) {
  if (node.NodeType != "JOIN_DATA") return Build<JoinDataConfig>(node, options, e);
  bool mirrored = options.JoinType == JoinTypeRIGHTOUTER;
  json::Value ids = SourceIDs(node.SourceNodes);
  // The ids follow the exchange, so that sources and dataSources list the two nodes in the same
  // order. Testing both sizes rules out null sources, for which ids[1] would not exist.
  if (mirrored && node.SourceNodes.size() == 2 && ids.size() == 2) std::swap(ids[0], ids[1]);
  json::Value rec = Head(node, options, std::move(ids), 1, e);
  // Kept in source order because the output columns need the unexchanged keys. `left` and `right`
  // below merely refer to these two.
  const std::string key0 = SourceKey(node.SourceNodes, 0), key1 = SourceKey(node.SourceNodes, 1);
  const std::string& left = mirrored ? key1 : key0;
  const std::string& right = mirrored ? key0 : key1;
  json::Value fusion = ObjectOf(2 + (options.JoinColumns ? 1 : 0) + (options.OutputColumns ? 1 : 0));
  fusion["fusionType"] = "COLUMN";
  fusion["dataSources"] = KeyPair(left, right);
  if (options.JoinColumns) {
    // Computed once ahead of the loop, because each pair of the join gets the same type.
    const json::Value joinType = JoinTypeServerValue(mirrored ? std::string_view(JoinTypeLEFTOUTER) : options.JoinType);
    json::Value fuses = ArrayOf(options.JoinColumns->size());
    for (const JoinColumnPair& p : *options.JoinColumns) {
      json::Value fuse = ObjectOf(4);
      fuse["leftKey"] = left;
      fuse["rightKey"] = right;
      fuse["joinType"] = joinType;
      fuse["predicates"] = ArrayOf(Pair("leftColumn", mirrored ? p.RightColumn : p.LeftColumn, "rightColumn",
                                        mirrored ? p.LeftColumn : p.RightColumn));
      fuses.push_back(std::move(fuse));
    }
    fusion["columnFuses"] = fuses.empty() ? json::Value(nullptr) : std::move(fuses);
  }
  if (options.OutputColumns) {
    json::Value cols = ArrayOf(options.OutputColumns->size());
    for (const JoinOutputColumn& o : *options.OutputColumns) {
      json::Value col = ObjectOf(o.Alias.empty() ? 2 : 3);
      col["name"] = o.ColumnName;
      col["dsKey"] = o.FromLeft ? key0 : key1;
      if (!o.Alias.empty()) col["newName"] = o.Alias;
      cols.push_back(std::move(col));
    }
    fusion["selectedColumns"] = cols.empty() ? json::Value(nullptr) : std::move(cols);
  }
  rec["dataFusion"] = std::move(fusion);
  return rec;
}

// The same entry made from fields. A null `aggregation` marks a group column and leaves aggrType
// out; a pointer to an empty text still writes the key.
json::Value ZoneEntry(const std::string& name, const std::string& type, const std::string* aggregation,
                      const std::string& newName) {
  bool alias = !newName.empty() && newName != name;
  json::Value e = ObjectOf(3 + (aggregation ? 1 : 0) + (alias ? 1 : 0));
  e["name"] = name;
  e["fdType"] = type;
  e["metaType"] = IsNumericType(type) ? "METRIC" : "DIM";
  if (aggregation) e["aggrType"] = AggregationTypeServerValue(*aggregation);
  if (alias) e["alias"] = newName;
  return e;
}

std::optional<json::Value> Build(const BaseNode& node, const GroupByConfig& options, Encoding& e) {
  if (node.NodeType != "GROUP_BY") return Build<GroupByConfig>(node, options, e);
  json::Value rec = Head(node, options, SourceIDs(node.SourceNodes), 1, e);
  // Absent and empty lists are treated alike: the key is left out, and with both missing zoneData
  // is an empty object.
  bool row = options.GroupByColumns && !options.GroupByColumns->empty();
  bool metric = options.AggregationColumns && !options.AggregationColumns->empty();
  json::Value zone = ObjectOf((row ? 1 : 0) + (metric ? 1 : 0));
  if (row) {
    json::Value entries = ArrayOf(options.GroupByColumns->size());
    for (const GroupByColumn& c : *options.GroupByColumns) entries.push_back(ZoneEntry(c.Name, c.Type, nullptr, c.NewName));
    zone["row"] = std::move(entries);
  }
  if (metric) {
    json::Value entries = ArrayOf(options.AggregationColumns->size());
    for (const AggregationColumn& c : *options.AggregationColumns)
      entries.push_back(ZoneEntry(c.Name, c.Type, &c.AggregationType, c.NewName));
    zone["metric"] = std::move(entries);
  }
  rec["zoneData"] = std::move(zone);
  return rec;
}

std::optional<json::Value> Build(const BaseNode& node, const FilterRowsConfig& options, Encoding& e) {
  if (node.NodeType != "FILTER_ROWS") return Build<FilterRowsConfig>(node, options, e);
  json::Value rec = Head(node, options, SourceIDs(node.SourceNodes), 2, e);
  // Head writes the BaseConfig fields alone, and a filter keeps this option in its record, so it
  // is copied here.
  rec["combineType"] = options.CombineType;
  json::Value out = ArrayOf(options.Conditions ? options.Conditions->size() : 0);
  if (options.Conditions) {
    // One SourceTypes serves the whole list, so the sources are walked at most once however many
    // conditions lack a type.
    SourceTypes types(node);
    for (const FilterCondition& c : *options.Conditions) {
      const std::string& op = c.Operator;
      json::Value cond = ObjectOf(6);
      cond["name"] = c.ColumnName;
      cond["filterType"] = op;
      json::Value values = ArrayOf(c.FilterValues ? c.FilterValues->size() : 0);
      if (c.FilterValues) {
        for (const FilterValue& v : *c.FilterValues)
          values.push_back(Pair("v", v.Value.empty() ? json::Value(nullptr) : json::Value(v.Value), "type", v.Type));
      }
      if (values.empty() && (op == "IS_NULL" || op == "NOT_NULL")) values.push_back(Pair("v", nullptr, "type", "VALUE"));
      cond["filterValue"] = values.empty() ? json::Value(nullptr) : std::move(values);
      if (!c.FdType.empty()) {
        cond["fdType"] = c.FdType;
      } else if (const std::string* t = types.Find(c.ColumnName)) {
        cond["fdType"] = *t;
      } else {
        cond["fdType"] = "STRING";
      }
      cond["filterCategory"] = !c.FilterCategory.empty() ? c.FilterCategory : InferFilterCategory(op);
      cond["withoutNull"] = c.WithoutNull ? *c.WithoutNull : true;
      out.push_back(std::move(cond));
    }
  }
  rec["conditions"] = out.empty() ? json::Value(nullptr) : std::move(out);
  return rec;
}

std::optional<json::Value> Build(const BaseNode& node, const AppendRowsConfig& options, Encoding& e) {
  if (node.NodeType != "APPEND_ROWS") return Build<AppendRowsConfig>(node, options, e);
  json::Value rec = Head(node, options, SourceIDs(node.SourceNodes), 1, e);
  // The conditional yields a temporary string in either case, and binding it to the reference
  // keeps it alive to the end of the function.
  const std::string& unionType = options.UnionType.empty() ? std::string(UnionTypeINCLUDESHARED) : options.UnionType;
  json::Value sources = ArrayOf(CountSources(node.SourceNodes));
  for (const NodePtr& s : node.SourceNodes)
    if (s) sources.push_back(KeyObject(s->ID()));
  json::Value fusion = ObjectOf(4);
  fusion["fusionType"] = "ROW";
  fusion["unionType"] = unionType;
  fusion["dataSources"] = sources.empty() ? json::Value(nullptr) : std::move(sources);
  fusion["schemaSource"] = unionType == UnionTypeINCLUDEFROM ? options.SchemaSource : "";
  rec["dataFusion"] = std::move(fusion);
  return rec;
}

}  // namespace

// Null reads as empty text, so an unset option and an empty one look alike to callers. Values of
// other kinds are formatted rather than refused.
std::string OptionString(const json::Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return fmt::FormatValue(v);
}

namespace detail {

bool ValidTexts(const std::string& v) { return text::ValidUTF8(v); }

// Walks arrays and objects recursively and checks keys as well as values. Numbers, booleans and
// null hold no text and pass.
bool ValidTexts(const json::Value& v) {
  if (v.is_string()) return text::ValidUTF8(v.get_ref<const std::string&>());
  if (v.is_array())
    for (const json::Value& e : v)
      if (!ValidTexts(e)) return false;
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it)
      if (!text::ValidUTF8(it.key()) || !ValidTexts(it.value())) return false;
  return true;
}

bool ValidTexts(const GenericObject& v) {
  if (v)
    for (const auto& [key, value] : *v)
      if (!text::ValidUTF8(key) || !ValidTexts(value)) return false;
  return true;
}

}  // namespace detail

json::Value ThroughJSONText(const json::Value& options) {
  // The round trip gives the values the form they have after parsing, so 3 comes back as 3.0. A
  // text that does not parse, or is no object, gives an empty object, and the caller gets no sign
  // of the failure.
  Result<json::Value> back = json::Parse(json::Marshal(options));
  if (!back.ok() || !back->is_object()) return json::Value::object();
  json::AsFloat64Numbers(*back);
  return std::move(*back);
}

// JSON cannot express NaN or infinity, so one such number at any depth makes the whole value fail.
bool HasJSONForm(const json::Value& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_array() || v.is_object()) {
    for (const json::Value& e : v)
      if (!HasJSONForm(e)) return false;
  }
  return true;
}

// Drops a list of sources without recursion. Destroying a chain of 100,000 nodes, each from inside
// the last, would nest as many destructor calls; here the sources of a dying node join one list
// and are released in a loop.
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
  // From here on, nested calls on this thread append to `work`. The pointer has to be cleared
  // before `work` goes out of scope, or a later call would write to a dead list.
  pending = &work;
  while (!work.empty()) {
    // Moved out and popped before the reset, because the reset can push to `work` and move its
    // elements. A node with other owners survives the reset and keeps its sources.
    NodePtr n = std::move(work.back());
    work.pop_back();
    n.reset();  // may append the sources of n
  }
  pending = nullptr;
}

// Scopes nest: each remembers the cache it displaced and puts it back when it ends, so they have
// to end in reverse order on the thread that made them.
RecordCache::Scope::Scope(RecordCache& cache) : previous_(g_currentCache) { g_currentCache = &cache; }

RecordCache::Scope::~Scope() { g_currentCache = previous_; }

// Returns the node's record, building it when no built one is kept. The reference points into the
// cache, so a later Take or Seal of the same node empties what it refers to.
const json::Value& RecordCache::Of(const Node& node) {
  size_t hash = decltype(byNode_)::HashOf(&node);
  Entry** kept = byNode_.Find(&node, hash);
  if (kept && (*kept)->built) return (*kept)->record;
  // Building the record may enter the records of other nodes (a filter's
  // sources); only this node's own build decides whether it was partial.
  bool outer = std::exchange(g_builtWithoutSources, false);
  json::Value rec = node.ToMap();
  // Reads this build's flag and restores the outer one in one step. Without that, a partial source
  // would mark the filter that reads it as partial too, or a flag already set outside would be
  // lost.
  bool partial = std::exchange(g_builtWithoutSources, outer);
  if (partial) {
    // Each partial record has its own allocation, so references handed out earlier stay valid as
    // the list grows. The node gets no built entry from it, and a later call builds the record
    // anew, perhaps in full.
    partial_.push_back(std::make_unique<json::Value>(std::move(rec)));
    return *partial_.back();
  }
  // The build may have added entries: look the slot up again. A record
  // that a nested build kept first stays.
  Entry** slot = byNode_.Find(&node, hash);
  if (slot && (*slot)->built) return (*slot)->record;
  // An entry that exists but is not built was emptied by Take or Seal. It is filled again in
  // place, and a text sealed earlier stays with it.
  Entry* entry = slot ? *slot : &records_.emplace_back();
  if (!slot) byNode_.Add(&node, hash, entry);
  entry->record = std::move(rec);
  entry->built = true;
  return entry->record;
}

// Hands the record out by move and marks the entry unbuilt, so a later Of builds it again. Without
// a built entry the record is made for the caller and not kept.
json::Value RecordCache::Take(const Node& node) {
  if (Entry* e = Find(node); e && e->built) {
    e->built = false;
    return std::move(e->record);
  }
  return node.ToMap();
}

RecordCache::Entry* RecordCache::Find(const Node& node) {
  Entry** e = byNode_.Find(&node, decltype(byNode_)::HashOf(&node));
  return e ? *e : nullptr;
}

void RecordCache::Seal(const Node& node, Encode encode) {
  Entry* e = Find(node);
  if (!e || !e->built) return;
  // A text made earlier is kept, so a record that was rebuilt after sealing is released without
  // being encoded again.
  if (e->text.empty()) e->text = encode(e->record);
  json::Release(e->record);
  // Has to go with the release: were it still true, Of would hand out the emptied record.
  e->built = false;
}

// Null until Seal has stored a text. An empty text from the encoder counts as not sealed.
const std::string* RecordCache::Sealed(const Node& node) {
  Entry* e = Find(node);
  return e && !e->text.empty() ? &e->text : nullptr;
}

// Lets readers ignore whether a cache is active: the ref either points at the cached record or
// takes over a newly built one.
RecordRef RecordOf(const Node& node) {
  if (g_currentCache) return RecordRef(&g_currentCache->Of(node));
  return RecordRef(node.ToMap());
}

// For callers that need to own or change the record. The cache gives up its copy, so reading the
// same node again costs a rebuild.
json::Value TakeRecord(const Node& node) {
  if (g_currentCache) return g_currentCache->Take(node);
  return node.ToMap();
}

// Defines one ActionRecord overload for each record type in the list. Plain overloads of Build win
// over the template, so types with derived members get their own builder and the others the
// general one. The specific builders do not test e.ok themselves, so it is tested here before a
// record is returned.
#define DROVAN_DEFINE_ACTION_RECORD(rec, embeds)                                                    \
  std::optional<json::Value> ActionRecord(const BaseNode& node, const rec& options, bool decoded) { \
    Encoding e{decoded};                                                                            \
    std::optional<json::Value> out = Build(node, options, e);                                       \
    if (!e.ok) return std::nullopt;                                                                 \
    return out;                                                                                     \
  }
DROVAN_FRAMEWORK_RECORDS(DROVAN_DEFINE_ACTION_RECORD)
#undef DROVAN_DEFINE_ACTION_RECORD

json::Value BaseNode::ToMap() const {
  // The typed config is asked first; when it gives no record, the options' JSON form is used.
  if (const auto& config = Options.config()) {
    if (auto rec = config->Record(*this, false)) return std::move(*rec);
  }
  return RecordFrom(Options.JSON());
}

json::Value BaseNode::RecordFrom(json::Value options) const {
  // The record starts as the options; what the node type derives from them
  // is read before the keys it replaces are dropped.
  json::Value rec = options.is_object() ? std::move(options) : json::Value::object();
  rec.get_ref<json::Value::object_t&>().reserve(rec.size() + kNodeMembers);
  // Written after the options, so the node's own id, name and type win over options of the same
  // names.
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
    // A columns member that is missing or no array is left as it is.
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
    // Built apart and then assigned, because ConditionsFormat reads the old conditions from `rec`
    // while it makes the new ones. Other options of the filter, such as combineType, stay as they
    // came.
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

// Passes the file's members on unchanged, except sources, which is replaced by the ids of the
// current SourceNodes even when there are none. RawData that is null gives a record with sources
// alone.
json::Value LoadedNode::ToMap() const {
  json::Value rec = json::Value::object();
  if (RawData.is_object()) {
    // A copy made member by member, with room for "sources" when the file
    // has none.
    const auto& raw = RawData.get_ref<const json::Value::object_t&>();
    auto& members = rec.get_ref<json::Value::object_t&>();
    members.reserve(raw.size() + (raw.contains("sources") ? 0 : 1));
    members.insert(raw.begin(), raw.end());
  }
  rec["sources"] = SourceIDs(SourceNodes);
  return rec;
}

// The key "-" marks SourceNodes and Options as left out, as in Go's JSON tags; RecordFrom writes
// the source ids and spreads the options over the record instead.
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

// The keys are empty, which by the rule in EncodeFields stands for the field's own name.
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
