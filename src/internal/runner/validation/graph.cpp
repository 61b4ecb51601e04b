/*
 * Checks the nodes of a flow one by one and reports all failing nodes together. ValidateGraph
 * tests the form of each id, looks for null sources and runs the rules that NodeTypeRules lists
 * for the node's type, turning each failure into a line of one final error. A rule reads the
 * node's record in place, passes nodes of other types and returns at its first problem, so it adds
 * at most one line per node. Where a rule expects a list and the record has none, the rule passes.
 */
#include <string_view>
#include <unordered_map>

#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/members.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {

namespace fw = framework;
using fw::Member;
using fw::TextView;

namespace {

// The default text form of a list of texts: "[A B C]".
std::string ListText(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); i++) {
    if (i) out += ' ';
    out += values[i];
  }
  return out + "]";
}

// The comparison is exact, so letter case matters.
bool Contains(const std::vector<std::string>& values, std::string_view v) {
  for (const std::string& x : values)
    if (x == v) return true;
  return false;
}

// Whether `v` is the server value of one of `values`.
bool ContainsServerValue(const std::vector<std::string>& values, std::string_view v,
                         std::string (*serverValue)(std::string_view)) {
  // The valid lists hold the names used in Go, while records hold server values, so each name is
  // translated before the comparison. A full outer join, for instance, is FULL_OUTER in Go and
  // OUTER in the record.
  for (const std::string& x : values)
    if (serverValue(x) == v) return true;
  return false;
}

std::string Num(size_t n) { return std::to_string(n); }

}  // namespace

// Remembers the position at which each key was first seen. For the keys "a", "b", "a" the third
// formula is reported as a repeat of the first.
Error CalculatorFormulaKeyUniqueRule::Check(const Node& node) const {
  if (node.Type() != "CALCULATOR") return {};
  // The local reference has to stay until the end of the check, because the list and the text
  // views below point into the record.
  fw::RecordRef rec = fw::RecordOf(node);
  const json::Value& formulas = Member(*rec, "formulas");
  if (!formulas.is_array()) return {};
  // The keys are read in place from the record, which outlives the table.
  std::unordered_map<std::string_view, size_t> seen;
  size_t p = 0;
  for (const json::Value& f : formulas) {
    // Counted before the entry is looked at, so the number in the message is the formula's place
    // in the whole list.
    p++;
    if (!f.is_object()) continue;
    std::string_view key = TextView(f, "key");
    // Formulas without a key are not repeats of one another.
    if (key.empty()) continue;
    // emplace leaves an existing entry alone, so on a repeat `it->second` is still the earlier
    // position.
    auto [it, fresh] = seen.emplace(key, p);
    if (!fresh) {
      return Error::New("第 " + Num(p) + " 个formula的key '" + std::string(key) + "' 与第 " + Num(it->second) +
                        " 个formula重复，同一个节点中的formula key必须唯一");
    }
  }
  return {};
}

// Accepts a formula without a type; only a type that is given and not in the list is an error.
Error CalculatorFormulaTypeValidRule::Check(const Node& node) const {
  if (node.Type() != "CALCULATOR") return {};
  fw::RecordRef rec = fw::RecordOf(node);
  const json::Value& formulas = Member(*rec, "formulas");
  if (!formulas.is_array()) return {};
  const std::vector<std::string>& valid = fw::ValidFieldTypes();
  size_t p = 0;
  for (const json::Value& f : formulas) {
    p++;
    if (!f.is_object()) continue;
    std::string_view type = TextView(f, "type");
    if (type.empty() || Contains(valid, type)) continue;
    return Error::New("第 " + Num(p) + " 个formula的type '" + std::string(type) + "' 无效，有效的类型有: " +
                      ListText(valid));
  }
  return {};
}

// Tells three failures apart: no operator, an unknown one, and the null tests, which get their own
// message pointing to an SQL node.
Error FilterRowsOperatorValidRule::Check(const Node& node) const {
  if (node.Type() != "FILTER_ROWS") return {};
  fw::RecordRef rec = fw::RecordOf(node);
  const json::Value& conds = Member(*rec, "conditions");
  if (!conds.is_array()) return {};
  const std::vector<std::string>& valid = fw::ValidFilterOperators();
  size_t p = 0;
  for (const json::Value& c : conds) {
    p++;
    if (!c.is_object()) continue;
    std::string_view op = TextView(c, "filterType");
    bool known = !op.empty() && Contains(valid, op);
    // The null tests are held back even if the list of valid operators has them, and fall through
    // to the last message.
    if (known && op != fw::FilterOpISNULL && op != fw::FilterOpNOTNULL) continue;
    std::string column(TextView(c, "name"));
    std::string head = "第 " + Num(p) + " 个筛选条件（列 '" + column + "'）";
    if (op.empty()) return Error::New(head + "缺少 operator 字段，必须指定操作符");
    if (!known) {
      return Error::New(head + "的 operator '" + std::string(op) + "' 无效，有效的操作符有: " + ListText(valid));
    }
    // Only a known null test gets this far, as the empty and the unknown operators have returned.
    return Error::New(head + "使用了 " + std::string(op) +
                      "：当前 FILTER_ROWS 不支持 IS_NULL/NOT_NULL，请改用 SQL 节点（例如 WHERE `" + column +
                      "` IS NULL / IS NOT NULL）");
  }
  return {};
}

