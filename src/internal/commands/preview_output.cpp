// One node's preview output: the sample as a table, the limit cut and the
// warnings for left outer joins whose right side delivered only nulls.
#include <string>

#include "base/fmt/format.h"
#include "base/fmt/value.h"
#include "base/json/members.h"
#include "internal/commands/preview.h"

namespace drovan::commands {

// Shapes one node's sample in two separate ways: as a table to print, and as warnings about
// right-side join columns that hold only nulls. The table is built first and then cut to the limit
// in place, so its summary carries the row count from before the cut as well as the one after. The
// warnings read the raw sample instead of the table, because null cells have already become empty
// text there. They go from the node's action to its left outer right keys, then to output column
// names, and finally to cell positions in the rows.
pkg::render::TabularData buildPreviewTabular(const json::Value& sample, const std::string& flowID,
                                             const std::string& nodeID) {
  pkg::render::TabularData table;
  if (const json::Value* columns = json::MemberOf(sample, "columns"); columns != nullptr && columns->is_array()) {
    for (const json::Value& col : *columns) {
      if (!col.is_object()) continue;
      table.Headers.push_back(json::TextOf(col, "name"));
    }
  }
  if (const json::Value* data = json::MemberOf(sample, "data"); data != nullptr && data->is_array()) {
    for (const json::Value& row : *data) {
      // An element that is no list adds no row and is left out of the summary count: [[1], null,
      // [2]] gives 2.
      if (!row.is_array()) continue;
      std::vector<std::string> cells;
      cells.reserve(row.size());
      for (const json::Value& cell : row) cells.push_back(cell.is_null() ? std::string() : fmt::FormatValue(cell));
      table.Rows.push_back(std::move(cells));
    }
  }
  table.Summary.push_back({"etlId", flowID});
  table.Summary.push_back({"nodeId", nodeID});
  table.Summary.push_back({"后端预览样本行数", std::to_string(table.Rows.size())});
  return table;
}

void applyPreviewLimit(pkg::render::TabularData& table, std::chrono::nanoseconds elapsed, int64_t limit) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  table.Summary.push_back({"耗时", fmt::Sprintf("%.1fs", seconds)});
  // Zero and negative limits keep every row; the sign test must come first, or a limit of 0 would
  // empty the table. With 120 rows a limit of 50 leaves 50, while 30 rows stay as they are.
  if (limit > 0 && static_cast<uint64_t>(limit) < table.Rows.size()) table.Rows.resize(static_cast<size_t>(limit));
  table.Summary.push_back({"--limit 截取后行数", std::to_string(table.Rows.size())});
}

// The result points into `actions`, so it is usable only while that value lives unchanged. Ids
// match as strings only: a numeric 7 does not match "7".
const json::Value* findActionByID(const json::Value& actions, const std::string& nodeID) {
  if (!actions.is_array()) return nullptr;
  for (const json::Value& action : actions) {
    const json::Value* id = json::MemberOf(action, "id");
    if (id != nullptr && id->is_string() && id->get<std::string>() == nodeID) return &action;
  }
  return nullptr;
}

std::map<std::string, size_t> previewColumnIndexes(const json::Value& sample) {
  std::map<std::string, size_t> indexes;
  const json::Value* columns = json::MemberOf(sample, "columns");
  if (columns == nullptr || !columns->is_array()) return indexes;
  for (size_t i = 0; i < columns->size(); ++i) {
    std::string name = json::TextOf((*columns)[i], "name");
    // The position counts unnamed columns too, because it is used to index the row's cells: names
    // "a", "", "b" give a=0 and b=2.
    if (!name.empty()) indexes[name] = i;
  }
  return indexes;
}

std::set<std::string> leftJoinRightKeys(const json::Value& fusion) {
  std::set<std::string> keys;
  const json::Value* fuses = json::MemberOf(fusion, "columnFuses");
  if (fuses == nullptr || !fuses->is_array()) return keys;
  for (const json::Value& fuse : *fuses) {
    const json::Value* joinType = json::MemberOf(fuse, "joinType");
    if (joinType == nullptr || !joinType->is_string() || joinType->get<std::string>() != "LEFT_OUTER") continue;
    if (std::string key = json::TextOf(fuse, "rightKey"); !key.empty()) keys.insert(key);
  }
  return keys;
}

