// Enumeration literals in a flow script: string literals standing where the
// vocabulary expects a FieldType, JoinType, ... value.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/fsutil/fsutil.h"
#include "golang/ast.h"
#include "golang/parser.h"
#include "golang/strconv.h"
#include "golang/walk.h"
#include "internal/etllint/internal.h"
#include "internal/runner/framework/enums.h"

namespace drovan::etllint {

namespace fw = runner::framework;

namespace {

// These notes end the sentence that checkEnumLiteral begins for an empty literal, so they are
// worded to follow "为空字符串：".
const char kNoteUnionType[] = "空值按默认 INCLUDE_SHARED（共有列）处理，建议显式写 UnionTypeINCLUDESHARED 避免误解";
const char kNoteUpdateMode[] =
    "空值交由服务端默认更新模式处理，建议显式写 UpdateModeOVERWRITE / UpdateModeAPPEND / UpdateModeUPSERT";

// Leaves Open unset, which means that the kind's own spec decides: despite the name, a kind whose
// spec is open stays open here. OpenField forces openness for its positions whatever the spec
// says.
enumParam Closed(const char* kind) { return enumParam{kind, std::nullopt, "", false}; }
enumParam OpenField() { return enumParam{fw::EnumFieldType, true, "", false}; }

using KindTable = std::map<fw::EnumKind, fw::EnumSpec>;

// Holds references only; the result, file set and kind table belong to LintScript and must outlive
// the walk.
struct scriptLinter {
  LintResult& r;
  golang::FileSet& fset;
  const KindTable& kinds;

