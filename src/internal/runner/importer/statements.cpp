// Statements of input, output, SQL script, calculator, trim, combine,
// select, remove-duplicates and filter-rows nodes.
#include <algorithm>

#include "base/fmt/format.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/internal.h"

namespace drovan::runner::importer {

using golang::Builder;
using golang::Expr;

namespace {

// Builds the Go statements that recreate a node in the generated script, from the node's JSON
// details. A generator returns its statements in the order they must appear: helper variables
// first, then the definition of n.var, which later nodes name as their source. Apart from the
// input dataset, the generators refuse a node without sources, and they read n.sourceVars on the
// strength of that check, so the caller must fill sourceVars in step with node.Sources. Where a
// short Basic call cannot carry all the settings, a full configuration or record literal is
// written instead.
Stmts One(Builder& b, const std::string& var, Expr* value) { return {b.Define(var, value)}; }

// The string literals of the text elements of a list member.
std::vector<Expr*> TextElements(Builder& b, const json::Value& details, std::string_view key) {
  std::vector<Expr*> out;
  if (const json::Value* l = ListOf(details, key))
    for (const json::Value& e : *l)
      if (e.is_string()) out.push_back(StrLit(b, e.get<std::string>()));
  return out;
}

// Elements that are not text are dropped, and a missing list gives an empty literal. A generator
// that requires the list has to test ListOf itself.
Expr* StringList(Builder& b, const json::Value& details, std::string_view key) {
  return ListLit(b, "string", TextElements(b, details, key));
}

// Configuration records carry the position inside BaseConfig, whereas the Basic calls take it as
// their last argument.
Expr* BaseConfig(Builder& b, const json::Value& details) {
  return b.KeyValue("BaseConfig", b.Composite(b.Name("BaseConfig"), {b.KeyValue("Position", NodePosition(b, details))}));
}

}  // namespace

// The one generator that needs no source. Its fields come from FieldsExpr, which also gets
// c.inputFields from the shared context.
Result<Stmts> GenerateInputDatasetStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  return One(b, n.var,
             b.Call("BasicInputDataset", {StrLit(b, node.ID), StrLit(b, node.Name),
                                          StrLit(b, TextOf(node.Details, "inputDsId")),
                                          FieldsExpr(b, c.inputFields, node.Details), NodePosition(b, node.Details)}));
}

// Chooses among three calls: NewOutputDataset when the schema changes or primary keys exist,
// BasicOutputDatasetInDir when only a directory is set, and BasicOutputDataset otherwise.
Result<Stmts> GenerateOutputDatasetStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  const json::Value& d = node.Details;
  if (node.Sources.empty()) return Error::New("输出数据集节点需要源节点");
  std::string dsName = TextOf(d, "outputDsName"), dirId = TextOf(d, "parentDirId");
  bool changeSchema = FlagOf(d, "changeSchema");
  // Blank and non-text keys are dropped before the form is chosen, so primaryKeys of [""] counts
  // as having no keys.
  std::vector<Expr*> keys;
  if (const json::Value* l = ListOf(d, "primaryKeys"))
    for (const json::Value& k : *l)
      if (k.is_string() && !k.get<std::string>().empty()) keys.push_back(StrLit(b, k.get<std::string>()));
  Expr* id = StrLit(b, node.ID);
  Expr* name = StrLit(b, node.Name);
  Expr* src = b.Name(n.sourceVars[0]);
  // Neither Basic call has a parameter for the schema flag or the keys, so either one forces the
  // configuration form, with the directory added if there is one.
  if (changeSchema || !keys.empty()) {
    std::vector<Expr*> elts = {BaseConfig(b, d), b.KeyValue("OutputDsName", StrLit(b, dsName))};
    if (!dirId.empty()) elts.push_back(b.KeyValue("ParentDirID", StrLit(b, dirId)));
    // Written even when false, because primary keys alone can lead here.
    elts.push_back(b.KeyValue("ChangeSchema", Bool(b, changeSchema)));
    // The element type is interface{}, not string, to match the PrimaryKeys field.
    if (!keys.empty()) elts.push_back(b.KeyValue("PrimaryKeys", ListLit(b, b.EmptyInterface(), std::move(keys))));
    return One(b, n.var,
               b.Call("NewOutputDataset", {id, name, src, b.Composite(b.Name("OutputDatasetConfig"), std::move(elts))}));
  }
  if (!dirId.empty())
    return One(b, n.var,
               b.Call("BasicOutputDatasetInDir",
                      {id, name, src, StrLit(b, dsName), StrLit(b, dirId), NodePosition(b, d)}));
  return One(b, n.var, b.Call("BasicOutputDataset", {id, name, src, StrLit(b, dsName), NodePosition(b, d)}));
}

