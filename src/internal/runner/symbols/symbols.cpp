#include "internal/runner/symbols/symbols.h"

#include <functional>
#include <optional>

#include "golang/stack.h"
#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/files.h"
#include "internal/runner/framework/node.h"
#include "internal/runner/framework/records.h"
#include "internal/runner/symbols/bridge.h"

namespace drovan::runner::symbols {

namespace gi = gointerp;
namespace fw = framework;

// Every function of the package: F(name, Go parameters, Go results). The
// C++ function of the same name in the framework does the work; its C++
// parameter types drive the conversion of the arguments.
#define DROVAN_FRAMEWORK_FUNCTIONS(F)                                                                         \
  F(NewInputDataset, "id, name string, config InputDatasetConfig", "Node")                                    \
  F(NewOutputDataset, "id, name string, source Node, config OutputDatasetConfig", "Node")                     \
  F(NewSqlScript, "id, name string, sources []Node, config SqlScriptConfig", "Node")                          \
  F(NewCalculator, "id, name string, source Node, config CalculatorConfig", "Node")                           \
  F(NewSelectColumns, "id, name string, source Node, config SelectColumnsConfig", "Node")                     \
  F(NewRemoveDuplicates, "id, name string, source Node, config RemoveDuplicatesConfig", "Node")               \
  F(NewJoinData, "id, name string, left, right Node, config JoinDataConfig", "Node")                          \
  F(NewGroupBy, "id, name string, source Node, config GroupByConfig", "Node")                                 \
  F(NewFilterRows, "id, name string, source Node, config FilterRowsConfig", "Node")                           \
  F(NewAppendRows, "id, name string, sources []Node, config AppendRowsConfig", "Node")                        \
  F(BasicInputDataset, "id, name, inputDsId string, fields []Field, position Position", "Node")               \
  F(BasicOutputDataset, "id, name string, source Node, outputDsName string, position Position", "Node")       \
  F(BasicOutputDatasetInDir,                                                                                  \
    "id, name string, source Node, outputDsName, parentDirId string, position Position", "Node")              \
  F(BasicSqlScript, "id, name string, sources []Node, sql string, position Position", "Node")                 \
  F(BasicCalculator, "id, name string, source Node, formulas []Formula, position Position", "Node")           \
  F(BasicSelectColumns, "id, name string, source Node, columns []ColumnSetting, position Position", "Node")   \
  F(BasicRemoveDuplicates, "id, name string, source Node, columnNames []string, position Position", "Node")   \
  F(BasicJoinData,                                                                                            \
    "id, name string, left, right Node, joinType JoinType, joinColumns []JoinColumnPair, "                    \
    "outputColumns []JoinOutputColumn, position Position",                                                    \
    "Node")                                                                                                   \
  F(BasicGroupBy,                                                                                             \
    "id, name string, source Node, groupByColumns []GroupByColumn, aggregationColumns []AggregationColumn, "  \
    "position Position",                                                                                      \
    "Node")                                                                                                   \
  F(BasicFilterRows,                                                                                          \
    "id, name string, source Node, combineType CombineType, conditions []FilterCondition, position Position", \
    "Node")                                                                                                   \
  F(BasicAppendRows,                                                                                          \
    "id, name string, sources []Node, unionType UnionType, schemaSource string, position Position", "Node")   \
  F(BasicInputDatasource, "id, name string, config InputDatasourceConfig", "Node")                            \
  F(BasicOutputDatasource, "id, name string, source Node, config OutputDatasourceConfig", "Node")             \
  F(BasicIncrementOutputDataset, "id, name string, source Node, config IncrementOutputDatasetConfig", "Node") \
  F(BasicTrimColumns, "id, name string, source Node, columnNames []string, position Position", "Node")        \
  F(BasicValueMapper,                                                                                         \
    "id, name string, source Node, column, targetField string, mappings []interface{}, "                      \
    "defaultValue interface{}, position Position",                                                            \
    "Node")                                                                                                   \
  F(BasicSingleValueMapper, "id, name string, source Node, mappings []ColumnValueMapping, position Position", \
    "Node")                                                                                                   \
  F(BasicCombineColumns,                                                                                      \
    "id, name string, source Node, targetFieldName string, fields []string, separator string, "               \
    "removeSelectedFields bool, position Position",                                                           \
    "Node")                                                                                                   \
  F(BasicColumnSetting, "name string", "ColumnSetting")                                                       \
  F(BasicField, "name string, fieldType FieldType", "Field")                                                  \
  F(BasicFieldWithAlias, "name string, fieldType FieldType, alias string", "Field")                           \
  F(BasicJoinColumnPair, "leftColumn, rightColumn string", "JoinColumnPair")                                  \
  F(BasicJoinOutputFromLeft, "columnName string", "JoinOutputColumn")                                         \
  F(BasicJoinOutputFromRight, "columnName string", "JoinOutputColumn")                                        \
  F(BasicJoinOutputFromLeftWithAlias, "columnName, alias string", "JoinOutputColumn")                         \
  F(BasicJoinOutputFromRightWithAlias, "columnName, alias string", "JoinOutputColumn")                        \
  F(BasicGroupByColumn, "name string, fieldType FieldType", "GroupByColumn")                                  \
  F(BasicGroupByColumnWithAlias, "name string, fieldType FieldType, newName string", "GroupByColumn")         \
  F(BasicAggregationColumn, "name string, fieldType FieldType, aggregationType AggregationType",              \
    "AggregationColumn")                                                                                      \
  F(BasicAggregationColumnWithAlias,                                                                          \
    "name string, fieldType FieldType, aggregationType AggregationType, newName string", "AggregationColumn") \
  F(BasicFilterCondition, "columnName string, operator FilterOperator, filterValues []FilterValue",           \
    "FilterCondition")                                                                                        \
  F(BasicFilterValue, "value string", "FilterValue")                                                          \
  F(BasicFilterColumnValue, "columnName string", "FilterValue")                                               \
  F(ReadSQLFile, "path string", "string")                                                                     \
  F(LoadNodeFromFile, "path string, sources ...Node", "Node")                                                 \
  F(StringPtr, "s string", "*string")                                                                         \
  F(Bool, "b bool", "*bool")                                                                                  \
  F(Enums, "", "map[EnumKind]EnumSpec")                                                                       \
  F(EnumConstName, "kind EnumKind, value string", "(string, bool)")                                           \
  F(ValidServerJoinTypes, "", "[]string")                                                                     \
  F(ValidServerAggregationTypes, "", "[]string")                                                              \
  F(AggregationTypeFromServer, "server string", "AggregationType")

// The node interface and its host implementations; the adapter record.
#define DROVAN_NODE_METHODS(M)       \
  M(ID, "string")                    \
  M(Name, "string")                  \
  M(Sources, "[]Node")               \
  M(ToMap, "map[string]interface{}") \
  M(Type, "string")

namespace {

constexpr const char* kHostNodeTypes[] = {"BaseNode", "LoadedNode"};
constexpr const char* kAdapterName = "_Node";

std::string BuildDeclarations() {
  std::string out;
  for (const fw::EnumKindInfo& k : fw::EnumKinds()) out += "type " + std::string(k.kind) + " string\n";
  out += "type EnumKind string\n\nconst (\n";
  for (const fw::EnumConstant& c : fw::EnumConstants())
    out += "\t" + std::string(c.name) + " " + std::string(c.goType) + " = \"" + std::string(c.value) + "\"\n";
  out += ")\n\n";
  out += "func (t JoinType) ServerValue() JoinType\n";
  out += "func (t AggregationType) ServerValue() AggregationType\n\nvar (\n";
  for (const fw::EnumKindInfo& k : fw::EnumKinds())
    out += "\t" + std::string(k.listVar) + " []" + std::string(k.kind) + "\n";
  out += ")\n\n" + fw::GoTypeDeclarations() + "\ntype Node interface {\n";
#define DROVAN_IFACE_METHOD(m, result) out += "\t" #m "() " result "\n";
  DROVAN_NODE_METHODS(DROVAN_IFACE_METHOD)
#undef DROVAN_IFACE_METHOD
  out += "}\n";
  // The two node types are ordinary structs: a script reads and writes
  // their fields, and the struct it holds is the node. ToMap is the host's.
  for (const fw::RecordDescriptor* d : {&fw::BaseNodeDescriptor(), &fw::LoadedNodeDescriptor()}) {
    std::string t(d->name);
    out += "\n" + fw::GoTypeDeclaration(*d) + "\n";
    out += "func (n *" + t + ") ID() string { return n.NodeID }\n";
    out += "func (n *" + t + ") Name() string { return n.NodeName }\n";
    out += "func (n *" + t + ") Sources() []Node { return n.SourceNodes }\n";
    out += "func (n *" + t + ") ToMap() map[string]interface{}\n";
    out += "func (n *" + t + ") Type() string { return n.NodeType }\n";
  }
  out += "\ntype " + std::string(kAdapterName) + " struct {\n\tIValue interface{}\n";
#define DROVAN_ADAPTER_FIELD(m, result) out += "\tW" #m " func() " result "\n";
  DROVAN_NODE_METHODS(DROVAN_ADAPTER_FIELD)
#undef DROVAN_ADAPTER_FIELD
  out += "}\n\n";
#define DROVAN_FUNC_DECL(name, params, results) out += "func " #name "(" params ") " results "\n";
  DROVAN_FRAMEWORK_FUNCTIONS(DROVAN_FUNC_DECL)
#undef DROVAN_FUNC_DECL
  return out;
}

}  // namespace

const std::string& PackageKey() {
  static const std::string* key = new std::string(std::string(kImportPath) + "/" + std::string(kPackageName));
  return *key;
}

const std::string& GoDeclarations() {
  static const std::string* text = new std::string(BuildDeclarations());
  return *text;
}

const std::map<std::string, PackageSymbols, std::less<>>& Symbols() {
  static const auto* table = [] {
    PackageSymbols names;
#define DROVAN_FUNC_NAME(name, params, results) names[#name] = SymbolKind::Function;
    DROVAN_FRAMEWORK_FUNCTIONS(DROVAN_FUNC_NAME)
#undef DROVAN_FUNC_NAME
    for (const fw::EnumConstant& c : fw::EnumConstants()) names[std::string(c.name)] = SymbolKind::Constant;
    for (const fw::EnumKindInfo& k : fw::EnumKinds()) {
      names[std::string(k.listVar)] = SymbolKind::Variable;
      names[std::string(k.kind)] = SymbolKind::Type;
    }
    names["EnumKind"] = SymbolKind::Type;
    for (const fw::RecordDescriptor& r : fw::AllRecords()) names[std::string(r.name)] = SymbolKind::Type;
    names["Node"] = SymbolKind::Type;
    for (const char* t : kHostNodeTypes) names[t] = SymbolKind::Type;
    names[kAdapterName] = SymbolKind::Type;
    return new std::map<std::string, PackageSymbols, std::less<>>{{PackageKey(), std::move(names)}};
  }();
  return *table;
}

// ---------------------------------------------------------------------------
// Run state: the interpreter of the current session and the first failure
// of a script node's methods.

struct Session::State {
  gi::Interpreter* in = nullptr;
  Error failure;
  int failures = 0;
  // The first action record without a JSON form; reported when the flow
  // document is written, not as a failure of the script.
  Error recordFailure;
  // map[string]interface{} and []interface{} of this interpreter, resolved
  // on first use.
  const gi::Type* anyMap = nullptr;
  const gi::Type* anySlice = nullptr;
  // BaseNode and LoadedNode ([loaded]) and pointers to them ([loaded][1]).
  const gi::Type* nodeTypes[2][2] = {};
  // Set once DefineETL has returned: the nodes the script built are what
  // the run collects, so their ids, names, types and sources are read
  // once and kept (see NodeView).
  bool nodesFinal = false;
  void Fail(const Error& e) {
    if (!failure) failure = e;
    ++failures;
  }
};

namespace {

thread_local std::shared_ptr<Session::State> current;

// BaseNode or LoadedNode, or a pointer to one, in the context's
// interpreter; resolved once per session.
const gi::Type* NodeType(gi::HostContext& ctx, bool loaded, bool pointer) {
  static constexpr std::string_view kSpelled[2][2] = {{"BaseNode", "*BaseNode"}, {"LoadedNode", "*LoadedNode"}};
  bool cached = current && current->in == ctx.interpreter();
  if (cached && current->nodeTypes[loaded][pointer]) return current->nodeTypes[loaded][pointer];
  const gi::Type* t = ctx.TypeOf(kSpelled[loaded][pointer]);
  if (cached) current->nodeTypes[loaded][pointer] = t;
  return t;
}

// The cells behind the value-list variables, in the order of EnumKinds().
std::vector<gi::Ref<gi::ArrObj>>& ListCells() {
  static auto* cells = [] {
    auto* v = new std::vector<gi::Ref<gi::ArrObj>>;
    for (size_t i = 0; i < fw::EnumKinds().size(); ++i) v->push_back(gi::NewCell());
    return v;
  }();
  return *cells;
}

void PullValueLists() {
  const auto& kinds = fw::EnumKinds();
  auto& cells = ListCells();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const gi::Value& list = cells[i]->v[0];
    std::vector<std::string>& dst = kinds[i].values();
    int64_t n = gi::SliceLen(list);
    // Most calls find the lists unchanged; compare before copying.
    bool same = static_cast<int64_t>(dst.size()) == n;
    for (int64_t j = 0; same && j < n; ++j) same = dst[static_cast<size_t>(j)] == gi::Str(gi::Slc(list)->Elem(j));
    if (same) continue;
    dst.clear();
    for (int64_t j = 0; j < n; ++j) dst.emplace_back(gi::Str(gi::Slc(list)->Elem(j)));
  }
}

}  // namespace

