/*
 * Reads a flow record in two ways: it lists the dataset binding of each output node, and it
 * derives the fields a node puts out. The derivation starts at the requested node and recurses
 * through "sources" to nodes that declare their own fields, and a field passed downstream takes a
 * signature of its origin along. Renaming a column in a selection keeps that signature, while a
 * different calculator expression, aggregation type or input dataset alters it. Results are
 * memoised per node, so one resolver serves one fixed record.
 */
#include "internal/commands/saveimpact/bindings.h"

#include "base/text/strings.h"
#include "internal/commands/support/replies.h"

namespace drovan::commands {

namespace {

// Allocated once and never freed, so references to it stay valid until the process ends, even
// while other statics are being destroyed.
const json::Value& emptyObject() {
  static const json::Value* v = new json::Value(json::Value::object());
  return *v;
}

// A missing or non-object "dataSource" reads as an empty object, which spares callers a test.
// Otherwise the result refers into `action`, which must outlive it.
const json::Value& dataSourceOf(const json::Value& action) {
  auto it = action.find("dataSource");
  return it != action.end() && it->is_object() ? *it : emptyObject();
}

std::string inputDataset(const json::Value& node) {
  std::string ds = json::FirstTextOf(node, {"inputDsId", "dsId", "dataSourceDsId"}, json::Trim::kKeep);
  return ds.empty() ? json::FirstTextOf(node, {"id"}, json::Trim::kKeep) : ds;
}

// The signature names the dataset, not the node, so two input nodes on the same dataset agree:
// field "city" of dataset "d1" gives "INPUT_DATASET:d1:city" for both.
flowField inputField(const std::string& name, const std::string& type, const std::string& dataset) {
  return {name, type, "INPUT_DATASET:" + dataset + ":" + name, "输入数据集 " + dataset + "." + name};
}

// A field that a node of the given type puts out under its own name.
flowField declaredField(const std::string& name, const std::string& type, const std::string& nodeType,
                        const std::string& nodeID) {
  return {name, type, nodeType + ":" + nodeID + ":" + name, nodeType + " " + nodeID + "." + name};
}

// Appends the object elements of obj[key] to into. A missing or null member
// adds nothing; false when the member holds anything but a list.
bool appendEntries(const json::Value& obj, const char* key, std::vector<const json::Value*>& into) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const json::Value& e : *it)
    if (e.is_object()) into.push_back(&e);
  return true;
}

}  // namespace

// The two names differ while a rename is pending: bound to "Sales" and asking for "Sales v2", the
// existing name is "Sales" and the planned one "Sales v2". Each falls back to the other when its
// own source is empty.
std::string outputBinding::existingDsName() const { return boundDsName.empty() ? outputDsName : boundDsName; }
std::string outputBinding::plannedDsName() const { return outputDsName.empty() ? boundDsName : outputDsName; }

std::string outputBinding::existingLocationKey() const {
  std::string dir = boundParentDir.empty() ? parentDirID : boundParentDir;
  // The counted constructor is needed because a plain "\0" literal would append nothing. The NUL
  // keeps directory "a" with name "bc" apart from directory "ab" with name "c".
  return dir + std::string(1, '\0') + text::TrimSpace(existingDsName());
}

std::string outputBinding::plannedLocationKey() const {
  return parentDirID + std::string(1, '\0') + text::TrimSpace(plannedDsName());
}

outputBinding outputBindingFromAction(const json::Value& action) {
  const json::Value& ds = dataSourceOf(action);
  outputBinding b;
  b.nodeID = json::FirstTextOf(action, {"id"}, json::Trim::kKeep);
  b.dsID = json::FirstTextOf(action, {"dsId", "dataSourceDsId"}, json::Trim::kKeep);
  if (b.dsID.empty()) b.dsID = json::FirstTextOf(ds, {"dsId"}, json::Trim::kKeep);
  b.outputDsName = json::FirstTextOf(action, {"outputDsName"}, json::Trim::kKeep);
  b.boundDsName = json::FirstTextOf(ds, {"name"}, json::Trim::kKeep);
  // An action that names no directory takes the one in "dataSource", so its planned directory
  // equals the bound one. `boundParentDir` has no fallback here and may stay empty.
  b.parentDirID = json::FirstTextOf(action, {"parentDirId"}, json::Trim::kKeep);
  if (b.parentDirID.empty()) b.parentDirID = json::FirstTextOf(ds, {"parentDirId"}, json::Trim::kKeep);
  b.boundParentDir = json::FirstTextOf(ds, {"parentDirId"}, json::Trim::kKeep);
  return b;
}

std::vector<outputBinding> collectOutputBindings(const json::Value& flow) {
  std::vector<outputBinding> out;
  for (const json::Value& a : actionObjects(flow)) {
    auto t = a.find("type");
    if (t != a.end() && t->is_string() && *t == "OUTPUT_DATASET") out.push_back(outputBindingFromAction(a));
  }
  return out;
}

