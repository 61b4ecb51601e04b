// Shared pieces of script assembly and the statement generators.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "golang/ast.h"
#include "golang/builder.h"
#include "internal/runner/importer/fallback/members.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/model.h"

namespace drovan::runner::importer {

using Stmts = std::vector<golang::Stmt*>;
// Node id to the SQL file name that its statement reads.
using SQLFileTable = std::map<std::string, std::string>;

// The field lists of the document's "inputs" by dataset id: for each id, the
// "fields" list of the first object entry of that "dsId" that has one.
class InputFields {
 public:
  explicit InputFields(const json::Value& otherFields);
  // The list for `dsId`, nullptr when no entry gives one.
  const json::Value* Find(std::string_view dsId) const;

 private:
  std::unordered_map<std::string_view, const json::Value*> lists_;
};

// What every statement generator may use.
struct GenContext {
  golang::Builder& b;
  const SQLFileTable& sqlFiles;
  const json::Value& otherFields;
  const InputFields& inputFields;
  const std::string& outputDir;
  OutputDir outputKind;
  std::ostream& out;
};

// One node as handed to its generator.
struct NodeInput {
  std::string var;                      // "node_" + stem
  std::vector<std::string> sourceVars;  // node variables of the sources
  const JSONNode& node;
};

// The script text: the nodes' statements in the order given, then the
// return of the leaves. Each node's Details are made whole (LoadDetails)
// just before its statements are built; its syntax tree is printed and
// dropped before the next node, and so are its Details, which are left
// null. Errors come wrapped with the node id.
Result<std::string> GenerateScript(std::vector<JSONNode>& nodes, const SQLFileTable& sqlFiles,
                                   const json::Value& otherFields, const std::string& outputDir, OutputDir outputKind,
                                   std::ostream& out);

// A value's text for a string literal: a text unchanged, anything else as
// Go's %v prints it (a number as a float64: 1.5e+06, 1e-06, 0.25, 42).
std::string DefaultText(const json::Value& v);

// ---- expression forms.
golang::Expr* StrLit(golang::Builder& b, std::string_view s);
golang::Expr* Bool(golang::Builder& b, bool v);
// The constant that names `value` of `kind`, else its string literal.
golang::Expr* EnumExpr(golang::Builder& b, std::string_view kind, std::string_view value);
golang::Expr* PositionExpr(golang::Builder& b, double x, double y);
// The position literal of a node's "position".
golang::Expr* NodePosition(golang::Builder& b, const json::Value& details);
// []type{elts...}
golang::Expr* ListLit(golang::Builder& b, golang::Expr* type, std::vector<golang::Expr*> elts);
golang::Expr* ListLit(golang::Builder& b, const std::string& type, std::vector<golang::Expr*> elts);
// The node's own "fields", else those its "inputDsId" has in "inputs".
golang::Expr* FieldsExpr(golang::Builder& b, const InputFields& inputs, const json::Value& details);
golang::Expr* FieldsArrayExpr(golang::Builder& b, const json::Value& list);

// ---- statement generators, one per node type.
Result<Stmts> GenerateInputDatasetStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateOutputDatasetStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateSqlScriptStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateCalculatorStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateTrimColumnsStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateCombineColumnsStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateSelectColumnsStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateRemoveDuplicatesStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateFilterRowsStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateJoinDataStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateGroupByStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateAppendRowsStatement(GenContext& c, const NodeInput& n);
Result<Stmts> GenerateLoadNodeFromFileStatement(GenContext& c, const NodeInput& n);

// Writes a side file ("meta.json", an SQL file, a node file) with mode
// 0644 into an output directory of `kind` (whole in a shared one, directly
// in a private one), without waiting for the disk: the caller that keeps
// the output directory's files makes them durable.
Error WriteSideFile(const std::string& path, std::string_view data, OutputDir kind);

// Whether the node writes a node file.
bool IsNodeFileType(std::string_view type);

}  // namespace drovan::runner::importer
