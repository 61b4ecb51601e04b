// Checks of directory ids against the platform's three directory trees
// ("ETL" for flows, "DATA_SET" for datasets, "MASTER_FLOW" for workflows and
// classic data flows), with guidance errors that name the tree that does
// hold a misplaced id and the companion command that lists each tree.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "pkg/clifetch/api.h"

namespace drovan::commands {

inline const std::string kTreeETL = "ETL";
inline const std::string kTreeDataSet = "DATA_SET";
inline const std::string kTreeMasterFlow = "MASTER_FLOW";

// The one operation the tree reads need.
using directoryTreeClient = pkg::clifetch::APIClient;

// The root node of a tree: GET "/api/directory/<type>/authorized-tree"; the
// reply's "response" object when it has one, else the reply object.
Result<json::Value> fetchDirectoryTree(const directoryTreeClient& client, const std::string& treeType);

// Tree type to root node. A missing tree contains nothing.
struct directoryTrees {
  std::map<std::string, json::Value> roots;

  // The root of a tree, or nullptr.
  const json::Value* root(const std::string& treeType) const;
  // Names from the root down to the directory with the (trimmed) id, joined
  // with ">"; "" when the id is not in the tree.
  std::string path(const std::string& treeType, const std::string& id) const;
  // "<path> (<id>)", or the trimmed id alone when it is not in the tree.
  std::string describe(const std::string& treeType, const std::string& id) const;
};

// The "ETL" and "DATA_SET" trees (the first failure ends it, the "DATA_SET"
// tree is not read after a failed "ETL" tree), then the "MASTER_FLOW" tree
// when it can be read.
Result<directoryTrees> loadDirectoryTrees(const directoryTreeClient& client);

// One directory id to check.
struct directoryRef {
  std::string ID;
  std::string ExpectedType;
  std::string Label;  // a flag ("--parent-dir") or a flow key ("ETL parentDirId")

  bool operator==(const directoryRef&) const = default;
};

// The references with ID and ExpectedType trimmed, without those where
// either is then empty.
std::vector<directoryRef> normalizeDirectoryRefs(const std::vector<directoryRef>& refs);

// Loads the trees (only when some reference remains and `skip` is off) and
// checks the references against them.
Error validateDirectoryRefs(const directoryTreeClient& client, const std::vector<directoryRef>& refs, bool skip);
// Reports the first reference whose id is not in its expected tree.
Error validateDirectoryRefsWithTrees(const directoryTrees& trees, const std::vector<directoryRef>& refs);

// The guidance error for a required directory id given blank.
Error requireDirectoryID(const std::string& flag, const std::string& treeType, const std::string& value);

// The references a save checks in a platform flow record (nullptr for
// none): the flow's "parentDirId" as "ETL", then each "OUTPUT_DATASET"
// node's "parentDirId" (else its "dataSource" "parentDirId") as "DATA_SET".
std::vector<directoryRef> collectETLDirectoryRefs(const json::Value* flow);

// Depth first, node before children (object children only, in list order),
// first hit wins. A node matches by the text form of "id", else of "dirId".
// None for a missing node or an empty id.
const json::Value* findDirTreeNode(const json::Value* node, const std::string& id);
bool treeContainsID(const json::Value* node, const std::string& id);
std::string directoryPathInTree(const json::Value* node, const std::string& id,
                                const std::vector<std::string>& prefix);

std::string directoryPurpose(const std::string& treeType);
std::string treeCommandForType(const std::string& treeType);
std::string mkdirCommandForType(const std::string& treeType);
std::vector<std::string> otherDirectoryTypes(const std::string& treeType);

}  // namespace drovan::commands
