// The hand-off to the local fallback SQL generator.
//
// The driver decides which nodes need fallback SQL (NeedsFallbackSQL), asks
// the schema provider for the output columns of their sources where the
// generator needs them, and then calls the generator once per such node, in
// node order. The SQL text it returns is written to "node_<stem>.sql" and the
// node is imported as an SQL script node reading that file. Without a
// generator no node gets fallback SQL, and script assembly refuses every
// node that would need it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "internal/runner/importer/model.h"

namespace drovan::runner::importer {

struct FallbackInput {
  // The node: id, name, type, source ids (after DATA_EXPLORATION nodes were
  // dropped) and every other key of its action record in Details.
  const JSONNode& node;
  // Output columns of upstream nodes by node id; empty when no provider was
  // given or no request succeeded.
  const SchemaTable& schemas;
  // The stems of the source ids, in source order (script variable
  // "node_" + stem); SQL reads the sources as "input1", "input2", ...
  std::vector<std::string> sourceStems;
};

// One query (no terminating semicolon) or an error; the driver wraps the
// error as "节点 '%s' (ID: %s, 类型: %s) SQL 生成失败: %w".
using FallbackSQLGenerator = std::function<Result<std::string>(const FallbackInput&)>;

// Whether a node needs fallback SQL, and the reason shown in messages: the
// type itself for a type outside the native ones, "JOIN_DATA (有%d个源)" for
// a join of more than two sources, "GROUP_BY (包含高级特性)" for a group-by
// with a non-empty "newDim", "newMetric" or "newCalculationField".
std::pair<bool, std::string> NeedsFallbackSQL(const JSONNode& node);
// Whether the type is one of the seventeen native node types.
bool IsSupportedNodeType(const std::string& type);
// Whether the generator for this node reads the schemas of its sources.
bool NodeNeedsUpstreamSchema(const JSONNode& node);

}  // namespace drovan::runner::importer
