// Where a flow's outputs lie: placement records read from a flow, the
// directory intent of outputs not yet created, and their descriptions.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/commands/prep/dirtree.h"
#include "internal/runner/diagnostics/diagnostics.h"

namespace drovan::commands {

namespace diagnostics = runner::diagnostics;

// The placement state of one output node ("OUTPUT_DATASET" or
// "INCREMENT_OUTPUT_DATASET") as a flow record shows it.
struct outputPlacement {
  std::string nodeID;
  std::string nodeName;
  std::string outputDsName;
  std::string parentDirID;
  std::string dirPath;
  std::string dsID;
  bool created = false;
  bool createdKnown = false;
  bool hasDataSource = false;
  bool unverifiable = false;  // incremental output bound to a dataset the record cannot show

  std::string displayName() const;
  std::string storagePath() const;
};

bool isOutputNodeType(const std::string& type);
std::vector<outputPlacement> collectOutputPlacements(const json::Value& flow);
// Copies each uncreated output's directory intent into its "dataSource";
// returns the ids of the outputs changed. `baseline`, when given, gets the
// same change on its node of that id where its "dataSource" equals the
// payload's as it was, so the two do not differ by a change nobody made.
std::vector<std::string> syncPendingOutputDirIntent(json::Value& payload, json::Value* baseline = nullptr);
void reportOutputPlacementAfterSave(std::ostream& out, const json::Value& payload, const json::Value* refreshed);

// Where the flow and each output will lie: the flow's record first (when it
// names a directory), then the outputs in node order. Fails with one error
// listing every resource without a target directory; a first save also
// needs the flow's own "parentDirId". `trees` (nullptr for none) gives the
// name paths.
Result<std::vector<diagnostics::Placement>> planETLPlacements(const json::Value& payload, const directoryTrees* trees,
                                                              bool firstSave);
// The output locations read back after a save ("输出数据集落位:"); prints
// nothing without a refreshed flow or when it has no output node.
void printOutputLocationsAfterSave(std::ostream& out, const std::string& linkBase, const json::Value* refreshed,
                                   const directoryTrees* trees);

std::string describePlacement(const diagnostics::Placement& p);
std::string renderPlacementText(const std::vector<diagnostics::Placement>& placements);

}  // namespace drovan::commands