// Returns two statements: one reads the SQL file into a variable when the script runs, the next
// passes that variable to the node. The SQL text itself is not embedded in the script.
Result<Stmts> GenerateSqlScriptStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  const json::Value& d = node.Details;
  if (node.Sources.empty()) return Error::New("SQL脚本节点需要源节点");
  // The file name must already be registered in c.sqlFiles under the node's full id, not its stem.
  auto file = c.sqlFiles.find(node.ID);
  if (file == c.sqlFiles.end()) return Error::New(fmt::Sprintf("未找到节点 %s 对应的 SQL 文件名", node.ID));
  // For "id_12" the variable is sql_12. CheckNodeNames rejects two nodes with the same stem, which
  // keeps these names apart.
  std::string sqlVar = "sql_" + ExtractIDNumber(node.ID);
  Stmts out = {b.Define(sqlVar, b.Call("ReadSQLFile", {StrLit(b, file->second)}))};
  std::vector<Expr*> srcs;
  // A SQL node takes all its sources, in the order of sourceVars, while the other generators here
  // use only the first.
  for (const std::string& v : n.sourceVars) srcs.push_back(b.Name(v));
  Expr* sources = ListLit(b, "Node", std::move(srcs));
  std::string status = TextOf(d, "sqlStatus");
  bool inputAlias = FlagOf(d, "enableInputAlias");
  const json::Value* aliases = ObjectOf(d, "aliases");
  // An empty aliases object counts as no aliases and does not force the configuration form.
  bool hasAliases = aliases && !aliases->empty();
  // The short call has no place for a status, aliases or the alias flag, so it is used only when
  // all three are at their defaults. A missing status is treated as "valid", here and in the
  // configuration below.
  if (!inputAlias && !hasAliases && (status.empty() || status == "valid")) {
    out.push_back(b.Define(n.var, b.Call("BasicSqlScript", {StrLit(b, node.ID), StrLit(b, node.Name), sources,
                                                            b.Name(sqlVar), NodePosition(b, d)})));
    return out;
  }
  std::vector<Expr*> elts = {BaseConfig(b, d), b.KeyValue("SQL", b.Name(sqlVar)),
                             b.KeyValue("SqlStatus", StrLit(b, status.empty() ? "valid" : status))};
  if (hasAliases) {
    std::vector<Expr*> entries;
    // Value keeps object keys in byte order.
    for (auto it = aliases->begin(); it != aliases->end(); ++it)
      entries.push_back(b.KeyValue(StrLit(b, it.key()), StrLit(b, DefaultText(it.value()))));
    // Alias values are written as string literals whatever their JSON type, although the map's
    // value type is interface{}.
    elts.push_back(b.KeyValue("Aliases", b.Composite(b.MapOf(b.Name("string"), b.EmptyInterface()), std::move(entries))));
  }
  elts.push_back(b.KeyValue("EnableInputAlias", Bool(b, inputAlias)));
  out.push_back(b.Define(n.var, b.Call("NewSqlScript", {StrLit(b, node.ID), StrLit(b, node.Name), sources,
                                                        b.Composite(b.Name("SqlScriptConfig"), std::move(elts))})));
  return out;
}

