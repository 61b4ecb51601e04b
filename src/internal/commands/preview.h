// The preview command's machinery: the table and join null warnings of one
// node's sample, the platform preview tasks (submission in batches, polling
// under one deadline, interruption, cancellation) and the whole command with
// a replaceable client factory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "pkg/clifetch/api.h"
#include "pkg/render/render.h"

namespace drovan::commands {

// ---- one node's output ----

// Headers from "columns", one row per list element of "data" (null cells
// empty, other cells in the default text form), and the summary items
// "etlId", "nodeId" and "后端预览样本行数".
pkg::render::TabularData buildPreviewTabular(const json::Value& sample, const std::string& flowID,
                                             const std::string& nodeID);

// Appends "耗时" ("%.1fs"), keeps the first `limit` rows when 0 < limit <
// rows, and appends "--limit 截取后行数".
void applyPreviewLimit(pkg::render::TabularData& table, std::chrono::nanoseconds elapsed, int64_t limit);

// Warnings for a LEFT_OUTER join node whose right-side columns hold null in
// every row of the sample; none for any other node.
std::vector<std::string> buildJoinNullWarnings(const json::Value& actions, const std::string& nodeID,
                                               const json::Value& sample);
// The output names of the columns a JOIN_DATA record takes from the right
// side of its left outer joins, join key columns excluded, in order.
std::vector<std::string> rightSideBridgeColumnsForLeftJoin(const json::Value& join);
// "rightKey.rightColumn" of every predicate of the fuses whose right key is
// in `rightKeys`.
std::set<std::string> leftJoinRightJoinColumns(const json::Value& fusion, const std::set<std::string>& rightKeys);
// The right keys of the LEFT_OUTER fuses of a "dataFusion" object.
std::set<std::string> leftJoinRightKeys(const json::Value& fusion);
// The first object element of the list whose "id" is the text nodeID.
const json::Value* findActionByID(const json::Value& actions, const std::string& nodeID);
// Column name to position (later columns of one name win).
std::map<std::string, size_t> previewColumnIndexes(const json::Value& sample);

}  // namespace drovan::commands
