#include "golang/builder.h"

#include "golang/strconv.h"

namespace drovan::golang {

Ident* Builder::Name(std::string name) {
  auto* n = New<Ident>();
  n->name = std::move(name);
  return n;
}

BasicLit* Builder::String(std::string_view text) { return Lit(Token::STRING, Quote(text)); }

Expr* Builder::Int(int64_t value) {
  if (value >= 0) return Lit(Token::INT, std::to_string(value));
  // The magnitude of INT64_MIN does not fit an int64; go through unsigned.
  uint64_t mag = ~static_cast<uint64_t>(value) + 1;
  return Unary(Token::SUB, Lit(Token::INT, std::to_string(mag)));
}

BasicLit* Builder::Lit(Token kind, std::string value) {
  auto* n = New<BasicLit>();
  n->tok = kind;
  n->value = std::move(value);
  return n;
}

CallExpr* Builder::Call(Expr* fun, std::vector<Expr*> args) {
  auto* n = New<CallExpr>();
  n->fun = fun;
  n->args = std::move(args);
  return n;
}

CallExpr* Builder::Call(std::string fun, std::vector<Expr*> args) { return Call(Name(std::move(fun)), std::move(args)); }

CompositeLit* Builder::Composite(Expr* type, std::vector<Expr*> elts) {
  auto* n = New<CompositeLit>();
  n->type = type;
  n->elts = std::move(elts);
  return n;
}

KeyValueExpr* Builder::KeyValue(Expr* key, Expr* value) {
  auto* n = New<KeyValueExpr>();
  n->key = key;
  n->value = value;
  return n;
}

KeyValueExpr* Builder::KeyValue(std::string key, Expr* value) { return KeyValue(Name(std::move(key)), value); }

SelectorExpr* Builder::Selector(Expr* x, std::string sel) {
  auto* n = New<SelectorExpr>();
  n->x = x;
  n->sel = Name(std::move(sel));
  return n;
}

UnaryExpr* Builder::Unary(Token op, Expr* x) {
  auto* n = New<UnaryExpr>();
  n->op = op;
  n->x = x;
  return n;
}

BinaryExpr* Builder::Binary(Expr* x, Token op, Expr* y) {
  auto* n = New<BinaryExpr>();
  n->x = x;
  n->op = op;
  n->y = y;
  return n;
}

StarExpr* Builder::Star(Expr* x) {
  auto* n = New<StarExpr>();
  n->x = x;
  return n;
}

ParenExpr* Builder::Paren(Expr* x) {
  auto* n = New<ParenExpr>();
  n->x = x;
  return n;
}

IndexExpr* Builder::Index(Expr* x, Expr* index) {
  auto* n = New<IndexExpr>();
  n->x = x;
  n->index = index;
  return n;
}

ArrayType* Builder::SliceOf(Expr* elt) { return ArrayOf(nullptr, elt); }

ArrayType* Builder::ArrayOf(Expr* len, Expr* elt) {
  auto* n = New<ArrayType>();
  n->len = len;
  n->elt = elt;
  return n;
}

MapType* Builder::MapOf(Expr* key, Expr* value) {
  auto* n = New<MapType>();
  n->key = key;
  n->value = value;
  return n;
}

InterfaceType* Builder::EmptyInterface() {
  auto* n = New<InterfaceType>();
  n->methods = New<FieldList>();
  return n;
}

Field* Builder::NewField(std::vector<std::string> names, Expr* type) {
  auto* f = New<Field>();
  for (auto& name : names) f->names.push_back(Name(std::move(name)));
  f->type = type;
  return f;
}

FieldList* Builder::Fields(std::vector<Field*> list) {
  auto* n = New<FieldList>();
  n->list = std::move(list);
  return n;
}

FuncType* Builder::Signature(std::vector<Field*> params, std::vector<Field*> results) {
  auto* n = New<FuncType>();
  n->params = Fields(std::move(params));
  if (!results.empty()) n->results = Fields(std::move(results));
  return n;
}

AssignStmt* Builder::Define(std::string name, Expr* value) {
  return Assign({Name(std::move(name))}, Token::DEFINE, {value});
}

AssignStmt* Builder::Assign(std::vector<Expr*> lhs, Token tok, std::vector<Expr*> rhs) {
  auto* n = New<AssignStmt>();
  n->lhs = std::move(lhs);
  n->tok = tok;
  n->rhs = std::move(rhs);
  return n;
}

ExprStmt* Builder::ExprStatement(Expr* x) {
  auto* n = New<ExprStmt>();
  n->x = x;
  return n;
}

ReturnStmt* Builder::Return(std::vector<Expr*> results) {
  auto* n = New<ReturnStmt>();
  n->results = std::move(results);
  return n;
}

BlockStmt* Builder::Block(std::vector<Stmt*> list) {
  auto* n = New<BlockStmt>();
  n->list = std::move(list);
  return n;
}

GenDecl* Builder::Import(std::string path, std::string name) {
  auto* spec = New<ImportSpec>();
  if (!name.empty()) spec->name = Name(std::move(name));
  spec->path = String(path);
  auto* d = New<GenDecl>();
  d->tok = Token::IMPORT;
  d->specs.push_back(spec);
  return d;
}

FuncDecl* Builder::Func(std::string name, FuncType* type, BlockStmt* body) {
  auto* d = New<FuncDecl>();
  d->name = Name(std::move(name));
  d->type = type;
  d->body = body;
  return d;
}

File* Builder::NewFile(std::string package, std::vector<Decl*> decls) {
  auto* f = New<File>();
  f->name = Name(std::move(package));
  f->decls = std::move(decls);
  for (Decl* d : f->decls)
    if (auto* g = d->As<GenDecl>(); g && g->tok == Token::IMPORT)
      for (Spec* s : g->specs)
        if (auto* is = s->As<ImportSpec>()) f->imports.push_back(is);
  return f;
}

}  // namespace drovan::golang