// Writes one Formula variable per formula, then a calculator call that lists those variables by
// name in the same order.
Result<Stmts> GenerateCalculatorStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  if (node.Sources.empty()) return Error::New("计算器节点需要源节点");
  const json::Value* formulas = ListOf(node.Details, "formulas");
  // Only a missing list is an error. An empty one still produces a calculator, with no formulas.
  if (!formulas) return Error::New("计算器节点缺少formulas字段");
  std::string stem = ExtractIDNumber(node.ID);
  Stmts out;
  std::vector<Expr*> vars;
  size_t k = 0;
  for (const json::Value& f : *formulas) {
    // Counts before the skip, so the number is the formula's place in the JSON list. For node
    // "id_5" with a non-object in second place, the variables are formula_1_5 and formula_3_5.
    ++k;
    if (!f.is_object()) continue;
    std::string var = "formula_" + std::to_string(k) + "_" + stem;
    out.push_back(b.Define(var, b.Composite(b.Name("Formula"),
                                            {b.KeyValue("Name", StrLit(b, TextOf(f, "name"))),
                                             b.KeyValue("Type", EnumExpr(b, "FieldType", TextOf(f, "type"))),
                                             b.KeyValue("Expr", StrLit(b, TextOf(f, "expr"))),
                                             b.KeyValue("Key", StrLit(b, TextOf(f, "key")))})));
    vars.push_back(b.Name(var));
  }
  out.push_back(b.Define(n.var, b.Call("BasicCalculator", {StrLit(b, node.ID), StrLit(b, node.Name),
                                                           b.Name(n.sourceVars[0]), ListLit(b, "Formula", std::move(vars)),
                                                           NodePosition(b, node.Details)})));
  return out;
}

// A missing columnNames is accepted here and gives an empty list, unlike in
// GenerateRemoveDuplicatesStatement.
Result<Stmts> GenerateTrimColumnsStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  if (node.Sources.empty()) return Error::New("TRIM_COLUMNS节点需要源节点");
  return One(b, n.var,
             b.Call("BasicTrimColumns", {StrLit(b, node.ID), StrLit(b, node.Name), b.Name(n.sourceVars[0]),
                                         StringList(b, node.Details, "columnNames"), NodePosition(b, node.Details)}));
}

// The arguments are positional and must keep the order of the Go declaration of
// BasicCombineColumns: target, fields, separator, removal flag, position.
Result<Stmts> GenerateCombineColumnsStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  const json::Value& d = node.Details;
  if (node.Sources.empty()) return Error::New("COMBINE_COLUMNS节点需要源节点");
  return One(b, n.var,
             b.Call("BasicCombineColumns",
                    {StrLit(b, node.ID), StrLit(b, node.Name), b.Name(n.sourceVars[0]),
                     StrLit(b, TextOf(d, "targetFieldName")), StringList(b, d, "fields"),
                     StrLit(b, TextOf(d, "separator")), Bool(b, FlagOf(d, "removeSelectedFields")), NodePosition(b, d)}));
}

// Columns a, b renamed to c, and an ignored d give two settings: a BasicColumnSetting call for a
// and a ColumnSetting literal with Name b and NewName c.
Result<Stmts> GenerateSelectColumnsStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  if (node.Sources.empty()) return Error::New("SELECT_COLUMNS节点需要源节点");
  const json::Value* columns = ListOf(node.Details, "columns");
  if (!columns) return Error::New("SELECT_COLUMNS节点缺少columns字段");
  std::vector<Expr*> settings;
  for (const json::Value& col : *columns) {
    // Ignored columns are left out of the script altogether, so the generated node keeps no trace
    // of them.
    if (!col.is_object() || FlagOf(col, "isIgnored")) continue;
    std::string name = TextOf(col, "name"), newName = TextOf(col, "newName");
    // BasicColumnSetting takes only a name, so a rename needs the record literal.
    if (!newName.empty())
      settings.push_back(b.Composite(b.Name("ColumnSetting"),
                                     {b.KeyValue("Name", StrLit(b, name)), b.KeyValue("NewName", StrLit(b, newName))}));
    else
      settings.push_back(b.Call("BasicColumnSetting", {StrLit(b, name)}));
  }
  return One(b, n.var,
             b.Call("BasicSelectColumns", {StrLit(b, node.ID), StrLit(b, node.Name), b.Name(n.sourceVars[0]),
                                           ListLit(b, "ColumnSetting", std::move(settings)),
                                           NodePosition(b, node.Details)}));
}

Result<Stmts> GenerateRemoveDuplicatesStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  if (node.Sources.empty()) return Error::New("REMOVE_DUPLICATES节点需要源节点");
  // Checked here because StringList would turn a missing list into an empty one without an error.
  if (!ListOf(node.Details, "columnNames")) return Error::New("REMOVE_DUPLICATES节点缺少columnNames字段");
  return One(b, n.var,
             b.Call("BasicRemoveDuplicates", {StrLit(b, node.ID), StrLit(b, node.Name), b.Name(n.sourceVars[0]),
                                              StringList(b, node.Details, "columnNames"),
                                              NodePosition(b, node.Details)}));
}

