// Fallback SQL: nodes that the script vocabulary cannot express become SQL
// script nodes reading locally generated Spark SQL. This package decides
// which nodes those are, asks the platform for the output columns of their
// upstream nodes and generates the SQL text of each.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "pkg/clifetch/api.h"

namespace drovan::runner::importer {

// One output column of a node, as the platform's schema service reports it.
struct SchemaField {
  std::string Name;        // "name"
  std::string FdType;      // "fdType"
  int64_t SeqNo = 0;       // "seqNo"
  std::string BaseFdType;  // "baseFdType", left out when empty
};

// Node id -> output columns; only ids whose request gave at least one column.
using SchemaTable = std::map<std::string, std::vector<SchemaField>>;

// Asks for the output columns of one node of a flow.
class NodeSchemaProvider {
 public:
  virtual ~NodeSchemaProvider() = default;
  // `actions` is the flow's list of action records (a JSON array), or null
  // for the provider's own default list.
  virtual Result<std::vector<SchemaField>> GetNodeSchema(const json::Value& actions,
                                                         const std::string& nodeId) = 0;
};

// The platform's schema service: POST "/api/etl/schema".
class BISchemaProvider : public NodeSchemaProvider {
 public:
  // Not owned; nullptr: every request fails.
  const pkg::clifetch::APIClient* Client = nullptr;

  Result<std::vector<SchemaField>> GetNodeSchema(const json::Value& actions, const std::string& nodeId) override;
  // Replaces the default action records (a JSON array).
  void SetActions(json::Value actions) { actions_ = std::move(actions); }

 private:
  json::Value actions_ = json::Value::array();
};

BISchemaProvider NewBISchemaProvider(const pkg::clifetch::APIClient* client);

// The columns of a schema reply: an array of columns, an object holding
// them under "response" or "data", or a JSON string holding either.
Result<std::vector<SchemaField>> parseSchemaResponse(const std::string& reply);

// One node of the flow as the fallback step reads it. `details` is the
// action record's object of every other key.
struct FallbackNode {
  std::string id;
  std::string name;
  std::string type;
  std::vector<std::string> sources;
  json::Value details = json::Value::object();
};

// Whether the type is one of the seventeen node types the script vocabulary writes.
bool isSupportedNodeType(const std::string& type);
// (true, reason) when the node is written as fallback SQL.
std::pair<bool, std::string> needsFallbackSQL(const std::string& id, const std::string& name, const std::string& type,
                                              const std::vector<std::string>& sources, const json::Value& details);
// Whether the node's SQL needs the schemas of its sources.
bool nodeNeedsUpstreamSchema(const FallbackNode& node);

// The schemas of every source of the fallback nodes that need them, one
// request per distinct source id. A failed request prints
// "⚠️  BI API 获取节点 %s schema 失败: %v" to `err` and the rest goes on.
SchemaTable fetchUpstreamSchemas(const std::vector<FallbackNode>& nodes, const json::Value& actions,
                                 NodeSchemaProvider* provider, std::ostream& err);

struct FallbackSQL {
  std::map<std::string, std::string> SQL;  // node id -> SQL text
  SchemaTable Schemas;
};
// Every node (in the given order) that needs fallback SQL and has a source
// gets its SQL; each prints "📝 为 '%s' 本地生成 fallback SQL (节点: %s)" to
// `out`. `actions` is the document's "meta" array; `provider` may be nullptr.
// A generation failure ends everything with
// "节点 '%s' (ID: %s, 类型: %s) SQL 生成失败: %w".
Result<FallbackSQL> resolveFallbackSQLForNodes(const std::vector<FallbackNode>& nodes, const json::Value& actions,
                                               NodeSchemaProvider* provider, std::ostream& out, std::ostream& err);

// ---- SQL generation (one query, one line, no semicolon; sources read as input1, input2, ...)
Result<std::string> generateNodeFallbackSQL(const SchemaTable& schemas, const FallbackNode& node);

// `name` with backquotes doubled, between backquotes.
std::string sqlEscapeIdent(const std::string& name);
// The body of a '...' literal: backslashes, then single quotes doubled.
std::string escapeSQLString(const std::string& s);
std::string fdTypeToSparkType(const std::string& fdType);
std::string sparkCastNull(const std::string& fdType);
// The aggregate expression over the quoted column; an aggregation type
// outside the known platform and script forms is an error.
Result<std::string> mapAggrType(const std::string& aggrType, const std::string& column);
// A platform formula for SQL: [field] references quoted, known function names upper-cased.
std::string processFormula(const std::string& formula);
std::string caseInsensitiveReplace(const std::string& s, const std::string& oldText, const std::string& newText);
// "INNER", "LEFT_OUTER", "RIGHT_OUTER" or "FULL_OUTER" for the accepted join type words.
Result<std::string> normalizeJoinType(const std::string& joinType);
std::string mapJoinType(const std::string& joinType);
std::string reverseJoinType(const std::string& joinType);

}  // namespace drovan::runner::importer