void ResetValueLists() {
  const auto& kinds = fw::EnumKinds();
  auto& cells = ListCells();
  for (size_t i = 0; i < kinds.size(); ++i) {
    std::vector<std::string>& dst = kinds[i].values();
    dst.clear();
    std::vector<gi::Value> elems;
    for (const fw::EnumConstant& c : fw::EnumConstants()) {
      if (c.goType != kinds[i].kind) continue;
      dst.emplace_back(c.value);
      elems.push_back(gi::MakeString(std::string(c.value)));
    }
    cells[i]->v[0] = gi::MakeSlice(std::move(elems));
  }
}

namespace bridge {

int BeforeCall(bool readsValueLists) {
  if (readsValueLists) PullValueLists();
  return current ? current->failures : 0;
}

Error AfterCall(int before) {
  if (current && current->failures != before) return current->failure;
  return {};
}

}  // namespace bridge

namespace {

// The adapter for a value of a script-declared type used as a Node: the
// C++ form of the record _Node. Each operation calls its callable and
// returns the result unchanged; the callables run the script's method and
// convert its result, and on a failure record it with the session and
// give the empty value.
class ScriptNode final : public fw::Node {
 public:
  explicit ScriptNode(gi::ScriptObject value) : IValue(std::move(value)) {}
  gi::ScriptObject IValue;
  std::function<std::string()> WID, WName, WType;
  std::function<std::vector<fw::NodePtr>()> WSources;
  std::function<json::Value()> WToMap;

