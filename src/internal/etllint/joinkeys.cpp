// Join key checks: what each node offers per field name (type, joinability,
// identity), then every key pair of every JOIN_DATA node against it.
#include "internal/etllint/internal.h"
#include "internal/runner/fields/fields.h"

namespace drovan::etllint {

namespace {

std::string displayJoinType(const std::string& t) { return t.empty() ? "未知" : t; }
// This and the next helper expect type names that have been through NormalizeType, as
// joinTypeRiskGuidance passes them.
bool isNumericJoinType(const std::string& t) { return t == "INTEGER" || t == "DECIMAL"; }
bool isTemporalJoinType(const std::string& t) { return t == "DATE" || t == "TIMESTAMP"; }

// Returns a reference into `facts`, or to one shared empty entry when the node or field is
// unknown. That entry is static because the reference outlives the call. Its empty Type, with
// Ambiguous false and rowJoinable() true, takes an unknown key past the two error cases of
// checkJoinKeyTypes to the warning about an unconfirmed type.
const joinFieldInfo& lookup(const JoinFacts& facts, const std::string& node, const std::string& field) {
  static const joinFieldInfo kEmpty;
  auto n = facts.find(node);
  if (n == facts.end()) return kEmpty;
  auto f = n->second.find(field);
  return f == n->second.end() ? kEmpty : f->second;
}

}  // namespace

// Files each field under all the names it carries, raw and display alike, since a join key may use
// either. Types are trimmed and upper-cased here, so " string" and "STRING" do not count as a
// mismatch later.
void addJoinFields(FieldFacts& fields, const json::Value* value) {
  for (const json::Value* f : objectArray(value)) {
    std::string type = toUpperText(trimSpace(json::FirstTextOf(*f, {"type", "fdType"}, json::Trim::kKeep)));
    std::string joinability = toLowerText(json::FirstTextOf(*f, {"joinability", "calculationType"}, json::Trim::kKeep));
    std::string identity = json::FirstTextOf(*f, {"fdId", "id"}, json::Trim::kKeep);
    // Without an id the field's name serves as its identity, so that two entries can still be told
    // apart.
    if (identity.empty()) identity = json::FirstTextOf(*f, {"name", "newName", "alias", "displayName", "showName"}, json::Trim::kKeep);
    for (const char* key : {"newName", "alias", "displayName", "showName", "name"}) {
      std::string n = trimSpace(TextOf(*f, key));
      if (n.empty()) continue;
      auto it = fields.find(n);
      if (it == fields.end()) {
        fields.emplace(n, joinFieldInfo{type, joinability, identity, false});
        continue;
      }
      joinFieldInfo& e = it->second;
      // The same name with two different identities is ambiguous: fields with fdId "a" and "b"
      // that are both named "id" mark "id", and the mark is not cleared again. Otherwise the entry
      // is taken for the same field, and only a missing type or joinability is filled in. This
      // also covers a field whose name and alias are equal, which meets its own entry on the
      // second key.
      if (!e.Identity.empty() && !identity.empty() && e.Identity != identity) {
        e.Ambiguous = true;
      } else {
        if (e.Type.empty()) e.Type = type;
        if (e.Joinability.empty()) e.Joinability = joinability;
      }
    }
  }
}

// Merges the fields, columns and selectedColumns of a node into one table. The order matters,
// because addJoinFields keeps the first non-empty type it sees for a name. Nodes without an id or
// without named fields get no entry, and lookup then answers with its empty one.
JoinFacts collectJoinFieldsByNode(const std::vector<const json::Value*>& nodes) {
  JoinFacts facts;
  for (const json::Value* n : nodes) {
    std::string id = TextOf(*n, "id");
    if (id.empty()) continue;
    FieldFacts fields;
    addJoinFields(fields, MemberOf(*n, "fields"));
    addJoinFields(fields, MemberOf(*n, "columns"));
    const json::Value* fusion = MemberOf(*n, "dataFusion");
    if (fusion && fusion->is_object() && !fusion->empty()) addJoinFields(fields, MemberOf(*fusion, "selectedColumns"));
    if (!fields.empty()) facts[id] = std::move(fields);
  }
  return facts;
}

// Normalization serves only the choice of the text; the caller has already found the types as
// written to differ. INTEGER with DECIMAL gets the numeric advice and STRING with DECIMAL the
// coercion advice in either order, while STRING with DATE fits none of the cases and gets the
// general text.
std::string joinTypeRiskGuidance(const std::string& left, const std::string& right) {
  std::string l = runner::fields::NormalizeType(left);
  std::string r = runner::fields::NormalizeType(right);
  if (isNumericJoinType(l) && isNumericJoinType(r))
    return "Spark 可能进行数值类型提升；存在精度损失、溢出或截断风险，建议显式统一为目标数值类型。";
  if ((l == "STRING" && isNumericJoinType(r)) || (r == "STRING" && isNumericJoinType(l)))
    return "Spark 可能发生隐式数值 coercion；纯数字可能匹配，前导零会被数值化（例如 001 可能匹配 1），"
           "非数字值可能无法匹配，超长 ID 可能丢失精度；建议统一为 STRING。";
  if (isTemporalJoinType(l) && isTemporalJoinType(r))
    return "Spark 可能进行日期时间转换；存在时区、日期截断和时间精度风险，建议显式统一为 DATE 或 TIMESTAMP。";
  return "Spark 可能进行隐式转换或直接拒绝；具体转换规则取决于引擎和数据值，建议显式统一 JOIN 键类型。";
}

// Draws at most one finding per key pair. The cases are tried from ambiguity through row-level use
// and missing type to type mismatch; the first two are errors and the last two warnings. Types are
// compared only once both are known and the fields are unique.
void checkJoinKeyTypes(LintResult& r, const json::Value& node, const std::string& id, const std::string& name,
                       const JoinFacts& facts) {
  const json::Value* fusion = MemberOf(node, "dataFusion");
  if (!fusion || !fusion->is_object() || fusion->empty()) return;
  std::vector<std::string> sources = sourceIDs(node);
  for (const json::Value* group : objectArray(MemberOf(*fusion, "columnFuses"))) {
    std::string leftKey = json::FirstTextOf(*group, {"leftKey"}, json::Trim::kKeep);
    std::string rightKey = json::FirstTextOf(*group, {"rightKey"}, json::Trim::kKeep);
    // If either side is missing, both are replaced by the first two sources. A group that has only
    // leftKey "n3" in a node with sources n1 and n2 is therefore checked as n1 against n2.
    if ((leftKey.empty() || rightKey.empty()) && sources.size() >= 2) {
      leftKey = sources[0];
      rightKey = sources[1];
    }
    for (const json::Value* pair : objectArray(MemberOf(*group, "predicates"))) {
      std::string lc = json::FirstTextOf(*pair, {"leftColumn"}, json::Trim::kKeep);
      std::string rc = json::FirstTextOf(*pair, {"rightColumn"}, json::Trim::kKeep);
      if (lc.empty() || rc.empty()) continue;
      const joinFieldInfo& lf = lookup(facts, leftKey, lc);
      const joinFieldInfo& rf = lookup(facts, rightKey, rc);
      if (lf.Ambiguous || rf.Ambiguous) {
        r.addError(id, name, "JOIN_DATA",
                   "JOIN 键字段存在歧义: " + lc + " 或 " + rc + " 对应多个字段，请改用唯一字段名并检查 alias。");
      } else if (!lf.rowJoinable() || !rf.rowJoinable()) {
        r.addError(id, name, "JOIN_DATA",
                   "JOIN 键不可用于行级计算: " + lc + "(" + lf.Joinability + ") = " + rc + "(" + rf.Joinability +
                       ")。aggregation/window 计算字段不能作为行级 JOIN 键，请先在 ETL 中生成普通计算列。");
      } else if (lf.Type.empty() || rf.Type.empty()) {
        r.addWarning(id, name, "JOIN_DATA",
                     "无法确认 JOIN 键类型: " + lc + "(" + displayJoinType(lf.Type) + ") = " + rc + "(" +
                         displayJoinType(rf.Type) + ")。请检查字段名、alias 和输入 schema，避免静默依赖引擎推断。");
      } else if (lf.Type != rf.Type) {
        r.addWarning(id, name, "JOIN_DATA",
                     "JOIN 键类型不一致: " + lc + "(" + lf.Type + ") = " + rc + "(" + rf.Type + ")。" +
                         joinTypeRiskGuidance(lf.Type, rf.Type));
      }
    }
  }
}

}  // namespace drovan::etllint