// A missing combineType gets its own message and has no default, even for a node with a single
// condition.
Error FilterRowsCombineTypeValidRule::Check(const Node& node) const {
  if (node.Type() != "FILTER_ROWS") return {};
  fw::RecordRef rec = fw::RecordOf(node);
  std::string_view combine = TextView(*rec, "combineType");
  if (combine.empty()) return Error::New("FILTER_ROWS节点缺少 combineType 字段，必须指定为 'AND' 或 'OR'");
  if (!Contains(fw::ValidCombineTypes(), combine)) {
    return Error::New("combineType '" + std::string(combine) + "' 无效，有效的值为: ['AND', 'OR']");
  }
  return {};
}

// Reads the metrics under "zoneData". A missing aggregation type is an error here, unlike a
// missing formula type in a calculator.
Error GroupByAggregationTypeValidRule::Check(const Node& node) const {
  if (node.Type() != "GROUP_BY") return {};
  fw::RecordRef rec = fw::RecordOf(node);
  const json::Value& metrics = Member(Member(*rec, "zoneData"), "metric");
  if (!metrics.is_array()) return {};
  const std::vector<std::string>& valid = fw::ValidAggregationTypes();
  size_t p = 0;
  for (const json::Value& m : metrics) {
    p++;
    if (!m.is_object()) continue;
    std::string_view aggr = TextView(m, "aggrType");
    if (!aggr.empty() && ContainsServerValue(valid, aggr, fw::AggregationTypeServerValue)) continue;
    std::string name(TextView(m, "name"));
    if (aggr.empty()) {
      return Error::New("第 " + Num(p) + " 个聚合列 '" + name + "' 缺少 aggrType 字段，必须指定聚合类型");
    }
    // The message lists the server values, since those are what the record holds, and adds the Go
    // names for the author of the script.
    return Error::New("第 " + Num(p) + " 个聚合列 '" + name + "' 的 aggrType '" + std::string(aggr) +
                      "' 无效，有效的聚合类型有: " + ListText(fw::ValidServerAggregationTypes()) +
                      " (对应Go中的: SUM, COUNT, COUNT_DISTINCT, MIN, MAX, AVG, FIRST_NOT_NULL)");
  }
  return {};
}

Error JoinDataJoinTypeValidRule::Check(const Node& node) const {
  if (node.Type() != "JOIN_DATA") return {};
  fw::RecordRef rec = fw::RecordOf(node);
  const json::Value& fuses = Member(Member(*rec, "dataFusion"), "columnFuses");
  if (!fuses.is_array()) return {};
  const std::vector<std::string>& valid = fw::ValidJoinTypes();
  size_t p = 0;
  for (const json::Value& f : fuses) {
    if (!f.is_object()) continue;
    p++;
    std::string_view join = TextView(f, "joinType");
    // A missing joinType has no message of its own: it goes through the same lookup as an empty
    // text.
    if (!ContainsServerValue(valid, join, fw::JoinTypeServerValue)) {
      return Error::New("第 " + Num(p) + " 个 JOIN 条件的 joinType '" + std::string(join) +
                        "' 无效，有效值: INNER, LEFT_OUTER, RIGHT_OUTER, OUTER (对应Go中的: INNER, LEFT_OUTER, "
                        "RIGHT_OUTER, FULL_OUTER)");
    }
  }
  return {};
}

// The union type is one value of the node, so there is no position to report. The record is
// compared with the valid names directly, without translation to server values.
Error AppendRowsUnionTypeValidRule::Check(const Node& node) const {
  if (node.Type() != "APPEND_ROWS") return {};
  fw::RecordRef rec = fw::RecordOf(node);
  std::string_view unionType = TextView(Member(*rec, "dataFusion"), "unionType");
  if (!Contains(fw::ValidUnionTypes(), unionType)) {
    return Error::New("unionType '" + std::string(unionType) +
                      "' 无效，有效值: INCLUDE_SHARED, INCLUDE_ALL, INCLUDE_FROM（对应常量 UnionTypeINCLUDESHARED / "
                      "UnionTypeINCLUDEALL / UnionTypeINCLUDEFROM）");
  }
  return {};
}

