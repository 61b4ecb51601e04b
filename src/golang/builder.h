// Factory helpers for building syntax trees by hand (no positions), as the
// importer does before printing. Names and literal texts are copied into
// the arena, lists into arena arrays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "golang/ast.h"

namespace drovan::golang {

class Builder {
 public:
  explicit Builder(Arena& arena) : arena_(arena) {}

  Arena& arena() { return arena_; }
  template <class T>
  T* New() {
    return arena_.New<T>();
  }

  // Expressions.
  Ident* Name(std::string_view name);
  // An interpreted string literal holding `text` (quoted as Go quotes it).
  BasicLit* String(std::string_view text);
  // A decimal integer literal; a negative value is "-" applied to it.
  Expr* Int(int64_t value);
  BasicLit* Lit(Token kind, std::string_view value);
  CallExpr* Call(Expr* fun, std::vector<Expr*> args);
  CallExpr* Call(std::string_view fun, std::vector<Expr*> args);
  CompositeLit* Composite(Expr* type, std::vector<Expr*> elts);
  KeyValueExpr* KeyValue(Expr* key, Expr* value);
  KeyValueExpr* KeyValue(std::string_view key, Expr* value);
  SelectorExpr* Selector(Expr* x, std::string_view sel);
  UnaryExpr* Unary(Token op, Expr* x);
  BinaryExpr* Binary(Expr* x, Token op, Expr* y);
  StarExpr* Star(Expr* x);
  ParenExpr* Paren(Expr* x);
  IndexExpr* Index(Expr* x, Expr* index);

  // Types.
  ArrayType* SliceOf(Expr* elt);
  ArrayType* ArrayOf(Expr* len, Expr* elt);
  MapType* MapOf(Expr* key, Expr* value);
  InterfaceType* EmptyInterface();
  Field* NewField(std::vector<std::string> names, Expr* type);
  FieldList* Fields(std::vector<Field*> list);
  FuncType* Signature(std::vector<Field*> params, std::vector<Field*> results);

  // Statements.
  // name := value
  AssignStmt* Define(std::string_view name, Expr* value);
  AssignStmt* Assign(std::vector<Expr*> lhs, Token tok, std::vector<Expr*> rhs);
  ReturnStmt* Return(std::vector<Expr*> results);
  BlockStmt* Block(std::vector<Stmt*> list);

  // Declarations.
  // import name "path" (name empty: no local name; "." for a dot import).
  GenDecl* Import(std::string_view path, std::string_view name = "");
  FuncDecl* Func(std::string_view name, FuncType* type, BlockStmt* body);
  // package pkg, then decls; imports are collected from the decls.
  File* NewFile(std::string_view package, std::vector<Decl*> decls);

 private:
  Arena& arena_;
};

}  // namespace drovan::golang