  std::string ID() const override { return WID(); }
  std::string Name() const override { return WName(); }
  std::vector<fw::NodePtr> Sources() const override { return WSources(); }
  json::Value ToMap() const override { return WToMap(); }
  std::string Type() const override { return WType(); }
};

// A node that the script holds as a *BaseNode or *LoadedNode. The
// script's struct is the node: every operation reads its fields as they
// are now, so what the script writes through the pointer, before or after
// the node became another node's source, is what the runner collects.
class NodeView final : public fw::Node {
 public:
  NodeView(std::shared_ptr<Session::State> st, gi::Value ptr, bool loaded)
      : st_(std::move(st)), ptr_(std::move(ptr)), loaded_(loaded) {}

  std::string ID() const override { return Kept() ? kept_.NodeID : Text(0); }
  std::string Name() const override { return Kept() ? kept_.NodeName : Text(1); }
  std::vector<fw::NodePtr> Sources() const override {
    if (Kept()) return kept_.SourceNodes;
    if (!Alive()) return {};
    return ReadSources();
  }
  json::Value ToMap() const override {
    if (!Alive()) return json::Value::object();
    // A final node whose options are still its constructor's record
    // builds its record from the kept fields and that record, with no
    // snapshot of the node in between.
    if (!loaded_ && Kept()) {
      const gi::ArrObj* f = Fields(ptr_);
      if (auto config = f->v.size() == 5 ? bridge::UnfilledConfig(f->v[4]) : nullptr)
        if (auto rec = config->Record(kept_, true)) return std::move(*rec);
    }
    gi::HostContext ctx(st_->in, &PackageKey());
    // Once final, the kept fields serve the snapshot as well.
    const NodeView* kept = Kept() ? this : nullptr;
    auto n = Snapshot(ctx, ptr_, loaded_, true, kept);
    if (!n.ok()) {
      st_->Fail(Error::Wrap("ToMap", n.error()));
      return json::Value::object();
    }
    // The snapshot is this call's own: its options move into the record.
    if (auto* base = dynamic_cast<fw::BaseNode*>(n->get())) {
      // Options still held as the constructor's record give the record
      // straight from it, numbers as the script's map would hand them back.
      if (const auto& config = base->Options.config()) {
        if (auto rec = config->Record(*base, true)) return std::move(*rec);
        n = Snapshot(ctx, ptr_, loaded_, false, kept);
        if (!n.ok()) {
          st_->Fail(Error::Wrap("ToMap", n.error()));
          return json::Value::object();
        }
        base = static_cast<fw::BaseNode*>(n->get());
      }
      return base->RecordFrom(std::move(base->Options).JSON());
    }
    return (*n)->ToMap();
  }
  std::string Type() const override { return Kept() ? kept_.NodeType : Text(2); }

