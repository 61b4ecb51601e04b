// Checks of single action records: calculator formulas, SQL scripts,
// repeated aliases and white space around column names.
#include <charconv>
#include <cstdint>

#include "base/regex/regex.h"
#include "internal/etllint/internal.h"

namespace drovan::etllint {

namespace {

// Each regex is compiled once and shared by the checks below; (?i) makes each one ignore letter
// case, so it can run on the script as written.
struct Patterns {
  // The word boundaries keep longer names out: input12 yields group 1 = "12", while myinput1 and
  // input1_x do not match.
  regex::Regexp input = regex::Regexp::MustCompile(R"((?i)\binput(\d+)\b)");
  regex::Regexp notEqualNull = regex::Regexp::MustCompile(R"((?i)(<>|!=)\s*NULL\b)");
  regex::Regexp equalNull = regex::Regexp::MustCompile(R"((?i)=\s*NULL\b)");
  regex::Regexp isNull = regex::Regexp::MustCompile(R"((?i)IS\s+(NOT\s+)?NULL\b)");
  // Matches from the parenthesis closing one CTE body to the one opening the next, so splitting
  // "WITH a AS (SELECT 1), b AS (SELECT 2)" gives "WITH a AS (SELECT 1" and "SELECT 2)".
  regex::Regexp cteSeam = regex::Regexp::MustCompile(R"((?i)\)\s*,?\s*\w+\s+AS\s*\()");
  regex::Regexp unionSeam = regex::Regexp::MustCompile(R"((?i)\bUNION\s+(ALL\s+)?)");
};

// Built on the first call and never destroyed, so the reference stays valid until the process
// ends.
const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

// The size test comes first because the unsigned subtraction would wrap for a suffix longer than
// s.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void checkCalculatorFormulas(LintResult& r, const json::Value& node, const std::string& id, const std::string& name) {
  int number = 0;
  for (const json::Value* f : objectArray(MemberOf(node, "formulas"))) {
    // Counted before typed formulas are skipped, so an unnamed untyped formula after one typed
    // formula is labelled as number 2.
    number++;
    if (!trimSpace(json::FirstTextOf(*f, {"type"}, json::Trim::kKeep)).empty()) continue;
    std::string label = json::FirstTextOf(*f, {"name"}, json::Trim::kKeep);
    if (label.empty()) label = "第 " + std::to_string(number) + " 个公式";
    r.addWarning(id, name, "CALCULATOR",
                 "计算列 " + label +
                     " 未声明 Type，导出的 type 将为空字符串，可能导致下游 GROUP_BY/JOIN 静态检查出现“类型不匹配字段”；"
                     "请显式填写 STRING/LONG/INT/DOUBLE/FLOAT/DATE/TIMESTAMP/BOOL/DECIMAL/ARRAY 等类型");
  }
}

// Without a string "sql" this adds exactly one error, worded by whether "sqlScript" is there, and
// stops. Otherwise the checks run independently, and one script can collect several findings.
void checkSQLScript(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                    int sourceCount, const AliasMaps& maps) {
  const char* kType = "SQL_SCRIPT";
  bool hasSQLScript = node.is_object() && node.contains("sqlScript");
  const json::Value* sqlValue = MemberOf(node, "sql");
  bool hasSQL = sqlValue && sqlValue->is_string();
  if (hasSQLScript && !hasSQL) r.addError(id, name, kType, "检测到 sqlScript 字段（应为 sql），服务端保存后该字段不会生效");
  if (!hasSQL) {
    if (!hasSQLScript) r.addError(id, name, kType, "SQL_SCRIPT 节点缺少 sql 字段");
    return;
  }
  const std::string& sql = sqlValue->get_ref<const std::string&>();
  const Patterns& p = patterns();

  // Only the highest input number matters, as sources are counted from 1: a script using input1
  // and input3 with two sources gives 3 > 2, an error. input0 leaves this at 0 and skips the
  // comparison.
  int64_t highest = 0;
  for (const auto& m : p.input.FindAllStringSubmatch(sql, -1)) {
    const std::string& digits = m[1];
    int64_t v = 0;
    // The pattern lets only digits through, so overflow is the one way this can fail; a value of 0
    // then never raises the highest number.
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec != std::errc()) v = 0;  // beyond the 64-bit range
    if (v > highest) highest = v;
  }
  if (highest > 0) {
    if (sourceCount == 0) {
      r.addError(id, name, kType, "SQL 引用了 input" + std::to_string(highest) + "，但该节点没有输入源（sources 为空或缺失）");
    } else if (sourceCount < highest) {
      r.addError(id, name, kType,
                 "SQL 引用了 input" + std::to_string(highest) + "，但该节点只有 " + std::to_string(sourceCount) +
                     " 个输入源");
    }
  }
  if (p.notEqualNull.MatchString(sql)) r.addError(id, name, kType, "SQL 中使用了 <> NULL 或 != NULL，应改为 IS NOT NULL");
  // A single IS NULL or IS NOT NULL anywhere in the script suppresses this warning: "a = NULL OR b
  // IS NULL" adds nothing here.
  if (p.equalNull.MatchString(sql) && !p.isNull.MatchString(sql))
    r.addWarning(id, name, kType, "SQL 中可能使用了 = NULL，应改为 IS NULL");