// The table holds plain pointers to the static rules above, which live as long as the program. A
// type's rules run in the order listed, which is also the order of their lines in the report. A
// node type that is not in the table, like one with an empty list, gets only the id and source
// checks.
const std::map<std::string, std::vector<const Rule*>>& NodeTypeRules() {
  static const CalculatorFormulaKeyUniqueRule kKeyUnique;
  static const CalculatorFormulaTypeValidRule kFormulaType;
  static const GroupByAggregationTypeValidRule kAggregation;
  static const FilterRowsOperatorValidRule kOperator;
  static const FilterRowsCombineTypeValidRule kCombine;
  static const JoinDataJoinTypeValidRule kJoin;
  static const AppendRowsUnionTypeValidRule kUnion;
  static const std::map<std::string, std::vector<const Rule*>> kRules = {
      {"CALCULATOR", {&kKeyUnique, &kFormulaType}},
      {"SELECT_COLUMNS", {}},
      {"GROUP_BY", {&kAggregation}},
      {"FILTER_ROWS", {&kOperator, &kCombine}},
      {"JOIN_DATA", {&kJoin}},
      {"APPEND_ROWS", {&kUnion}},
  };
  return kRules;
}

namespace {

// ASCII only and independent of the locale, so letters of other scripts are refused.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether `id` is "id_" or "tasks_" followed by letter-and-digit segments
// joined by single underscores: ^(id|tasks)_[a-zA-Z0-9]+(?:_[a-zA-Z0-9]+)*$.
bool WellFormedID(std::string_view id) {
  std::string_view rest;
  if (id.starts_with("id_")) rest = id.substr(3);
  else if (id.starts_with("tasks_")) rest = id.substr(6);
  else return false;
  // Besides refusing empty segments at the ends, this makes the look-ahead below valid: an
  // underscore is never the last character, so `rest[i + 1]` exists.
  if (rest.empty() || rest.front() == '_' || rest.back() == '_') return false;
  for (size_t i = 0; i < rest.size(); i++) {
    if (IsAlnum(rest[i])) continue;
    // Refuses any other character and a double underscore: "id_a_1" passes, "id_a__1" does not.
    if (rest[i] != '_' || rest[i + 1] == '_') return false;
  }
  return true;
}

}  // namespace

// Collects problems instead of returning at the first. `checked`, when given, is called for every
// node that is not null, whether or not it had problems.
Error ValidateGraph(const NodeTable& nodes, const std::function<void(const Node&)>& checked) {
  std::vector<std::string> lines;
  const auto& typeRules = NodeTypeRules();
  for (const auto& entry : nodes) {
    // The key of the table is what gets checked and reported, not the node's own ID().
    const std::string& id = entry.first;
    const fw::NodePtr& node = entry.second;
    if (!node) continue;
    // The head of the node's lines, made when it has one.
    std::string who;
    // Node names are fetched only for nodes with a problem, and the head is then reused for
    // further lines of the same node.
    auto line = [&](const std::string& text) {
      if (who.empty()) who = "  - 节点 '" + node->Name() + "' (ID: " + id + ") ";
      lines.push_back(who + text);
    };
    if (!WellFormedID(id)) {
      line(
          "的 ID 格式无效。预期格式为 `id_` 或 `tasks_` 后跟一个或多个字母数字段，段间可用单个下划线分隔 "
          "(例如: 'id_1751601378122' 或 'tasks_legacy_output_001')。");
    }
    std::vector<fw::NodePtr> sources = node->Sources();
    for (size_t i = 0; i < sources.size(); i++) {
      // A null source becomes a line like any other problem, and the node's rules still run.
      if (!sources[i]) line("的第 " + Num(i + 1) + " 个上游节点为空（nil），请检查传入的节点变量");
    }
    auto rules = typeRules.find(node->Type());
    if (rules != typeRules.end()) {
      for (const Rule* rule : rules->second) {
        if (Error e = rule->Check(*node)) line("违反规则: " + e.Text());
      }
    }
    if (checked) checked(*node);
  }
  if (lines.empty()) return {};
  // Counts problems, not nodes: one node with a malformed id and a null source makes two.
  std::string text = "❌ ETL 流程校验失败，发现 " + Num(lines.size()) + " 个问题:";
  for (const std::string& l : lines) text += "\n" + l;
  return Error::New(text);
}

}  // namespace drovan::runner::validation
