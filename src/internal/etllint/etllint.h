// The flow linter: likely mistakes in an exported flow document or a flow
// script, reported as counted findings. It only reads; it never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace drovan::etllint {

// 0 is an error, 1 a warning; anything else prints as an error.
using Severity = int;
inline constexpr Severity SeverityError = 0;
inline constexpr Severity SeverityWarn = 1;

struct Issue {
  ::drovan::etllint::Severity Severity = SeverityError;
  std::string NodeID;
  std::string NodeName;
  std::string NodeType;  // not printed
  std::string Message;

  // "[ERROR] 节点 name (id): message", or "[WARN] message" without a node.
  std::string String() const;
};

struct LintResult {
  std::vector<Issue> Issues;
  int ErrorCount = 0;
  int WarnCount = 0;

  void addError(std::string nodeID, std::string nodeName, std::string nodeType, std::string message);
  void addWarning(std::string nodeID, std::string nodeName, std::string nodeType, std::string message);
};

// Every check of an exported flow document.
LintResult LintExported(const json::Value& doc);
// Only the join key checks; used before a run.
std::vector<Issue> LintJoinKeyTypes(const json::Value& doc);
// String literals standing where a flow script's constructors and records
// expect an enumeration value. `filename` names the script in the
// parse-failure issue; its last element, after //line directives, prefixes
// every location ("etl.go:12").
LintResult LintScript(const std::string& filename, std::string_view src);

}  // namespace drovan::etllint