// An action without an id cannot be looked up and is dropped; of several with the same id the last
// one stays.
flowSchemaResolver::flowSchemaResolver(const json::Value& flow) {
  for (json::Value& a : actionObjects(flow)) {
    std::string id = json::FirstTextOf(a, {"id"}, json::Trim::kKeep);
    if (!id.empty()) actions_[id] = std::move(a);
  }
}

fieldSet flowSchemaResolver::schemaForNode(const std::string& id) {
  if (auto m = memo_.find(id); m != memo_.end()) return m->second;
  // Reaching a node that is still being derived gives an empty set, which ends the recursion on a
  // cycle. That empty set is not memoised: with A reading B and B reading A, a request for A
  // stores B without A's fields and then completes A.
  if (resolving_.count(id)) return {};
  auto a = actions_.find(id);
  if (a == actions_.end()) return {};
  resolving_.insert(id);
  const json::Value& node = a->second;
  std::string type = json::FirstTextOf(node, {"type"}, json::Trim::kKeep);
  fieldSet result;
  if (type == "INPUT_DATASET") {
    result = fieldsFromAction(node);
  } else if (type == "OUTPUT_DATASET") {
    result = sourceSchema(node);
  } else if (type == "SELECT_COLUMNS") {
    result = selectColumnsSchema(node);
  } else if (type == "CALCULATOR") {
    result = sourceSchema(node);
    // Formulas are written over the upstream fields, so a formula named like an upstream column
    // replaces it.
    for (flowField& f : calculatorFields(node)) result[f.name] = std::move(f);
  } else {
    // Fields the node declares win outright. Only a node that declares none takes its upstream
    // fields, and a group-by then swaps them for its computed set if its configuration can be
    // read.
    result = fieldsFromAction(node);
    if (result.empty()) {
      result = sourceSchema(node);
      if (type == "GROUP_BY") {
        if (std::optional<fieldSet> grouped = groupBySchema(node, result)) result = std::move(*grouped);
      }
    }
  }
  resolving_.erase(id);
  memo_[id] = result;
  return result;
}

fieldSet flowSchemaResolver::sourceSchema(const json::Value& node) {
  fieldSet out;
  auto s = node.find("sources");
  if (s == node.end()) return out;
  // When two sources put out the same name, the one later in "sources" wins, so the order of that
  // list matters.
  for (const std::string& src : stringArray(*s)) {
    for (auto& [name, f] : schemaForNode(src)) out[name] = f;
  }
  return out;
}

fieldSet flowSchemaResolver::selectColumnsSchema(const json::Value& node) {
  fieldSet upstream = sourceSchema(node);
  auto cols = node.find("columns");
  // An absent or empty list passes everything on, whereas a list whose columns are all ignored
  // gives an empty set.
  if (cols == node.end() || !cols->is_array() || cols->empty()) return upstream;
  std::string id = json::FirstTextOf(node, {"id"}, json::Trim::kKeep);
  fieldSet out;
  for (const json::Value& c : *cols) {
    if (!c.is_object()) continue;
    auto ignored = c.find("isIgnored");
    if (ignored != c.end() && ignored->is_boolean() && ignored->get<bool>()) continue;
    std::string name = json::FirstTextOf(c, {"name"}, json::Trim::kKeep);
    if (name.empty()) continue;
    std::string newName = json::FirstTextOf(c, {"newName"}, json::Trim::kKeep);
    flowField f;
    if (auto u = upstream.find(name); u != upstream.end()) {
      f = u->second;
    } else {
      f = {name, json::FirstTextOf(c, {"type", "fieldType", "fdType"}, json::Trim::kKeep), "SELECT_COLUMNS:" + id + ":" + name,
           "选择列 " + id + "." + name};
    }
    // Only the name changes: column "amt" renamed to "total" is stored under "total" but keeps the
    // type and signature it had as "amt". This also means later nodes must refer to it as "total".
    f.name = newName.empty() ? name : newName;
    out[f.name] = f;
  }
  return out;
}

fieldSet flowSchemaResolver::fieldsFromAction(const json::Value& node) {
  std::string id = json::FirstTextOf(node, {"id"}, json::Trim::kKeep);
  std::string type = json::FirstTextOf(node, {"type"}, json::Trim::kKeep);
  auto fields = node.find("fields");
  // An input node without a usable "fields" list has a second source for its names; other node
  // types return an empty set, which sends the caller to their upstream fields.
  if (fields == node.end() || !fields->is_array() || fields->empty()) {
    return type == "INPUT_DATASET" ? fieldsFromRelativeFieldAlias(node) : fieldSet{};
  }
  std::string dataset = type == "INPUT_DATASET" ? inputDataset(node) : "";
  fieldSet out;
  for (const json::Value& f : *fields) {
    if (!f.is_object()) continue;
    std::string name = json::FirstTextOf(f, {"alias", "name", "newName"}, json::Trim::kKeep);
    if (name.empty()) continue;
    std::string ft = json::FirstTextOf(f, {"type", "fieldType", "fdType"}, json::Trim::kKeep);
    if (type == "INPUT_DATASET") {
      out[name] = inputField(name, ft, dataset);
    } else {
      out[name] = declaredField(name, ft, type, id);
    }
  }
  return out;
}