std::set<std::string> leftJoinRightJoinColumns(const json::Value& fusion, const std::set<std::string>& rightKeys) {
  std::set<std::string> columns;
  const json::Value* fuses = json::MemberOf(fusion, "columnFuses");
  if (fuses == nullptr || !fuses->is_array()) return columns;
  for (const json::Value& fuse : *fuses) {
    std::string key = json::TextOf(fuse, "rightKey");
    if (key.empty() || rightKeys.count(key) == 0) continue;
    const json::Value* predicates = json::MemberOf(fuse, "predicates");
    if (predicates == nullptr || !predicates->is_array()) continue;
    for (const json::Value& pred : *predicates) {
      // The key prefix keeps equal column names of different right tables apart: "b.id" does not
      // exclude "c.id".
      if (std::string col = json::TextOf(pred, "rightColumn"); !col.empty()) columns.insert(key + "." + col);
    }
  }
  return columns;
}

std::vector<std::string> rightSideBridgeColumnsForLeftJoin(const json::Value& join) {
  std::vector<std::string> bridge;
  const json::Value* fusion = json::MemberOf(join, "dataFusion");
  if (fusion == nullptr || !fusion->is_object()) return bridge;
  const std::set<std::string> rightKeys = leftJoinRightKeys(*fusion);
  if (rightKeys.empty()) return bridge;
  const std::set<std::string> keyColumns = leftJoinRightJoinColumns(*fusion, rightKeys);
  const json::Value* selected = json::MemberOf(*fusion, "selectedColumns");
  if (selected == nullptr || !selected->is_array()) return bridge;
  std::set<std::string> seen;
  for (const json::Value& col : *selected) {
    if (!col.is_object()) continue;
    const json::Value* dsKey = json::MemberOf(col, "dsKey");
    if (dsKey == nullptr || !dsKey->is_string() || rightKeys.count(dsKey->get<std::string>()) == 0) continue;
    std::string name = json::TextOf(col, "name");
    // The exclusion compares the source name, before any renaming, since the predicates' right
    // columns are matched against it. A join key "id" output as "user_id" is therefore still left
    // out.
    if (name.empty() || keyColumns.count(dsKey->get<std::string>() + "." + name) != 0) continue;
    std::string output = json::TextOf(col, "newName");
    if (output.empty()) output = name;
    // Two selections with the same output name yield one entry, so the caller does not warn twice
    // about it.
    if (seen.insert(output).second) bridge.push_back(output);
  }
  return bridge;
}

std::vector<std::string> buildJoinNullWarnings(const json::Value& actions, const std::string& nodeID,
                                               const json::Value& sample) {
  std::vector<std::string> warnings;
  const json::Value* action = findActionByID(actions, nodeID);
  if (action == nullptr) return warnings;
  const json::Value* type = json::MemberOf(*action, "type");
  if (type == nullptr || !type->is_string() || type->get<std::string>() != "JOIN_DATA") return warnings;
  const std::vector<std::string> bridge = rightSideBridgeColumnsForLeftJoin(*action);
  if (bridge.empty()) return warnings;
  const std::map<std::string, size_t> indexes = previewColumnIndexes(sample);
  const json::Value* data = json::MemberOf(sample, "data");
  if (data == nullptr || !data->is_array() || data->empty()) return warnings;
  for (const std::string& column : bridge) {
    auto pos = indexes.find(column);
    if (pos == indexes.end()) continue;
    size_t counted = 0;
    size_t filled = 0;
    for (const json::Value& row : *data) {
      // A row too short to reach the column says nothing about it and is not counted; the check
      // also keeps the index below in range. For position 3, a row of 3 cells is skipped.
      if (!row.is_array() || row.size() <= pos->second) continue;
      ++counted;
      // Only a JSON null counts as missing; an empty string or 0 is a delivered value.
      if (!row[pos->second].is_null()) ++filled;
    }
    // Without the first test, a column that no row reaches would be reported as all null. The
    // warning gives the rows examined: of 10 rows with 2 too short and 8 null, it says 8.
    if (counted > 0 && filled == 0) {
      warnings.push_back(fmt::Sprintf(
          "JOIN 节点 %s 的右表桥接列 [%s] 在预览样本 %d 行中全部为 null，请确认 LEFT_OUTER join 键值域是否匹配",
          nodeID, column, counted));
    }
  }
  return warnings;
}

}  // namespace drovan::commands