// Writes one variable per condition, then the filter call that joins them with the combine type,
// AND unless the details name another.
Result<Stmts> GenerateFilterRowsStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  if (node.Sources.empty()) return Error::New("FILTER_ROWS节点需要源节点");
  std::string combine = TextOf(node.Details, "combineType");
  if (combine.empty()) combine = "AND";
  const json::Value* conditions = ListOf(node.Details, "conditions");
  if (!conditions) return Error::New("FILTER_ROWS节点缺少conditions字段");
  std::string stem = ExtractIDNumber(node.ID);
  Stmts out;
  std::vector<Expr*> vars;
  size_t k = 0;
  for (const json::Value& cond : *conditions) {
    // As with formulas, skipped entries still use up a number, so a name shows the condition's
    // place in the JSON list.
    ++k;
    if (!cond.is_object()) continue;
    std::string column = TextOf(cond, "name"), op = TextOf(cond, "filterType");
    std::string fdType = TextOf(cond, "fdType"), category = TextOf(cond, "filterCategory");
    const json::Value* wn = MemberOf(cond, "withoutNull");
    // Only an explicit JSON false counts. A missing member, a null, a non-boolean or true leaves
    // WithoutNull out of the condition.
    bool withoutNullFalse = wn && wn->is_boolean() && !wn->get<bool>();
    // Stays empty when filterValue is missing, so such a condition is written with an empty value
    // list instead of being rejected.
    std::vector<Expr*> values;
    if (const json::Value* l = ListOf(cond, "filterValue")) {
      for (const json::Value& fv : *l) {
        if (!fv.is_object()) continue;
        const json::Value* v = MemberOf(fv, "v");
        // A missing or null "v" becomes the empty string, and other JSON values are turned into
        // text, since FilterValue is given its value as a string literal.
        std::string value = !v || v->is_null() ? std::string() : DefaultText(*v);
        std::string type = TextOf(fv, "type");
        // An entry without a type is taken as a plain value.
        if (type.empty()) type = "VALUE";
        values.push_back(b.Composite(b.Name("FilterValue"), {b.KeyValue("Value", StrLit(b, value)),
                                                             b.KeyValue("Type", EnumExpr(b, "FilterValueType", type))}));
      }
    }
    Expr* valueList = ListLit(b, "FilterValue", std::move(values));
    Expr* expr;
    // BasicFilterCondition takes just the column, operator and values. Any of these three extras
    // therefore needs the record literal, which then names only the extras that are set.
    if (!fdType.empty() || !category.empty() || withoutNullFalse) {
      std::vector<Expr*> elts = {b.KeyValue("ColumnName", StrLit(b, column)),
                                 b.KeyValue("Operator", EnumExpr(b, "FilterOperator", op)),
                                 b.KeyValue("FilterValues", valueList)};
      if (!fdType.empty()) elts.push_back(b.KeyValue("FdType", StrLit(b, fdType)));
      if (!category.empty()) elts.push_back(b.KeyValue("FilterCategory", StrLit(b, category)));
      // Bool in the script returns a *bool, which the field needs because Go cannot take the
      // address of the literal false.
      if (withoutNullFalse) elts.push_back(b.KeyValue("WithoutNull", b.Call("Bool", {Bool(b, false)})));
      expr = b.Composite(b.Name("FilterCondition"), std::move(elts));
    } else {
      expr = b.Call("BasicFilterCondition", {StrLit(b, column), EnumExpr(b, "FilterOperator", op), valueList});
    }
    std::string var = fmt::Sprintf("condition_%d_%s", k, stem);
    out.push_back(b.Define(var, expr));
    vars.push_back(b.Name(var));
  }
  // Comes last because it refers to the condition variables defined above it.
  out.push_back(b.Define(n.var, b.Call("BasicFilterRows", {StrLit(b, node.ID), StrLit(b, node.Name),
                                                           b.Name(n.sourceVars[0]), EnumExpr(b, "CombineType", combine),
                                                           ListLit(b, "FilterCondition", std::move(vars)),
                                                           NodePosition(b, node.Details)})));
  return out;
}

}  // namespace drovan::runner::importer
