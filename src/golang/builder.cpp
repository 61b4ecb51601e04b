/*
 * Assembles Go syntax trees by hand, one factory per node kind, with the nodes allocated through
 * New. The factories fill in the parts that carry meaning and leave positions at kNoPos. Names,
 * literal texts and child lists are copied into the arena, so callers may pass temporaries, while
 * child nodes are linked by pointer and not cloned. Trees therefore grow bottom up: operands and
 * bodies are made first, then handed to the node that holds them.
 */
#include "golang/builder.h"

#include "golang/strconv.h"

namespace drovan::golang {

Ident* Builder::Name(std::string_view name) {
  auto* n = New<Ident>();
  n->name = arena_.Text(name);
  return n;
}

// Quote's result only has to live through this call, because Lit copies the text into the arena.
BasicLit* Builder::String(std::string_view text) { return Lit(Token::STRING, Quote(text)); }

// Go has no negative integer literals, so a value below zero becomes a SUB UnaryExpr over its
// magnitude; callers can't count on getting a BasicLit.
Expr* Builder::Int(int64_t value) {
  if (value >= 0) return Lit(Token::INT, std::to_string(value));
  // The magnitude of INT64_MIN does not fit an int64; go through unsigned.
  uint64_t mag = ~static_cast<uint64_t>(value) + 1;
  // For -5, ~value is 4 and adding 1 gives 5; for INT64_MIN the same steps give
  // 9223372036854775808.
  return Unary(Token::SUB, Lit(Token::INT, std::to_string(mag)));
}

// value is stored verbatim as Go source, so a string or char literal must arrive already quoted
// and escaped.
BasicLit* Builder::Lit(Token kind, std::string_view value) {
  auto* n = New<BasicLit>();
  n->tok = kind;
  n->value = arena_.Text(value);
  return n;
}

// has_ellipsis stays false; a call such as f(xs...) needs it set on the returned node.
CallExpr* Builder::Call(Expr* fun, std::vector<Expr*> args) {
  auto* n = New<CallExpr>();
  n->fun = fun;
  n->args = arena_.List(args);
  return n;
}

CallExpr* Builder::Call(std::string_view fun, std::vector<Expr*> args) { return Call(Name(fun), std::move(args)); }

CompositeLit* Builder::Composite(Expr* type, std::vector<Expr*> elts) {
  auto* n = New<CompositeLit>();
  n->type = type;
  n->elts = arena_.List(elts);
  return n;
}

KeyValueExpr* Builder::KeyValue(Expr* key, Expr* value) {
  auto* n = New<KeyValueExpr>();
  n->key = key;
  n->value = value;
  return n;
}

KeyValueExpr* Builder::KeyValue(std::string_view key, Expr* value) { return KeyValue(Name(key), value); }

SelectorExpr* Builder::Selector(Expr* x, std::string_view sel) {
  auto* n = New<SelectorExpr>();
  n->x = x;
  n->sel = Name(sel);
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

// methods points to an empty FieldList rather than staying nullptr.
InterfaceType* Builder::EmptyInterface() {
  auto* n = New<InterfaceType>();
  n->methods = New<FieldList>();
  return n;
}

// Empty names give an anonymous field, as for an unnamed parameter or embedded type.
Field* Builder::NewField(std::vector<std::string> names, Expr* type) {
  auto* f = New<Field>();
  f->names = arena_.Array<Ident*>(names.size());
  // Array hands out unfilled room, so each slot must be written here.
  for (size_t i = 0; i < names.size(); ++i) f->names[i] = Name(names[i]);
  f->type = type;
  return f;
}

FieldList* Builder::Fields(std::vector<Field*> list) {
  auto* n = New<FieldList>();
  n->list = arena_.List(list);
  return n;
}

// params is set even when empty, as in a parsed tree, but results stays nullptr when there are
// none.
FuncType* Builder::Signature(std::vector<Field*> params, std::vector<Field*> results) {
  auto* n = New<FuncType>();
  n->params = Fields(std::move(params));
  if (!results.empty()) n->results = Fields(std::move(results));
  return n;
}

AssignStmt* Builder::Define(std::string_view name, Expr* value) {
  return Assign({Name(name)}, Token::DEFINE, {value});
}

AssignStmt* Builder::Assign(std::vector<Expr*> lhs, Token tok, std::vector<Expr*> rhs) {
  auto* n = New<AssignStmt>();
  n->lhs = arena_.List(lhs);
  n->tok = tok;
  n->rhs = arena_.List(rhs);
  return n;
}

ReturnStmt* Builder::Return(std::vector<Expr*> results) {
  auto* n = New<ReturnStmt>();
  n->results = arena_.List(results);
  return n;
}

BlockStmt* Builder::Block(std::vector<Stmt*> list) {
  auto* n = New<BlockStmt>();
  n->list = arena_.List(list);
  return n;
}

// path comes without quotes, since String adds them: fmt is stored as "fmt". An empty name leaves
// spec->name nullptr, meaning no local name.
GenDecl* Builder::Import(std::string_view path, std::string_view name) {
  auto* spec = New<ImportSpec>();
  if (!name.empty()) spec->name = Name(name);
  spec->path = String(path);
  auto* d = New<GenDecl>();
  d->tok = Token::IMPORT;
  // The explicit Spec* is needed because deduction from spec would yield a list of ImportSpec*.
  d->specs = arena_.List<Spec*>({spec});
  return d;
}

FuncDecl* Builder::Func(std::string_view name, FuncType* type, BlockStmt* body) {
  auto* d = New<FuncDecl>();
  d->name = Name(name);
  d->type = type;
  d->body = body;
  return d;
}

File* Builder::NewFile(std::string_view package, std::vector<Decl*> decls) {
  auto* f = New<File>();
  f->name = Name(package);
  f->decls = arena_.List(decls);
  std::vector<ImportSpec*> imports;
  // Gathers the specs of import declarations in order, sharing the nodes with decls. This happens
  // once, so a later change to decls doesn't reach imports.
  for (Decl* d : f->decls)
    if (auto* g = d->As<GenDecl>(); g && g->tok == Token::IMPORT)
      for (Spec* s : g->specs)
        if (auto* is = s->As<ImportSpec>()) imports.push_back(is);
  f->imports = arena_.List(imports);
  return f;
}

}  // namespace drovan::golang
