// Node id checks, node order and the names built from node ids.
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/fmt/format.h"
#include "golang/strconv.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/internal.h"

namespace drovan::runner::importer {
namespace {

// Turns node ids into names that are legal and distinct in a Go script and on disk, and puts nodes
// after their sources. CheckNodeNames runs the stem and file name builders below over the whole
// list, so clashes surface as errors before code is built from those names. The character tests
// are ASCII only, which makes the bytes of other scripts count as non-word characters.
bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsASCIILetter(c) || IsASCIIDigit(c) || c == '_'; }

}  // namespace

Error ValidateNodeIDs(const std::vector<JSONNode>& nodes) {
  std::unordered_set<std::string> seen;
  for (const JSONNode& n : nodes) {
    if (n.ID.empty()) return Error::New("发现空的节点ID");
    if (!seen.insert(n.ID).second) return Error::New(fmt::Sprintf("发现重复的节点ID: %s", n.ID));
  }
  return {};
}

// Distinct ids can still meet in one name: "id_7" and "7" both give the stem "7", while "a.1" and
// "a_1" have different stems but share the file node_a_1.json. The maps point at ids inside nodes,
// which must stay unchanged meanwhile.
Error CheckNodeNames(const std::vector<JSONNode>& nodes) {
  std::unordered_map<std::string, const std::string*> stems, nodeFiles;
  for (const JSONNode& n : nodes) {
    std::string stem = ExtractIDNumber(n.ID);
    for (char c : stem) {
      // Only the "id_" branch of ExtractIDNumber can fail here, as with "id_a-b", since it returns
      // the rest of the id unchecked.
      if (!IsWordChar(c))
        return Error::New(fmt::Sprintf("节点ID '%s' 含有字母、数字和下划线以外的字符，无法用作脚本变量名和文件名", n.ID));
    }
    auto [it, fresh] = stems.emplace(stem, &n.ID);
    if (!fresh)
      return Error::New(fmt::Sprintf("节点ID '%s' 与 '%s' 生成相同的变量名 node_%s", n.ID, *it->second, stem));
    if (IsNodeFileType(n.Type)) {
      std::string file = "node_" + SanitizeFilename(n.ID) + ".json";
      auto [f, freshFile] = nodeFiles.emplace(file, &n.ID);
      if (!freshFile)
        return Error::New(fmt::Sprintf("节点ID '%s' 与 '%s' 生成相同的节点文件 %s", n.ID, *f->second, file));
    }
  }
  return {};
}

// Counts down unmet sources and queues a node at zero, first in, first out. Ids must be unique, or
// the same dependents would be counted down twice.
Result<std::vector<JSONNode>> TopologicalSort(std::vector<JSONNode> nodes) {
  // Dependents of each id, one entry per source-list entry, in list order.
  std::unordered_map<std::string, std::vector<size_t>> dependents;
  std::vector<size_t> pending(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    // A source listed twice counts twice and also gets two entries in dependents, so the count
    // still reaches zero.
    pending[i] = nodes[i].Sources.size();
    for (const std::string& s : nodes[i].Sources) dependents[s].push_back(i);
  }
  std::deque<size_t> queue;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (pending[i] == 0) queue.push_back(i);
  std::vector<JSONNode> result;
  result.reserve(nodes.size());
  while (!queue.empty()) {
    size_t taken = queue.front();
    queue.pop_front();
    // Look up by ID before the move below empties the node.
    auto it = dependents.find(nodes[taken].ID);
    result.push_back(std::move(nodes[taken]));
    if (it == dependents.end()) continue;
    for (size_t d : it->second)
      if (--pending[d] == 0) queue.push_back(d);
  }
  // Nodes on a cycle, and those that depend on them, never reach zero and are absent from result.
  if (result.size() < nodes.size()) return Error::New("检测到循环依赖");
  return result;
}

bool IsValidGoIdentifier(std::string_view s) {
  if (s.empty() || !(IsASCIILetter(s[0]) || s[0] == '_')) return false;
  for (char c : s)
    if (!IsWordChar(c)) return false;
  return true;
}

// Gives "42" for "id_42", "step1" for "step1", "1234" for "12-34" and, with no digits to use,
// "node_3" for "a-b", from its length in bytes.
std::string ExtractIDNumber(std::string_view id) {
  if (id.size() >= 3 && id.substr(0, 3) == "id_") return std::string(id.substr(3));
  if (IsValidGoIdentifier(id)) return std::string(id);
  std::string digits;
  for (char c : id)
    if (IsASCIIDigit(c)) digits += c;
  if (!digits.empty()) return digits;
  return "node_" + std::to_string(id.size());
}

// Each multi-byte character becomes a single underscore, and an empty id becomes "unknown".
std::string SanitizeFilename(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size();) {
    int width = 0;
    golang::DecodeRune(id, i, &width);
    // Keeps the loop advancing whatever width was decoded.
    if (width < 1) width = 1;
    char c = id[i];
    if (width == 1 && (IsWordChar(c) || c == '-')) out += c;
    else out += '_';
    i += width;
  }
  return out.empty() ? "unknown" : out;
}

}  // namespace drovan::runner::importer