  fw::NodePtr Current() const {
    if (!Alive()) return nullptr;
    gi::HostContext ctx(st_->in, &PackageKey());
    auto n = Snapshot(ctx, ptr_, loaded_);
    return n.ok() ? *n : nullptr;
  }

  // The framework node with the fields of the struct that `ptr` (a
  // non-nil *BaseNode or *LoadedNode) points to. With `keepConfig`, options
  // that are still a constructor's record stay that record (whose JSON form
  // is not the one the script's map would give). The id, name, type and
  // sources come from `kept` when it is given (a final node's own view).
  static Result<fw::NodePtr> Snapshot(gi::HostContext& ctx, const gi::Value& ptr, bool loaded,
                                      bool keepConfig = false, const NodeView* kept = nullptr) {
    const gi::ArrObj* f = Fields(ptr);
    const gi::Type* st = NodeType(ctx, loaded, false);
    if (!f || f->v.size() != 5 || !st) return Error::New("not a framework node");
    std::shared_ptr<const fw::NodeConfig> config = !loaded && keepConfig ? bridge::UnfilledConfig(f->v[4]) : nullptr;
    json::Value object = nullptr;
    if (config) {
      // The record stays the options.
    } else if (auto unfilled = bridge::UnfilledJSONObject(f->v[4])) {
      // The map is still the host's object, untouched: what converting it
      // would give is that object with every number a float64.
      object = std::move(*unfilled);
      // Every number a float64, as a JSON value that went into an
      // interface{} and back is; a value nested deeper than the
      // interpreter's encoder takes fails, as that round trip would.
      if (Error e = json::AsFloat64Numbers(object, json::kMaxDepth)) return e;
    } else if (f->v[4].obj) {
      auto j = ctx.ToJSON(f->v[4], gi::Under(st)->fields[4].type);
      if (!j.ok()) return j.error();
      object = std::move(j).value();
    }
    auto text = [&](size_t i) {
      if (kept) return i == 0 ? kept->kept_.NodeID : i == 1 ? kept->kept_.NodeName
                                                            : kept->kept_.NodeType;
      return std::string(gi::Str(f->v[i]));
    };
    auto sources = kept ? kept->kept_.SourceNodes : bridge::From<std::vector<fw::NodePtr>>(ctx, f->v[3]);
    if (loaded) {
      auto n = std::make_shared<fw::LoadedNode>();
      n->NodeID = text(0);
      n->NodeName = text(1);
      n->NodeType = text(2);
      n->SourceNodes = std::move(sources);
      n->RawData = std::move(object);
      return fw::NodePtr(n);
    }
    auto n = std::make_shared<fw::BaseNode>();
    n->NodeID = text(0);
    n->NodeName = text(1);
    n->NodeType = text(2);
    n->SourceNodes = std::move(sources);
    if (config) n->Options = fw::NodeOptions(std::move(config));
    else if (object.is_object()) n->Options = std::move(object);
    return fw::NodePtr(n);
  }

