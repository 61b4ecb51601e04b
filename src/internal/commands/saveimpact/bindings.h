// Output bindings and the flow schema resolver: what the save impact report,
// the schema churn check and the after-run field check read from a flow.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace drovan::commands {

// The binding of one "OUTPUT_DATASET" action to its dataset.
struct outputBinding {
  std::string nodeID;
  std::string dsID;            // empty: the platform will create the dataset
  std::string outputDsName;    // the name the flow asks for
  std::string boundDsName;     // the bound dataset's name as the platform reports it
  std::string parentDirID;     // target dataset directory
  std::string boundParentDir;  // directory of the bound dataset

  std::string existingDsName() const;
  std::string plannedDsName() const;
  // directory + NUL + trimmed name; equal keys mean the same location.
  std::string existingLocationKey() const;
  std::string plannedLocationKey() const;
};

outputBinding outputBindingFromAction(const json::Value& action);
// One binding per "OUTPUT_DATASET" action, in action order.
std::vector<outputBinding> collectOutputBindings(const json::Value& flow);

// One field a node puts out, with a signature naming its origin.
struct flowField {
  std::string name;
  std::string fieldType;
  std::string sourceSignature;
  std::string sourceLabel;
};
using fieldSet = std::map<std::string, flowField>;

// Derives the fields of each node of a flow record from the record alone.
// Each node is derived once; a node on a cycle gives an empty set.
class flowSchemaResolver {
 public:
  explicit flowSchemaResolver(const json::Value& flow);

  fieldSet schemaForNode(const std::string& id);
  fieldSet outputSchema(const std::string& id) { return schemaForNode(id); }
  fieldSet sourceSchema(const json::Value& node);
  fieldSet selectColumnsSchema(const json::Value& node);

  static fieldSet fieldsFromAction(const json::Value& node);
  static fieldSet fieldsFromRelativeFieldAlias(const json::Value& node);
  static std::vector<flowField> calculatorFields(const json::Value& node);
  // The fields a group-by puts out, from its "zoneData" (and the record's
  // "newDim", "newMetric", "newCalculationField"): its grouping columns, then
  // its aggregations. nullopt when that configuration cannot be read; the
  // node then passes its upstream fields on.
  static std::optional<fieldSet> groupBySchema(const json::Value& node, const fieldSet& upstream);

 private:
  std::map<std::string, json::Value> actions_;
  std::map<std::string, fieldSet> memo_;
  std::set<std::string> resolving_;
};

inline flowSchemaResolver newFlowSchemaResolver(const json::Value& flow) { return flowSchemaResolver(flow); }

}  // namespace drovan::commands