  void visit(golang::Node* n);
  void checkCall(const golang::CallExpr* call);
  void checkStructLiteral(const std::string& record, const golang::CompositeLit* lit);
  void checkEnumLiteral(const enumParam& p, const golang::Expr* e, const std::string& label);
};

// Called for each node of the syntax tree. Returning early does not end the descent, since the
// callback in LintScript keeps the walk going, so calls nested in arguments are still reached. A
// composite literal without a type of its own is skipped here, because only the enclosing list
// knows its record name: in []Field{{Name: "a"}} the inner braces are checked from the outer
// literal.
void scriptLinter::visit(golang::Node* n) {
  if (auto* call = n->As<golang::CallExpr>()) {
    checkCall(call);
    return;
  }
  auto* lit = n->As<golang::CompositeLit>();
  if (!lit || !lit->type) return;
  if (auto* id = lit->type->As<golang::Ident>()) {
    checkStructLiteral(std::string(id->name), lit);
    return;
  }
  auto* list = lit->type->As<golang::ArrayType>();
  if (!list || !list->elt) return;
  auto* elt = list->elt->As<golang::Ident>();
  if (!elt) return;
  for (const golang::Expr* e : lit->elts) {
    // Elements naming their own type are checked when the walk reaches them.
    if (auto* inner = e->As<golang::CompositeLit>(); inner && !inner->type) checkStructLiteral(std::string(elt->name), inner);
  }
}

// Matches functions called by their bare name. A qualified call such as pkg.BasicField(...) has a
// selector in place of an identifier and draws nothing.
void scriptLinter::checkCall(const golang::CallExpr* call) {
  const golang::Ident* fn = call->fun ? call->fun->As<golang::Ident>() : nullptr;
  if (!fn) return;
  const auto& table = enumArgTable();
  auto it = table.find(std::string(fn->name));
  if (it == table.end()) return;
  for (const auto& [index, param] : it->second) {
    // Indexes count from 0 and the message from 1: index 4 of BasicJoinData needs at least five
    // arguments and is shown as the 5th. A shorter call is passed over, not reported.
    if (call->args.size() <= static_cast<size_t>(index)) continue;
    checkEnumLiteral(param, call->args[index], std::string(fn->name) + " 第 " + std::to_string(index + 1) + " 个参数");
  }
}

// Looks at keyed elements only. Values given by position, as in Field{"a", "b"}, carry no field
// name and are passed over.
void scriptLinter::checkStructLiteral(const std::string& record, const golang::CompositeLit* lit) {
  const auto& table = enumFieldTable();
  auto it = table.find(record);
  if (it == table.end()) return;
  for (const golang::Expr* e : lit->elts) {
    const auto* kv = e->As<golang::KeyValueExpr>();
    if (!kv || !kv->key) continue;
    const auto* key = kv->key->As<golang::Ident>();
    if (!key) continue;
    auto field = it->second.find(std::string(key->name));
    if (field == it->second.end()) continue;
    checkEnumLiteral(field->second, kv->value, record + "." + std::string(key->name));
  }
}

// Judges string literals alone; a constant, a variable or a concatenation ends here without a
// finding. What follows goes from the empty literal to a value that has a constant and then to an
// unknown value, and each literal draws at most one finding.
void scriptLinter::checkEnumLiteral(const enumParam& p, const golang::Expr* e, const std::string& label) {
  const auto* lit = e ? e->As<golang::BasicLit>() : nullptr;
  if (!lit || lit->tok != golang::Token::STRING) return;
  std::optional<std::string> value = golang::Unquote(lit->value);
  if (!value) return;
  const std::string& v = *value;

  fw::EnumSpec spec;
  if (auto it = kinds.find(p.Kind); it != kinds.end()) spec = it->second;
  // The position may override the kind. The Type of Formula is closed while the Type of Field is
  // open, although both hold the same kind.
  bool open = p.Open ? *p.Open : spec.Open;
  std::vector<std::string> values = spec.Values.value_or(std::vector<std::string>{});

  golang::Position pos = fset.PositionFor(lit->value_pos, true);
  std::string where = fsutil::Base(pos.filename) + ":" + std::to_string(pos.line);

  // An empty literal is silent or draws the position's note if either is set. Otherwise it falls
  // through and is judged like any other value.
  if (v.empty()) {
    if (p.EmptySilent) return;
    if (!p.EmptyNote.empty()) {
      r.addWarning("", "", "", where + " " + label + " 为空字符串：" + p.EmptyNote);
      return;
    }
  }
  // The value is known, so the literal works as written. The constant is still suggested at closed
  // positions; open positions accept the literal without a word.
  if (auto [constant, ok] = fw::EnumConstName(p.Kind, v); ok) {
    if (open) return;
    r.addWarning("", "", "",
                 where + " " + label + " 建议用常量 " + constant + " 代替字面量 " + std::string(lit->value) +
                     "（常量名拼错会在 export 前被脚本解释器报错，字面量不会）");
    return;
  }
  std::string suggestion = closestEnumValue(p.Kind, values, v);
  // An unknown value is an error only where the set is closed. At an open position it may be a
  // type that came from the server, so it gets a warning.
  if (!open) {
    std::string joined;
    for (size_t i = 0; i < values.size(); i++) joined += (i ? ", " : "") + values[i];
    std::string msg = where + " " + label + " 的值 " + golang::Quote(v) + " 不是合法的 " + p.Kind + "，合法值: " + joined;
    if (!suggestion.empty()) msg += "；是否想用 " + suggestion + "？";
    r.addError("", "", "", msg);
  } else {
    std::string msg = where + " " + label + " 的值 " + golang::Quote(v) + " 不在 " + p.Kind +
                      " 常量列表中（该位置允许服务端返回的其他类型，若为手写请核对）";
    if (!suggestion.empty()) msg += "；最接近的常量: " + suggestion;
    r.addWarning("", "", "", msg);
  }
}

}  // namespace

// The table is built on the first call and never freed, so references to it stay valid until the
// process ends.
const std::map<std::string, std::map<int, enumParam>>& enumArgTable() {
  // Positions count from 0.
  static const auto* table = new std::map<std::string, std::map<int, enumParam>>{
      {"BasicJoinData", {{4, Closed(fw::EnumJoinType)}}},
      {"BasicFilterRows", {{3, Closed(fw::EnumCombineType)}}},
      {"BasicAppendRows", {{3, enumParam{fw::EnumUnionType, std::nullopt, kNoteUnionType, false}}}},
      {"BasicFilterCondition", {{1, Closed(fw::EnumFilterOperator)}}},
      {"BasicField", {{1, OpenField()}}},
      {"BasicFieldWithAlias", {{1, OpenField()}}},
      {"BasicGroupByColumn", {{1, OpenField()}}},
      {"BasicGroupByColumnWithAlias", {{1, OpenField()}}},
      {"BasicAggregationColumn", {{1, OpenField()}, {2, Closed(fw::EnumAggregationType)}}},
      {"BasicAggregationColumnWithAlias", {{1, OpenField()}, {2, Closed(fw::EnumAggregationType)}}},
  };
  return *table;
}

const std::map<std::string, std::map<std::string, enumParam>>& enumFieldTable() {
  // Keys are the record and field names as a script spells them. Formula's Type differs from the
  // other Type entries: it is closed, and an empty value there is accepted silently.
  static const auto* table = new std::map<std::string, std::map<std::string, enumParam>>{
      {"Formula", {{"Type", enumParam{fw::EnumFieldType, false, "", true}}}},
      {"Field", {{"Type", OpenField()}}},
      {"GroupByColumn", {{"Type", OpenField()}}},
      {"AggregationColumn", {{"AggregationType", Closed(fw::EnumAggregationType)}, {"Type", OpenField()}}},
      {"FilterCondition", {{"Operator", Closed(fw::EnumFilterOperator)}}},
      {"FilterValue", {{"Type", Closed(fw::EnumFilterValueType)}}},
      {"JoinDataConfig", {{"JoinType", Closed(fw::EnumJoinType)}}},
      {"FilterRowsConfig", {{"CombineType", Closed(fw::EnumCombineType)}}},
      {"AppendRowsConfig", {{"UnionType", enumParam{fw::EnumUnionType, std::nullopt, kNoteUnionType, false}}}},
      {"OutputDatasourceConfig", {{"UpdateMode", enumParam{fw::EnumUpdateMode, std::nullopt, kNoteUpdateMode, false}}}},
      {"IncrementOutputDatasetConfig",
       {{"UpdateMode", enumParam{fw::EnumUpdateMode, std::nullopt, kNoteUpdateMode, false}}}},
  };
  return *table;
}

// Keeps just two rows of the distance table: `prev` for the first i-1 bytes of `a` and `cur` for
// the first i. "INER" against "INNER" gives 1, for the one inserted N.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row becomes `prev`, so the answer is read from `prev` after the loop, also when
    // `a` is empty and the loop never runs.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string closestEnumValue(const std::string& kind, const std::vector<std::string>& values, std::string_view v) {
  std::string t = toUpperText(trimSpace(v));
  // An empty text is a prefix of every value and would get distance 0 to all of them below, so it
  // must leave here without a suggestion.
  if (t.empty()) return "";
  struct cand {
    std::string v;
    size_t d;
  };
  std::vector<cand> cands;
  for (const std::string& w : values) {
    size_t d = editDistance(t, w);
    // An abbreviation or an overlong form counts as an exact hit. "INT" is 4 edits from "INTEGER"
    // and would be dropped by the limit of 3, but as a prefix it gets 0.
    if (w.starts_with(t) || t.starts_with(w)) d = 0;
    if (d <= 3) cands.push_back(cand{w, d});
  }
  if (cands.empty()) return "";
  // Equal distances are settled by the value's own order, so the suggestion does not depend on the
  // order of `values`.
  std::sort(cands.begin(), cands.end(),
            [](const cand& x, const cand& y) { return x.d != y.d ? x.d < y.d : x.v < y.v; });
  return fw::EnumConstName(kind, cands.front().v).first;
}

// Parses the script, then walks the whole tree once. A script that does not parse gives a single
// error and no other findings. The arena is handed to the parser and has to live as long as the
// tree is in use, as does the file set that resolves positions.
LintResult LintScript(const std::string& filename, std::string_view src) {
  LintResult r;
  golang::FileSet fset;
  golang::Arena arena;
  Result<golang::File*> file = golang::ParseFileOrError(fset, arena, filename, src, 0);
  if (!file.ok()) {
    r.addError("", "", "", "无法解析 " + filename + ": " + file.error().Text());
    return r;
  }
  KindTable kinds = fw::Enums();
  scriptLinter linter{r, fset, kinds};
  // The callback can be given a null node, which is passed over. Returning true makes the walk go
  // down into the children.
  golang::Inspect(*file, [&](golang::Node* n) {
    if (n) linter.visit(n);
    return true;
  });
  return r;
}

}  // namespace drovan::etllint