 private:
  static const gi::ArrObj* Fields(const gi::Value& ptr) {
    if (!ptr.obj) return nullptr;
    return gi::Arr(gi::Arr(ptr)->v[static_cast<size_t>(ptr.i)]);
  }
  bool Alive() const {
    if (st_->in) return true;
    st_->Fail(Error::New("the script run has ended"));
    return false;
  }
  std::string Text(size_t i) const {
    if (!Alive()) return {};
    return std::string(gi::Str(Fields(ptr_)->v[i]));
  }
  std::vector<fw::NodePtr> ReadSources() const {
    gi::HostContext ctx(st_->in, &PackageKey());
    return bridge::From<std::vector<fw::NodePtr>>(ctx, Fields(ptr_)->v[3]);
  }
  // Once the nodes are final, whether the fields are kept, read on the
  // first call. The checks and the document read a node's fields many
  // times; reading them from the script's objects each time chases
  // several pointers through a heap much larger than the cache.
  bool Kept() const {
    if (isKept_) return true;
    if (!st_->nodesFinal || !st_->in) return false;
    const gi::ArrObj* f = Fields(ptr_);
    kept_.NodeID = gi::Str(f->v[0]);
    kept_.NodeName = gi::Str(f->v[1]);
    kept_.NodeType = gi::Str(f->v[2]);
    kept_.SourceNodes = ReadSources();
    isKept_ = true;
    return true;
  }