fieldSet flowSchemaResolver::fieldsFromRelativeFieldAlias(const json::Value& node) {
  fieldSet out;
  auto rel = node.find("relativeFieldAlias");
  if (rel == node.end() || !rel->is_object()) return out;
  std::string dataset = inputDataset(node);
  for (const auto& [key, v] : rel->items()) {
    // The values of this object are the field names and its keys are not used. No type is
    // available here, so it stays empty.
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) continue;
    std::string name = v.get<std::string>();
    out[name] = inputField(name, "", dataset);
  }
  return out;
}

std::optional<fieldSet> flowSchemaResolver::groupBySchema(const json::Value& node, const fieldSet& upstream) {
  auto zone = node.find("zoneData");
  if (zone == node.end() || !zone->is_object()) return std::nullopt;
  // Zone lists other than dimensions and metrics (a pivot's columns, say) make
  // columns out of data values, which the record alone cannot tell.
  for (const auto& [key, v] : zone->items()) {
    if (key != "row" && key != "metric" && v.is_array() && !v.empty()) return std::nullopt;
  }
  std::vector<const json::Value*> dims, metrics;
  // The order decides clashes: entries are written to the result in this sequence, and metrics
  // after dimensions, so the later one keeps a shared output name. A member that is neither a list
  // nor null makes the whole configuration unreadable.
  if (!appendEntries(*zone, "row", dims) || !appendEntries(node, "newDim", dims) ||
      !appendEntries(*zone, "metric", metrics) || !appendEntries(node, "newMetric", metrics) ||
      !appendEntries(node, "newCalculationField", metrics)) {
    return std::nullopt;
  }
  std::string id = json::FirstTextOf(node, {"id"}, json::Trim::kKeep);
  fieldSet out;
  // A grouping column is put out under its alias, or else its name; a plain
  // column keeps its origin, one computed by a formula originates here.
  for (const json::Value* e : dims) {
    std::string name = json::FirstTextOf(*e, {"name"}, json::Trim::kKeep);
    if (name.empty()) continue;
    std::string outName = json::FirstTextOf(*e, {"alias", "name"}, json::Trim::kKeep);
    flowField f;
    auto u = upstream.find(name);
    if (u != upstream.end() && json::FirstTextOf(*e, {"formula"}, json::Trim::kKeep).empty()) {
      f = u->second;
    } else {
      f = declaredField(outName, json::FirstTextOf(*e, {"fdType"}, json::Trim::kKeep), "GROUP_BY", id);
    }
    f.name = outName;
    out[outName] = std::move(f);
  }
  // An aggregation is a new value under its alias, or else the column's name.
  // Its origin names the aggregation and what it reads (the column's own
  // origin, else its formula, else the bare name), so a change upstream of
  // the column changes the aggregation too.
  for (const json::Value* e : metrics) {
    std::string name = json::FirstTextOf(*e, {"name"}, json::Trim::kKeep);
    if (name.empty()) continue;
    std::string outName = json::FirstTextOf(*e, {"alias", "name"}, json::Trim::kKeep);
    std::string formula = json::FirstTextOf(*e, {"formula"}, json::Trim::kKeep);
    std::string reads = name;
    if (auto u = upstream.find(name); u != upstream.end() && formula.empty()) {
      reads = u->second.sourceSignature;
    } else if (!formula.empty()) {
      reads = formula;
    }
    flowField f = declaredField(outName, json::FirstTextOf(*e, {"fdType"}, json::Trim::kKeep), "GROUP_BY", id);
    // For node "g1" summing "amt" of dataset "d1" as "total", with "aggrType" "SUM", this gives
    // "GROUP_BY:g1:total:SUM(INPUT_DATASET:d1:amt)".
    f.sourceSignature += ":" + json::FirstTextOf(*e, {"aggrType"}, json::Trim::kKeep) + "(" + reads + ")";
    out[outName] = std::move(f);
  }
  // Returning nullopt instead of an empty set makes the caller keep the upstream fields.
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<flowField> flowSchemaResolver::calculatorFields(const json::Value& node) {
  std::vector<flowField> out;
  auto formulas = node.find("formulas");
  if (formulas == node.end() || !formulas->is_array()) return out;
  std::string id = json::FirstTextOf(node, {"id"}, json::Trim::kKeep);
  for (const json::Value& f : *formulas) {
    if (!f.is_object()) continue;
    std::string name = json::FirstTextOf(f, {"name"}, json::Trim::kKeep);
    if (name.empty()) continue;
    std::string expr = json::FirstTextOf(f, {"expr", "formula"}, json::Trim::kKeep);
    // The expression is part of the signature, so changing "amt*2" to "amt*3" counts as a
    // different origin although the name is the same. Entries keep the order of "formulas", and
    // duplicates are left for the caller, where the last one wins in a field set.
    out.push_back({name, json::FirstTextOf(f, {"type", "fieldType", "fdType"}, json::Trim::kKeep),
                   "CALCULATOR:" + id + ":" + name + ":" + expr, "计算节点 " + id + "." + name});
  }
  return out;
}

}  // namespace drovan::commands
