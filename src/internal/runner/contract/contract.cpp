/*
 * Turns flow JSON into snapshots and compares two of them action by action. SnapshotFromETLMap
 * separates the identifying keys of the flow and its actions from the rest, which it keeps as raw
 * JSON. DiffFlows then pairs actions by ActionID and passes each pair to changedActionFields,
 * which relies on JSONEqual so that a number's representation does not count as a change. Nothing
 * here reports an error: values of an unexpected shape become empty or false.
 */
#include "internal/runner/contract/contract.h"

#include <set>

#include "base/json/members.h"

namespace drovan::runner::contract {

namespace {

// Only a JSON true counts; a missing key, a number or the text "true" gives false.
bool boolValue(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Elements that are not strings are dropped, so the result can be shorter than the array.
std::vector<std::string> stringArray(const json::Value& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& el : *it)
    if (el.is_string()) out.push_back(el.get<std::string>());
  return out;
}

// The pointers lead into flow and are valid only while it is alive and unmodified.
std::vector<const json::Value*> objectsOf(const json::Value& flow, const char* key) {
  std::vector<const json::Value*> out;
  auto it = flow.find(key);
  if (it == flow.end() || !it->is_array()) return out;
  for (const auto& el : *it)
    if (el.is_object()) out.push_back(&el);
  return out;
}

// A lasting object rather than a temporary, so callers can hold a reference to it.
const json::Value& nullValue() {
  static const json::Value* v = new json::Value(nullptr);
  return *v;
}

}  // namespace

bool JSONEqual(const json::Value& a, const json::Value& b) {
  // Numbers are handled before the type test because 2 and 2.0 have different JSON types.
  if (a.is_number() && b.is_number()) {
    // One float makes both sides doubles, so integers beyond 2^53 are compared after rounding:
    // 9007199254740993 equals 9007199254740992.0.
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      // An unsigned value above the signed range can equal only another unsigned one.
      if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
      const json::Value& s = a.is_number_unsigned() ? b : a;
      const json::Value& u = a.is_number_unsigned() ? a : b;
      // The sign test must come before the cast, which would turn -1 into the largest 64-bit
      // unsigned value and make the two equal.
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a.get<int64_t>() == b.get<int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Keys are unique, so with equal sizes, finding each key of a in b proves that the key sets
    // are the same.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !JSONEqual(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (!JSONEqual(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::vector<const json::Value*> snapshotActionObjects(const json::Value& flow) {
  if (!flow.is_object()) return {};
  std::vector<const json::Value*> actions = objectsOf(flow, "actions");
  if (!actions.empty()) return actions;
  return objectsOf(flow, "meta");
}

// A flow that is not an object gives an empty snapshot. Values are copied, so the snapshot does
// not depend on flow afterwards.
FlowSnapshot SnapshotFromETLMap(const json::Value& flow) {
  FlowSnapshot s;
  if (!flow.is_object()) return s;
  s.FlowID = json::FirstTextOf(flow, {"dataFlowId", "flowId", "id"}, json::Trim::kKeep);
  s.FlowName = json::FirstTextOf(flow, {"name", "flowName"}, json::Trim::kKeep);
  for (auto it = flow.begin(); it != flow.end(); ++it) {
    const std::string& k = it.key();
    // The id and name keys are not excluded, so they appear in Other as well as in FlowID and
    // FlowName.
    if (k != "inputs" && k != "actions" && k != "outputs" && k != "meta") s.Other[k] = it.value();
  }
  for (const json::Value* a : snapshotActionObjects(flow)) {
    ActionSnapshot as;
    as.ActionID = json::FirstTextOf(*a, {"id", "actionId"}, json::Trim::kKeep);
    as.Name = json::FirstTextOf(*a, {"name"}, json::Trim::kKeep);
    as.Type = json::FirstTextOf(*a, {"type"}, json::Trim::kKeep);
    as.Sources = stringArray(*a, "sources");
    for (auto it = a->begin(); it != a->end(); ++it) {
      const std::string& k = it.key();
      // Both spellings of the id are left out, so moving from "id" to "actionId" does not look
      // like a field change.
      if (k != "id" && k != "name" && k != "type" && k != "sources" && k != "actionId") as.Fields[k] = it.value();
    }
    s.Actions.push_back(std::move(as));
  }
  for (const json::Value* in : objectsOf(flow, "inputs")) {
    InputSnapshot is;
    is.DatasetID = json::FirstTextOf(*in, {"dsId", "inputDsId", "datasetId"}, json::Trim::kKeep);
    is.Name = json::FirstTextOf(*in, {"name"}, json::Trim::kKeep);
    is.CascadeUpdateEnabled = boolValue(*in, "cascadeUpdateEnabled");
    is.ListenedDatasetIDs = stringArray(*in, "listenedDatasetIds");
    is.AllUpstreamMustRefresh = boolValue(*in, "allUpstreamMustRefresh");
    s.Inputs.push_back(std::move(is));
  }
  return s;
}

// Compares Fields alone, over the union of both key sets, so a key found on just one side is
// looked at too.
std::vector<std::string> changedActionFields(const ActionSnapshot& oldAction, const ActionSnapshot& newAction) {
  std::set<std::string> keys;
  for (const auto& [k, v] : oldAction.Fields) keys.insert(k);
  for (const auto& [k, v] : newAction.Fields) keys.insert(k);
  std::vector<std::string> out;
  for (const std::string& k : keys) {
    auto o = oldAction.Fields.find(k);
    auto n = newAction.Fields.find(k);
    // A missing key reads as null, so absent and explicit null are equal: {a: 1} against {a: 1.0,
    // b: null} reports no change.
    const json::Value& ov = o == oldAction.Fields.end() ? nullValue() : o->second;
    const json::Value& nv = n == newAction.Fields.end() ? nullValue() : n->second;
    if (!JSONEqual(ov, nv)) out.push_back(k);
  }
  return out;  // std::set iterates in byte order
}

// Added and Changed follow the order of the new flow and carry its names and types; Removed
// follows the old flow.
FlowDiff DiffFlows(const FlowSnapshot& oldFlow, const FlowSnapshot& newFlow) {
  // The indexes point into the two snapshots, which must outlive them. When actions share an id,
  // the last one takes the entry.
  std::map<std::string, const ActionSnapshot*> oldIndex, newIndex;
  for (const auto& a : oldFlow.Actions) oldIndex[a.ActionID] = &a;
  for (const auto& a : newFlow.Actions) newIndex[a.ActionID] = &a;
  FlowDiff d;
  for (const auto& a : newFlow.Actions) {
    auto o = oldIndex.find(a.ActionID);
    if (o == oldIndex.end()) {
      d.Added.push_back({a.ActionID, a.Name, a.Type, {}});
      continue;
    }
    std::vector<std::string> changed = changedActionFields(*o->second, a);
    if (!changed.empty()) d.Changed.push_back({a.ActionID, a.Name, a.Type, std::move(changed)});
  }
  for (const auto& a : oldFlow.Actions) {
    if (!newIndex.count(a.ActionID)) d.Removed.push_back({a.ActionID, a.Name, a.Type, {}});
  }
  return d;
}

}  // namespace drovan::runner::contract