  std::shared_ptr<Session::State> st_;
  gi::Value ptr_;
  bool loaded_;
  mutable bool isKept_ = false;
  // The id, name, type and sources once kept (its options stay unset).
  mutable fw::BaseNode kept_;
};

// Calls `method` of the script value; nullptr after a failure (recorded).
std::optional<gi::Value> CallScript(const std::shared_ptr<Session::State>& st, const gi::ScriptObject& obj,
                                    std::string_view method) {
  if (!st->in) {
    st->Fail(Error::New("the script run has ended"));
    return std::nullopt;
  }
  auto r = obj.Call(method);
  PullValueLists();
  if (!r.ok()) {
    st->Fail(r.error());
    return std::nullopt;
  }
  if (r->size() != 1) {
    st->Fail(Error::New(std::string(method) + " returned no value"));
    return std::nullopt;
  }
  return (*r)[0];
}

std::shared_ptr<void> MakeScriptNode(const gi::ScriptObject& obj) {
  if (!current || !current->in) return nullptr;
  // The adapter shares the session's state; once the session has ended
  // its calls fail instead of reaching a finished interpreter.
  std::shared_ptr<Session::State> st = current;
  gi::HostContext ctx(st->in, &PackageKey());
  const gi::Type* t = obj.type();
  for (bool loaded : {false, true}) {
    if (!t || gi::UKind(t) != gi::Kind::Pointer || gi::Under(t)->elem != NodeType(ctx, loaded, false))
      continue;
    // A nil pointer has no node behind it.
    if (!obj.value().obj) return nullptr;
    auto view = std::make_shared<NodeView>(st, obj.value(), loaded);
    return std::static_pointer_cast<void>(std::static_pointer_cast<fw::Node>(view));
  }
  auto node = std::make_shared<ScriptNode>(obj);
  const gi::ScriptObject& o = node->IValue;
  auto text = [st, &o](const char* method) {
    return [st, &o, method]() -> std::string {
      auto v = CallScript(st, o, method);
      return v ? std::string(gi::Str(*v)) : std::string();
    };
  };
  node->WID = text("ID");
  node->WName = text("Name");
  node->WType = text("Type");
  node->WSources = [st, &o]() -> std::vector<fw::NodePtr> {
    auto v = CallScript(st, o, "Sources");
    if (!v) return {};
    gi::HostContext ctx(st->in, &PackageKey());
    return bridge::From<std::vector<fw::NodePtr>>(ctx, *v);
  };
  // The action record is taken once and kept, so every later reader sees
  // the same record.
  auto cached = std::make_shared<std::optional<json::Value>>();
  node->WToMap = [st, &o, cached]() -> json::Value {
    if (*cached) return **cached;
    json::Value rec = json::Value::object();
    if (auto v = CallScript(st, o, "ToMap")) {
      gi::Selection s = gi::LookupFieldOrMethod(o.type(), "ToMap");
      const gi::Type* result = s.type && gi::UKind(s.type) == gi::Kind::Func && s.type->results.size() == 1
                                   ? s.type->results[0]
                                   : nullptr;
      auto j = result ? st->in->ToJSON(*v, result) : Result<json::Value>(Error::New("no result type"));
      if (j.ok()) {
        rec = std::move(j).value();
      } else {
        if (!st->recordFailure) st->recordFailure = j.error();
      }
    }
    *cached = std::move(rec);
    return **cached;
  };
  return std::static_pointer_cast<void>(std::static_pointer_cast<fw::Node>(node));
}

// ToMap of *BaseNode and *LoadedNode: the action record of the node as
// it stands.
gi::HostCallable NodeToMap(bool loaded) {
  return [loaded](gi::HostContext& ctx, std::vector<gi::Value>& args) -> Result<std::vector<gi::Value>> {
    const gi::Value& p = args.at(0);
    if (!p.obj) return Error::New("runtime error: invalid memory address or nil pointer dereference");
    auto node = NodeView::Snapshot(ctx, p, loaded);
    if (!node.ok()) return node.error();
    int before = bridge::BeforeCall();
    json::Value rec = (*node)->ToMap();
    if (Error e = bridge::AfterCall(before)) return e;
    return std::vector<gi::Value>{bridge::JSONValue(ctx, std::move(rec), false)};
  };
}

gi::HostCallable ServerValue(std::string (*fn)(std::string_view)) {
  return [fn](gi::HostContext&, std::vector<gi::Value>& args) -> Result<std::vector<gi::Value>> {
    return std::vector<gi::Value>{gi::MakeString(fn(gi::Str(args.at(0))))};
  };
}

// Whether the framework function of that name reads the value lists (the
// others only build nodes and records, or read files).
bool ReadsValueLists(std::string_view name) {
  for (std::string_view reader :
       {"Enums", "EnumConstName", "ValidServerJoinTypes", "ValidServerAggregationTypes", "AggregationTypeFromServer"})
    if (name == reader) return true;
  return false;
}

std::shared_ptr<const gi::HostPackage> BuildPackage() {
  auto pkg = std::make_shared<gi::HostPackage>(std::string(kImportPath), std::string(kPackageName));
  pkg->Declare(GoDeclarations());
  pkg->Bind("BaseNode.ToMap", NodeToMap(false));
  pkg->Bind("LoadedNode.ToMap", NodeToMap(true));
  pkg->Bind("JoinType.ServerValue", ServerValue(&fw::JoinTypeServerValue));
  pkg->Bind("AggregationType.ServerValue", ServerValue(&fw::AggregationTypeServerValue));
  const auto& kinds = fw::EnumKinds();
  for (size_t i = 0; i < kinds.size(); ++i) pkg->BindVar(std::string(kinds[i].listVar), ListCells()[i]);
#define DROVAN_BIND_FUNC(name, params, results) pkg->Bind(#name, bridge::Bind(&fw::name, ReadsValueLists(#name)));
  DROVAN_FRAMEWORK_FUNCTIONS(DROVAN_BIND_FUNC)
#undef DROVAN_BIND_FUNC
  pkg->Adapter("Node", MakeScriptNode);
  return pkg;
}

}  // namespace

