// Script assembly: the file, DefineETL, the dispatcher and the expression
// forms that every statement generator writes the same way.
#include <cmath>
#include <cstdint>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fmt/format.h"
#include "base/fmt/value.h"
#include "golang/printer.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/internal.h"

namespace drovan::runner::importer {

using golang::Builder;
using golang::Expr;

std::string DefaultText(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return fmt::FormatValue(v);
}

Expr* StrLit(Builder& b, std::string_view s) { return b.String(s); }

Expr* Bool(Builder& b, bool v) { return b.Name(v ? "true" : "false"); }

Expr* EnumExpr(Builder& b, std::string_view kind, std::string_view value) {
  auto [name, ok] = framework::EnumConstName(kind, value);
  if (ok) return b.Name(name);
  return b.String(value);
}

namespace {

// Truncation toward zero; values outside the int64 range saturate.
int64_t Truncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

double NumberOr0(const json::Value& obj, std::string_view key) {
  const json::Value* v = MemberOf(obj, key);
  return v && v->is_number() ? v->get<double>() : 0;
}

}  // namespace

Expr* PositionExpr(Builder& b, double x, double y) {
  return b.Composite(b.Name("Position"),
                     {b.KeyValue("X", b.Int(Truncate(x))), b.KeyValue("Y", b.Int(Truncate(y)))});
}

Expr* NodePosition(Builder& b, const json::Value& details) {
  const json::Value* pos = ObjectOf(details, "position");
  if (!pos) return PositionExpr(b, 0, 0);
  return PositionExpr(b, NumberOr0(*pos, "x"), NumberOr0(*pos, "y"));
}

Expr* ListLit(Builder& b, Expr* type, std::vector<Expr*> elts) { return b.Composite(b.SliceOf(type), std::move(elts)); }

Expr* ListLit(Builder& b, const std::string& type, std::vector<Expr*> elts) {
  return ListLit(b, b.Name(type), std::move(elts));
}

Expr* FieldsArrayExpr(Builder& b, const json::Value& list) {
  std::vector<Expr*> elts;
  for (const json::Value& f : list) {
    if (!f.is_object()) continue;
    std::string name = TextOf(f, "name"), type = TextOf(f, "type");
    std::string display;
    for (const char* key : {"alias", "displayName", "showName"}) {
      display = TextOf(f, key);
      if (!display.empty()) break;
    }
    if (!display.empty() && display != name)
      elts.push_back(b.Call("BasicFieldWithAlias", {StrLit(b, name), EnumExpr(b, "FieldType", type), StrLit(b, display)}));
    else
      elts.push_back(b.Call("BasicField", {StrLit(b, name), EnumExpr(b, "FieldType", type)}));
  }
  return ListLit(b, "Field", std::move(elts));
}

InputFields::InputFields(const json::Value& otherFields) {
  const json::Value* inputs = ListOf(otherFields, "inputs");
  if (!inputs) return;
  lists_.reserve(inputs->size());
  for (const json::Value& entry : *inputs) {
    if (!entry.is_object()) continue;
    const json::Value* id = MemberOf(entry, "dsId");
    if (!id || !id->is_string()) continue;
    const json::Value* fields = ListOf(entry, "fields");
    if (!fields) continue;
    lists_.try_emplace(id->get_ref<const std::string&>(), fields);
  }
}

const json::Value* InputFields::Find(std::string_view dsId) const {
  auto it = lists_.find(dsId);
  return it == lists_.end() ? nullptr : it->second;
}

Expr* FieldsExpr(Builder& b, const InputFields& inputs, const json::Value& details) {
  const json::Value* own = ListOf(details, "fields");
  if (own && !own->empty()) return FieldsArrayExpr(b, *own);
  std::string dsId = TextOf(details, "inputDsId");
  if (!dsId.empty())
    if (const json::Value* fields = inputs.Find(dsId)) return FieldsArrayExpr(b, *fields);
  return ListLit(b, "Field", {});
}

bool IsNodeFileType(std::string_view type) {
  return type == "VALUE_MAPPER" || type == "SINGLE_VALUE_MAPPER" || type == "INPUT_DATASOURCE" ||
         type == "OUTPUT_DATASOURCE" || type == "INCREMENT_OUTPUT_DATASET";
}

namespace {

using Generator = Result<Stmts> (*)(GenContext&, const NodeInput&);

const std::unordered_map<std::string_view, Generator>& Generators() {
  static const std::unordered_map<std::string_view, Generator> table = {
      {"INPUT_DATASET", GenerateInputDatasetStatement},
      {"OUTPUT_DATASET", GenerateOutputDatasetStatement},
      {"SQL_SCRIPT", GenerateSqlScriptStatement},
      {"CALCULATOR", GenerateCalculatorStatement},
      {"TRIM_COLUMNS", GenerateTrimColumnsStatement},
      {"COMBINE_COLUMNS", GenerateCombineColumnsStatement},
      {"SELECT_COLUMNS", GenerateSelectColumnsStatement},
      {"REMOVE_DUPLICATES", GenerateRemoveDuplicatesStatement},
      {"FILTER_ROWS", GenerateFilterRowsStatement},
      {"JOIN_DATA", GenerateJoinDataStatement},
      {"GROUP_BY", GenerateGroupByStatement},
      {"APPEND_ROWS", GenerateAppendRowsStatement},
      {"VALUE_MAPPER", GenerateLoadNodeFromFileStatement},
      {"SINGLE_VALUE_MAPPER", GenerateLoadNodeFromFileStatement},
      {"INPUT_DATASOURCE", GenerateLoadNodeFromFileStatement},
      {"OUTPUT_DATASOURCE", GenerateLoadNodeFromFileStatement},
      {"INCREMENT_OUTPUT_DATASET", GenerateLoadNodeFromFileStatement},
  };
  return table;
}

// The SQL script node that stands in for a node with fallback SQL.
Result<Stmts> FallbackStatement(GenContext& c, const NodeInput& n) {
  const JSONNode& node = n.node;
  bool hasSQL = c.sqlFiles.count(node.ID) > 0;
  size_t nsrc = node.Sources.size();
  if (node.Type == "GROUP_BY") {
    if (!hasSQL)
      return Error::New(fmt::Sprintf(
          "GROUP_BY节点 '%s' 包含高级特性 (newDim/newMetric/newCalculationField)，本地 SQL 生成失败", node.Name));
    c.out << fmt::Sprintf("🔄 节点类型 'GROUP_BY' 包含高级特性，使用本地生成的 SQL fallback: %s\n", node.Name);
  } else if (node.Type == "JOIN_DATA") {
    if (!hasSQL)
      return Error::New(fmt::Sprintf("JOIN_DATA节点有%d个源，当前只支持2个源的JOIN，且本地 SQL 生成失败", nsrc));
    c.out << fmt::Sprintf("🔄 节点类型 'JOIN_DATA' 有%d个源，使用本地生成的 SQL fallback: %s\n", nsrc, node.Name);
  } else if (nsrc == 0) {
    return Error::New(fmt::Sprintf(
        "节点 '%s' (ID: %s, 类型: %s) 为输入型节点（无上游 source），无法用 SQL_SCRIPT fallback 表达。需要后续版本添加原生支持",
        node.Name, node.ID, node.Type));
  } else if (!hasSQL) {
    return Error::New(fmt::Sprintf(
        "节点 '%s' (ID: %s, 类型: %s) 暂无原生代码生成支持，且本地 SQL 生成失败。\n请等待后续版本添加原生支持", node.Name,
        node.ID, node.Type));
  } else {
    c.out << fmt::Sprintf("🔄 节点类型 '%s' 不支持，使用本地生成的 SQL fallback: %s\n", node.Type, node.Name);
  }
  JSONNode stand;
  stand.ID = node.ID;
  stand.Name = node.Name + " (SQL Fallback)";
  stand.Type = "SQL_SCRIPT";
  stand.Sources = node.Sources;
  stand.SourcesNull = node.SourcesNull;
  const json::Value* pos = MemberOf(node.Details, "position");
  stand.Details = json::Value::object();
  stand.Details["position"] = pos ? *pos : json::Value(nullptr);
  return GenerateSqlScriptStatement(c, NodeInput{n.var, n.sourceVars, stand});
}

Result<Stmts> NodeStatement(GenContext& c, const std::unordered_map<std::string, std::string>& vars,
                            const std::string& var, const JSONNode& node) {
  NodeInput in{var, {}, node};
  in.sourceVars.reserve(node.Sources.size());
  for (const std::string& s : node.Sources) {
    auto it = vars.find(s);
    if (it == vars.end()) return Error::New(fmt::Sprintf("未定义的源节点ID: %s", s));
    in.sourceVars.push_back(it->second);
  }
  auto it = Generators().find(node.Type);
  if (it == Generators().end() || needsFallbackSQL(node.ID, node.Name, node.Type, node.Sources, node.Details).first)
    return FallbackStatement(c, in);
  return it->second(c, in);
}

}  // namespace

namespace {

// The text of `stmts` as they stand in a function body, each on a line of
// its own after a line feed and one tab: what a block of them prints
// between its braces.
std::string BodyText(const std::vector<golang::Stmt*>& stmts, Builder& b) {
  std::string block = golang::PrintNode(b.Block(stmts));
  // "{" + lines + "\n}"
  return block.substr(1, block.size() - 3);
}

}  // namespace

namespace {

// The script's text up to the function body's opening brace, and the text
// of the body's last line and what follows it: the file printed with
// `ret` as the function's only statement, cut before that statement.
Result<std::pair<std::string, std::string>> FileAround(Builder& b, golang::Stmt* ret) {
  auto* fn = b.Func("DefineETL", b.Signature({}, {b.NewField({}, b.SliceOf(b.Name("Node")))}), b.Block({ret}));
  std::string file = golang::PrintFile(b.NewFile("main", {b.Import("drovan/internal/framework", "."), fn}));
  std::string tail = BodyText({ret}, b) + "\n}\n";
  if (file.size() < tail.size() || file.compare(file.size() - tail.size(), tail.size(), tail) != 0)
    return Error::New("内部错误: 脚本函数体的打印形式不符");
  file.resize(file.size() - tail.size());
  return std::make_pair(std::move(file), std::move(tail));
}

}  // namespace

Result<std::string> GenerateScript(std::vector<JSONNode>& nodes, const SQLFileTable& sqlFiles,
                                   const json::Value& otherFields, const std::string& outputDir, OutputDir outputKind,
                                   std::ostream& out) {
  const InputFields inputFields(otherFields);
  std::unordered_map<std::string, std::string> vars;
  vars.reserve(nodes.size());
  // The statements go in between the text before the function body and
  // the return of the leaves, which is known only at the end.
  std::string script;
  {
    golang::Arena arena;
    Builder b(arena);
    auto head = FileAround(b, b.Return({ListLit(b, "Node", {})}));
    if (!head) return head.error();
    script = std::move(head->first);
  }
  // A node's statements take about as many bytes as its record's compact
  // text, or fewer (SQL text goes to files of its own). The script is sized
  // from that once: grown by doubling, a large one would hold its old and
  // new storage at once, a third more than the script itself at its peak.
  size_t estimate = script.size();
  for (const JSONNode& node : nodes) estimate += node.Record.size() + node.ID.size() + 64;
  script.reserve(estimate);
  for (JSONNode& node : nodes) {
    std::string var = "node_" + ExtractIDNumber(node.ID);
    vars[node.ID] = var;
    // Each node's syntax tree lives only until its statements are printed.
    golang::Arena arena;
    Builder b(arena);
    GenContext c{b, sqlFiles, otherFields, inputFields, outputDir, outputKind, out};
    if (Error e = LoadDetails(node)) return Error::Wrap(fmt::Sprintf("为节点 %s 生成代码时出错", node.ID), e);
    auto stmts = NodeStatement(c, vars, var, node);
    if (!stmts) return Error::Wrap(fmt::Sprintf("为节点 %s 生成代码时出错", node.ID), stmts.error());
    if (!stmts->empty()) script += BodyText(*stmts, b);
    // Nothing reads the node's other members from here on.
    json::Value().swap(node.Details);
  }
  // The leaves (nodes that no node reads) are returned, in node order.
  std::unordered_set<std::string> read;
  for (const JSONNode& node : nodes) read.insert(node.Sources.begin(), node.Sources.end());
  golang::Arena arena;
  Builder b(arena);
  std::vector<Expr*> leaves;
  for (const JSONNode& node : nodes)
    if (!read.count(node.ID)) leaves.push_back(b.Name(vars[node.ID]));
  auto around = FileAround(b, b.Return({ListLit(b, "Node", std::move(leaves))}));
  if (!around) return around.error();
  script += around->second;
  return script;
}

}  // namespace drovan::runner::importer