  // Trimmed so that a final semicolon is still seen when blanks or line ends follow it.
  std::string trimmed = trimSpace(sql);
  if (endsWith(trimmed, ";")) r.addWarning(id, name, kType, "SQL 末尾有多余分号，在某些引擎中可能导致语法错误");

  // The UNION check needs this form too, since it looks for SELECT and FROM in capitals.
  std::string upper = toUpperText(sql);
  if (upper.find("WITH") != std::string::npos) {
    for (const std::string& piece : p.cteSeam.Split(sql, -1)) {
      std::string tp = trimSpace(piece);
      // A piece that is also the tail of the script is left out, so the script's own final
      // semicolon is not reported again as one inside a CTE. "WITH a AS (SELECT 1;), b AS (SELECT
      // 2)" has a first piece ending in ";" that is not the tail, and is reported.
      if (endsWith(tp, ";") && !endsWith(trimmed, tp)) {
        r.addWarning(id, name, kType, "CTE 子查询内可能包含多余分号");
        break;
      }
    }
  }
  checkUnionColumnCount(r, upper, id, name);
  checkSQLRawFieldNameReferences(r, node, id, name, sql, maps);
}

// Counts the top-level commas of each branch's select list and compares the counts. upperSQL must
// already be in upper case.
void checkUnionColumnCount(LintResult& r, const std::string& upperSQL, const std::string& id, const std::string& name) {
  std::vector<std::string> pieces = patterns().unionSeam.Split(upperSQL, -1);
  if (pieces.size() < 2) return;
  std::vector<int> counts;
  for (const std::string& raw : pieces) {
    std::string piece = trimSpace(raw);
    // A branch that starts otherwise, such as one in parentheses, adds no count, so the numbers in
    // the message run over the counted SELECTs only.
    if (piece.compare(0, 6, "SELECT") != 0) continue;
    size_t from = piece.find("FROM");
    std::string list = piece.substr(6, from == std::string::npos ? std::string::npos : from - 6);
    // A star hides the real number of columns, so one in any counted branch, even within COUNT(*),
    // ends the whole check without a finding.
    if (list.find('*') != std::string::npos) return;
    // Commas count only at depth 0: " A, COALESCE(B, C) " has one such comma, so count goes from 1
    // to 2.
    int depth = 0, count = 1;
    for (char c : list) {
      if (c == '(') depth++;
      else if (c == ')') depth--;
      else if (c == ',' && depth == 0) count++;
    }
    counts.push_back(count);
  }
  if (counts.size() < 2) return;
  // Each count is held against the first and only the first mismatch is reported: counts 2, 2, 3
  // name SELECT 3.
  for (size_t i = 1; i < counts.size(); i++) {
    if (counts[i] != counts[0]) {
      r.addError(id, name, "SQL_SCRIPT",
                 "UNION 各分支列数不一致：第 1 个 SELECT 有 " + std::to_string(counts[0]) + " 列，第 " +
                     std::to_string(i + 1) + " 个有 " + std::to_string(counts[i]) + " 列");
      return;
    }
  }
}

void checkDuplicateAlias(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                         const std::string& type) {
  const json::Value* cols = MemberOf(node, "columns");
  if (!cols || !cols->is_array()) return;
  std::map<std::string, int> latest;
  int number = 0;
  for (const auto& el : *cols) {
    // Elements that are not objects are counted too, so the number is the 1-based position in the
    // array.
    number++;
    if (!el.is_object()) continue;
    // A column is known by its alias, or by its name when it has none, so an alias can clash with
    // another column's plain name.
    std::string key = TextOf(el, "alias");
    if (key.empty()) key = TextOf(el, "name");
    if (key.empty()) continue;
    auto it = latest.find(key);
    if (it != latest.end()) {
      r.addWarning(id, name, type,
                   "列别名 '" + key + "' 重复出现（第 " + std::to_string(it->second) + " 列和第 " +
                       std::to_string(number) + " 列）");
    }
    // Keeps the latest position, so a name at columns 1, 3 and 5 is reported as 1 with 3, then 3
    // with 5.
    latest[key] = number;
  }
}

void checkFieldWhitespace(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                          const std::string& type) {
  for (const json::Value* col : objectArray(MemberOf(node, "columns"))) {
    for (const char* key : {"name", "alias"}) {
      std::string v = TextOf(*col, key);
      if (v.empty()) continue;
      // Independent of the next test: a line break at the end of a value triggers both warnings,
      // one in the middle only the second.
      if (trimSpace(v) != v) r.addWarning(id, name, type, std::string("字段 ") + key + " '" + v + "' 首尾包含空白或换行");
      if (v.find_first_of("\n\r") != std::string::npos)
        r.addWarning(id, name, type, std::string("字段 ") + key + " '" + v + "' 包含换行符");
    }
  }
}

}  // namespace drovan::etllint