fw::NodePtr Snapshot(const fw::NodePtr& node) {
  auto* view = dynamic_cast<const NodeView*>(node.get());
  return view ? view->Current() : nullptr;
}

std::shared_ptr<const gi::HostPackage> FrameworkPackage() {
  static const auto* pkg = new std::shared_ptr<const gi::HostPackage>(BuildPackage());
  return *pkg;
}

// ---------------------------------------------------------------------------
// Conversions that need the interpreter.

namespace bridge {

fw::NodePtr NodeFrom(gi::HostContext& ctx, const gi::Value& v) {
  return std::static_pointer_cast<fw::Node>(ctx.ToHost(v, "Node"));
}

gi::Value NodeValue(gi::HostContext& ctx, const fw::NodePtr& n) {
  if (!n) return gi::Value();
  // A node that came from the script is the script's own value again.
  gi::Value v = ctx.FromHost(std::static_pointer_cast<void>(n));
  if (v.type) return v;
  // A node the framework made becomes a new *BaseNode or *LoadedNode.
  auto* base = dynamic_cast<fw::BaseNode*>(n.get());
  auto* loaded = base ? nullptr : dynamic_cast<fw::LoadedNode*>(n.get());
  if (!base && !loaded) return gi::Value();
  const std::vector<fw::NodePtr>& sources = base ? base->SourceNodes : loaded->SourceNodes;
  // A node that nothing else holds (a constructor's new node) gives its
  // texts and object up instead of having them copied.
  bool sole = n.use_count() == 1;
  auto text = [sole](std::string& s) { return ArgumentTexts::Of(sole ? std::move(s) : s); };
  auto* fields = new gi::ArrObj(5);
  gi::Value record = gi::Value::Obj(gi::Ref<gi::Object>(fields));
  fields->v[0] = text(base ? base->NodeID : loaded->NodeID);
  fields->v[1] = text(base ? base->NodeName : loaded->NodeName);
  fields->v[2] = text(base ? base->NodeType : loaded->NodeType);
  if (!sources.empty()) fields->v[3] = To(ctx, sources);
  // Options kept as a configuration record stay one: the map is made from
  // the record when the script first uses it.
  if (base && base->Options.config())
    fields->v[4] = ConfigValue(ctx, base->Options.config());
  else if (base)
    fields->v[4] = JSONValue(ctx, sole ? std::move(base->Options).JSON() : base->Options.JSON(), false);
  else
    fields->v[4] = sole ? JSONValue(ctx, std::move(loaded->RawData), false) : JSONValue(ctx, loaded->RawData, false);
  gi::Value p = gi::Value::Obj(gi::Ref<gi::Object>(gi::NewCell(std::move(record)).get()), 0);
  p.type = NodeType(ctx, !base, true);
  return p;
}

namespace {

// The type `spelled` of the context's interpreter, resolved once per
// session (a value built from a node's options holds one per object and
// array).
const gi::Type* GenericType(gi::HostContext& ctx, std::string_view spelled, const gi::Type* Session::State::*slot) {
  bool cached = current && current->in == ctx.interpreter();
  if (cached && current.get()->*slot) return current.get()->*slot;
  auto t = ctx.interpreter()->ParseType(spelled, kPackageName);
  if (!t.ok()) return nullptr;
  if (cached) current.get()->*slot = *t;
  return *t;
}

}  // namespace

namespace {

// The interface types of generic JSON values in one interpreter.
struct GenericTypes {
  const gi::Type* anyMap = nullptr;    // map[string]interface{}
  const gi::Type* anySlice = nullptr;  // []interface{}
};

gi::Value SharedJSONValue(const GenericTypes& types, std::shared_ptr<const json::Value> j, bool as_interface);

// The entries of a map made from a JSON object, or from a configuration
// record as its JSON form, made when the script first uses the map. The
// object is shared with the host value it came from and stays unchanged;
// the maps inside it are filled the same way.
class JSONObjectFiller final : public gi::MapFiller {
 public:
  JSONObjectFiller(std::shared_ptr<const json::Value> object, const GenericTypes& types)
      : object_(std::move(object)), types_(types) {}
  JSONObjectFiller(std::shared_ptr<const fw::NodeConfig> config, const GenericTypes& types)
      : config_(std::move(config)), types_(types) {}
  void Fill(gi::MapObj& m) override {
    if (config_) object_ = std::make_shared<const json::Value>(config_->ToJSON());
    for (auto it = object_->begin(); it != object_->end(); ++it)
      m.Insert(gi::MakeString(it.key()), gi::Value()) =
          SharedJSONValue(types_, std::shared_ptr<const json::Value>(object_, &*it), true);
  }
  // The object the map stands for, made afresh.
  json::Value Object() const { return config_ ? config_->ToJSON() : *object_; }
  const std::shared_ptr<const fw::NodeConfig>& config() const { return config_; }

