/*
 * Checks an exported flow document in two passes. The first gathers what each node offers
 * downstream, namely its source count, display names and join fields; the second walks the nodes
 * again, picks checks by node type and hands them these tables. Findings collect in one
 * LintResult, whose counters are kept up by its two add methods. The JSON readers below turn a
 * missing or wrong-kind value into an empty list, so the checks loop without testing for it. Their
 * node pointers lead into the document, which must stay alive and unchanged during a run.
 */
#include <string>

#include "base/text/strings.h"
#include "internal/etllint/internal.h"

namespace drovan::etllint {

// The id decides whether the node is mentioned: with an empty NodeID, a NodeName that is set is
// not printed either.
std::string Issue::String() const {
  std::string word = Severity == SeverityWarn ? "WARN" : "ERROR";
  if (NodeID.empty()) return "[" + word + "] " + Message;
  return "[" + word + "] 节点 " + NodeName + " (" + NodeID + "): " + Message;
}

// Findings must be added through this method or addWarning; pushing to Issues directly would leave
// the counters behind.
void LintResult::addError(std::string nodeID, std::string nodeName, std::string nodeType, std::string message) {
  Issues.push_back(Issue{SeverityError, std::move(nodeID), std::move(nodeName), std::move(nodeType), std::move(message)});
  ErrorCount++;
}

void LintResult::addWarning(std::string nodeID, std::string nodeName, std::string nodeType, std::string message) {
  Issues.push_back(Issue{SeverityWarn, std::move(nodeID), std::move(nodeName), std::move(nodeType), std::move(message)});
  WarnCount++;
}

LintResult LintExported(const json::Value& doc) {
  LintResult r;
  std::vector<const json::Value*> nodes = exportedNodes(doc);
  // An export without nodes is itself an error, so that it does not look like a document with no
  // findings.
  if (nodes.empty()) {
    r.addError("", "", "", "导出的 ETL 中没有 meta/actions 节点");
    return r;
  }
  std::map<std::string, int> sourceCounts;
  for (const json::Value* n : nodes) {
    const json::Value* sources = MemberOf(*n, "sources");
    if (sources && sources->is_array()) sourceCounts[TextOf(*n, "id")] = countSources(*n);
  }
  // Both tables cover all nodes before the first check runs, because a node may refer to a source
  // that stands later in meta.
  AliasMaps aliases = collectFieldAliasesByNode(doc, nodes);
  JoinFacts joinFacts = collectJoinFieldsByNode(nodes);

  for (const json::Value* n : nodes) {
    std::string type = TextOf(*n, "type");
    std::string id = TextOf(*n, "id");
    std::string name = TextOf(*n, "name");
    if (type == "JOIN_DATA") {
      checkJoinKeyTypes(r, *n, id, name, joinFacts);
    } else if (type == "CALCULATOR") {
      checkCalculatorFormulas(r, *n, id, name);
    } else if (type == "SQL_SCRIPT") {
      // A node whose sources member is not an array was not entered above and counts as having 0
      // sources.
      auto it = sourceCounts.find(id);
      checkSQLScript(r, *n, id, name, it == sourceCounts.end() ? 0 : it->second, aliases);
    }
    checkRawFieldNameReferences(r, *n, id, name, type, aliases);
    checkDuplicateAlias(r, *n, id, name, type);
    checkFieldWhitespace(r, *n, id, name, type);
  }
  return r;
}

// Unlike LintExported, a document without nodes gives an empty list here and not an error.
std::vector<Issue> LintJoinKeyTypes(const json::Value& doc) {
  std::vector<const json::Value*> nodes = exportedNodes(doc);
  if (nodes.empty()) return {};
  JoinFacts facts = collectJoinFieldsByNode(nodes);
  LintResult r;
  for (const json::Value* n : nodes) {
    if (TextOf(*n, "type") == "JOIN_DATA") checkJoinKeyTypes(r, *n, TextOf(*n, "id"), TextOf(*n, "name"), facts);
  }
  return r.Issues;
}

// ---------------------------------------------------------------- readers

std::vector<const json::Value*> exportedNodes(const json::Value& doc) {
  return objectArray(MemberOf(doc, "meta"));
}

// Returns pointers to the elements inside `v`, not copies. Null is accepted, and elements that are
// not objects are dropped.
std::vector<const json::Value*> objectArray(const json::Value* v) {
  std::vector<const json::Value*> out;
  if (!v || !v->is_array()) return out;
  for (const auto& el : *v)
    if (el.is_object()) out.push_back(&el);
  return out;
}

std::vector<std::string> stringArray(const json::Value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& el : *v)
    if (el.is_string() && !el.get_ref<const std::string&>().empty()) out.push_back(el.get<std::string>());
  return out;
}

std::vector<std::string> sourceIDs(const json::Value& node) { return stringArray(MemberOf(node, "sources")); }

// Counts the elements of the array whatever their kind, so ["", "a"] counts as 2 while sourceIDs
// returns one id.
int countSources(const json::Value& node) {
  const json::Value* s = MemberOf(node, "sources");
  return s && s->is_array() ? static_cast<int>(s->size()) : 0;
}

std::string trimSpace(std::string_view s) { return text::TrimSpace(s); }
std::string toUpperText(std::string_view s) { return text::ToUpper(s); }
std::string toLowerText(std::string_view s) { return text::ToLower(s); }

}  // namespace drovan::etllint
