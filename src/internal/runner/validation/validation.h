// The checks that a collected flow passes before its document is built.
// Each takes the runner's node table and returns an error holding what it
// found, or the empty error.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/runner/framework/node.h"

namespace drovan::runner::validation {

using framework::Node;
using framework::NodeTable;

// A rule of one node type: Check returns the empty error for nodes of any
// other type, else the rule's message for the first problem it finds.
class Rule {
 public:
  virtual ~Rule() = default;
  virtual Error Check(const Node& node) const = 0;
};

class CalculatorFormulaKeyUniqueRule : public Rule {
 public:
  Error Check(const Node& node) const override;
};
class CalculatorFormulaTypeValidRule : public Rule {
 public:
  Error Check(const Node& node) const override;
};
class GroupByAggregationTypeValidRule : public Rule {
 public:
  Error Check(const Node& node) const override;
};
class FilterRowsOperatorValidRule : public Rule {
 public:
  Error Check(const Node& node) const override;
};
class FilterRowsCombineTypeValidRule : public Rule {
 public:
  Error Check(const Node& node) const override;
};
class JoinDataJoinTypeValidRule : public Rule {
 public:
  Error Check(const Node& node) const override;
};
class AppendRowsUnionTypeValidRule : public Rule {
 public:
  Error Check(const Node& node) const override;
};

// Node type → its rules, in order.
const std::map<std::string, std::vector<const Rule*>>& NodeTypeRules();

// Checks every node's id form, that no source slot is empty, and the rules
// of its type; all problems come back in one error under the header
// "❌ ETL 流程校验失败，发现 %d 个问题:". `checked`, when given, is called
// with each node as soon as its checks are over.
Error ValidateGraph(const NodeTable& nodes, const std::function<void(const Node&)>& checked = {});

// Fails on the first output alias of an SQL script node that holds a
// non-ASCII character and is not written between backquotes. `checked`,
// when given, is called with each SQL script node its check passed.
Error ValidateSQLScriptAliases(const NodeTable& nodes, const std::function<void(const Node&)>& checked = {});

// Adds a "meta.json" input entry (announced on `err`) for every dataset
// that an input dataset node reads and the file lacks, and fails when an
// input dataset node has no usable dataset id. "meta.json" is read from and
// written to the working directory; `scriptDir` names it.
Error ValidateInputDatasetConsistency(const NodeTable& nodes, const std::string& scriptDir, std::ostream& err);
// As above; when the check read "meta.json", passed and left the file as
// it was, `meta` receives the object the file holds, so that a caller need
// not read it again (after a rewrite the caller reads the file).
Error ValidateInputDatasetConsistency(const NodeTable& nodes, const std::string& scriptDir, std::ostream& err,
                                      std::optional<json::Value>& meta);

// Fails on the first column that an append-rows node compares and whose
// inferred type differs between its sources.
Error ValidateAppendRowsColumnTypes(const NodeTable& nodes);

// "meta.json" of the working directory as an object; absent gives {}.
Result<json::Value> LoadMetaJSON(const std::string& scriptDir);
// Writes the object to "meta.json" of the working directory, whole or not
// at all (temporary file and rename), mode 0644 for a new file.
Error SaveUpdatedMetaJSON(const std::string& scriptDir, const json::Value& meta);

}  // namespace drovan::runner::validation