 private:
  std::shared_ptr<const json::Value> object_;
  std::shared_ptr<const fw::NodeConfig> config_;
  GenericTypes types_;
};

gi::Value SharedJSONValue(const GenericTypes& types, std::shared_ptr<const json::Value> j, bool as_interface) {
  // One native frame per level of arrays: with too little stack left the
  // script gets a run-time error instead.
  if (golang::StackShort(size_t{256} << 10)) gi::RuntimePanic("JSON value nested too deeply for the stack left");
  gi::Value out;
  const gi::Type* t = nullptr;
  if (j->is_object()) {
    t = types.anyMap;
    if (!t) return gi::Value();
    auto* m = new gi::MapObj(gi::Basic(gi::Kind::String));
    out = gi::Value::Obj(gi::Ref<gi::Object>(m));
    if (!j->empty()) m->filler = std::make_unique<JSONObjectFiller>(std::move(j), types);
  } else if (j->is_array()) {
    t = types.anySlice;
    if (!t) return gi::Value();
    std::vector<gi::Value> elems;
    elems.reserve(j->size());
    for (const json::Value& e : *j) elems.push_back(SharedJSONValue(types, std::shared_ptr<const json::Value>(j, &e), true));
    out = gi::MakeSlice(std::move(elems));
  } else if (j->is_string()) {
    t = gi::Basic(gi::Kind::String);
    out = gi::MakeString(j->get<std::string>());
  } else if (j->is_boolean()) {
    t = gi::Basic(gi::Kind::Bool);
    out = gi::Value::Bool(j->get<bool>());
  } else if (j->is_number()) {
    // Go's decoder gives float64 for every number.
    t = gi::Basic(gi::Kind::Float64);
    out = gi::Value::Float(j->get<double>());
  } else {
    return gi::Value();
  }
  if (as_interface) out.type = t;
  return out;
}

GenericTypes TypesOf(gi::HostContext& ctx) {
  return {GenericType(ctx, "map[string]interface{}", &Session::State::anyMap),
          GenericType(ctx, "[]interface{}", &Session::State::anySlice)};
}

}  // namespace

gi::Value JSONValue(gi::HostContext& ctx, const json::Value& j, bool as_interface) {
  return SharedJSONValue(TypesOf(ctx), std::make_shared<const json::Value>(j), as_interface);
}

gi::Value JSONValue(gi::HostContext& ctx, json::Value&& j, bool as_interface) {
  return SharedJSONValue(TypesOf(ctx), std::make_shared<const json::Value>(std::move(j)), as_interface);
}

gi::Value ConfigValue(gi::HostContext& ctx, std::shared_ptr<const fw::NodeConfig> config) {
  GenericTypes types = TypesOf(ctx);
  if (!types.anyMap) return gi::Value();
  auto* m = new gi::MapObj(gi::Basic(gi::Kind::String));
  gi::Value out = gi::Value::Obj(gi::Ref<gi::Object>(m));
  m->filler = std::make_unique<JSONObjectFiller>(std::move(config), types);
  return out;
}

std::optional<json::Value> UnfilledJSONObject(const gi::Value& map) {
  if (!map.obj) return std::nullopt;
  auto* filler = dynamic_cast<const JSONObjectFiller*>(static_cast<gi::MapObj*>(map.obj.get())->filler.get());
  if (!filler) return std::nullopt;
  return filler->Object();
}

std::shared_ptr<const fw::NodeConfig> UnfilledConfig(const gi::Value& map) {
  if (!map.obj) return nullptr;
  auto* filler = dynamic_cast<const JSONObjectFiller*>(static_cast<gi::MapObj*>(map.obj.get())->filler.get());
  return filler ? filler->config() : nullptr;
}

}  // namespace bridge

// ---------------------------------------------------------------------------

Session::Session(gi::Interpreter& in) : state_(std::make_shared<State>()), previous_(current) {
  state_->in = &in;
  ResetValueLists();
  current = state_;
  for (const auto& [key, names] : Symbols()) {
    (void)names;
    if (key == PackageKey()) registration_ = in.Use(FrameworkPackage());
  }
}

Session::~Session() {
  state_->in = nullptr;
  current = previous_;
}

Error Session::ScriptFailure() const { return state_->failure; }
Error Session::RecordFailure() const { return state_->recordFailure; }

void Session::SyncValueLists() const { PullValueLists(); }

void Session::NodesFinal() { state_->nodesFinal = true; }

}  // namespace drovan::runner::symbols
