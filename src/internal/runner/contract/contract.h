// Flow snapshots: a platform flow record reduced for comparison, and the
// action-by-action differences between two of them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace drovan::runner::contract {

struct ActionSnapshot {
  std::string ActionID;
  std::string Name;
  std::string Type;
  std::vector<std::string> Sources;
  std::map<std::string, json::Value> Fields;  // every other key of the action
};

struct InputSnapshot {
  std::string DatasetID;
  std::string Name;
  bool CascadeUpdateEnabled = false;
  std::vector<std::string> ListenedDatasetIDs;
  bool AllUpstreamMustRefresh = false;
};

struct FlowSnapshot {
  std::string FlowID;
  std::string FlowName;
  std::vector<ActionSnapshot> Actions;
  std::vector<InputSnapshot> Inputs;
  std::map<std::string, json::Value> Other;  // top-level keys but inputs/actions/outputs/meta
};

struct ActionChange {
  std::string ActionID;
  std::string Name;
  std::string Type;
  std::vector<std::string> ChangedFields;  // sorted; empty for added and removed actions
};

struct FlowDiff {
  std::vector<ActionChange> Added;
  std::vector<ActionChange> Removed;
  std::vector<ActionChange> Changed;
};

FlowSnapshot SnapshotFromETLMap(const json::Value& flow);
FlowDiff DiffFlows(const FlowSnapshot& oldFlow, const FlowSnapshot& newFlow);
std::vector<std::string> changedActionFields(const ActionSnapshot& oldAction, const ActionSnapshot& newAction);
// The object elements of "actions" when that holds at least one object,
// else those of "meta".
std::vector<const json::Value*> snapshotActionObjects(const json::Value& flow);
// Equality of JSON values with numbers compared by value (2 equals 2.0).
bool JSONEqual(const json::Value& a, const json::Value& b);

}  // namespace drovan::runner::contract
