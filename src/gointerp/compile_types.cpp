// Checking of type expressions: the types they denote, struct and
// function types, and interfaces with their embedded interfaces.
#include <algorithm>

#include "gointerp/compiler.h"
#include "golang/exprstring.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

// Turns a type expression into its type, resolving the parts first and building pointers, slices,
// arrays and maps from them through in.types. Failure is the single value InvalidType(), which
// callers compare by address and pass on without a further message. Checks that need finished
// types are queued with Later, because a declaration may refer to itself or to types not yet
// complete.
const Type* Compiler::ResolveType(const ast::Expr* e) {
  int32_t pos = e->pos();
  // Types nested very deep, or named through a very long chain of
  // declarations, would exhaust the stack.
  NestGuard depth(expr_depth);
  if (TooDeep(pos, "type")) return InvalidType();
  switch (e->kind) {
    case ast::NodeKind::Ident: {
      auto* id = e->As<ast::Ident>();
      Entity* en = scope->Find(id->name);
      if (!en) {
        Err(pos, "undefined: " + std::string(id->name));
        return InvalidType();
      }
      if (en->k != Entity::TypeName) {
        Err(pos, std::string(id->name) + " is not a type");
        return InvalidType();
      }
      // A generic name standing alone ends here; one with type arguments, such as List[int], is an
      // index expression and goes to InstantiateTypeExpr.
      if (auto g = generic_of.find(en); g != generic_of.end()) {
        Err(pos, "cannot use generic type " + std::string(id->name) + golang::TypeParamsString(g->second->tparams) +
                     " without instantiation");
        return InvalidType();
      }
      // Resolved on demand, so a type may be used ahead of its declaration. en->type must not be
      // read before this call.
      if (en->state != 2) ResolveEntity(en);
      // (A type argument that is a constraint was reported where it is given.)
      if (!en->type_arg) CheckNotConstraint(en->type, pos);
      return en->type ? en->type : InvalidType();
    }
    case ast::NodeKind::SelectorExpr: {
      auto* se = e->As<ast::SelectorExpr>();
      auto* id = se->x->As<ast::Ident>();
      Entity* en = id ? scope->Find(id->name) : nullptr;
      if (!en || en->k != Entity::Package) {
        Err(pos, Source(e) + " is not a type");
        return InvalidType();
      }
      // The package's own names are searched directly, not through the scope chain. A missing name
      // is "undefined", while one that exists but is no type, or does not start with A to Z, "is
      // not a type".
      auto it = en->pkg->scope.names.find(se->sel->name);
      if (it == en->pkg->scope.names.end() || it->second->k != Entity::TypeName ||
          !(se->sel->name[0] >= 'A' && se->sel->name[0] <= 'Z')) {
        Err(se->sel->pos(), it == en->pkg->scope.names.end() ? "undefined: " + Source(e) : Source(e) + " is not a type");
        return InvalidType();
      }
      return it->second->type;
    }
    case ast::NodeKind::ParenExpr: return ResolveType(e->As<ast::ParenExpr>()->x);
    case ast::NodeKind::StarExpr: {
      const Type* t = ResolveType(e->As<ast::StarExpr>()->x);
      return t == InvalidType() ? t : in.types.Pointer(t);
    }
    case ast::NodeKind::ArrayType: {
      auto* at = e->As<ast::ArrayType>();
      const Type* elem = ResolveType(at->elt);
      if (elem == InvalidType()) return elem;
      if (!at->len) return in.types.Slice(elem);
      if (at->len->Is<ast::Ellipsis>()) {
        Err(pos, "invalid use of [...] array (outside a composite literal)");
        return InvalidType();
      }
      // A name that is no constant is likely a type parameter missing its
      // constraint.
      if (auto* id = at->len->As<ast::Ident>()) {
        Entity* le = scope->Find(id->name);
        if (le && le->k != Entity::ConstE) {
          Err(at->len->pos(), "invalid array length " + std::string(id->name));
          return InvalidType();
        }
      }
      Operand n = Expr(at->len);
      // 2.5 fails as not integral. float64(10) fails although its value is whole, because its type
      // is not an integer type. The untyped 10.0 passes.
      if (n.mode == Operand::Constant && (!n.cval.IsIntegral() || (!IsUntyped(n.type) && !IsInteger(n.type)))) {
        // An untyped constant of integer value (10.0, 10 + 0i) is a length.
        Err(at->len->pos(), "array length " + Describe(n) + " must be integer");
        return InvalidType();
      }
      if (n.mode != Operand::Constant || !n.cval.AsExactInt()) {
        if (n.mode != Operand::Bad) Err(at->len->pos(), "array length " + Describe(n) + " must be constant");
        return InvalidType();
      }
      int64_t v = *n.cval.AsExactInt();
      // Lengths from 0 to 4294967296, both included, are accepted.
      if (v < 0 || v > (int64_t{1} << 32)) {
        Err(at->len->pos(), "invalid array length " + Source(at->len));
        return InvalidType();
      }
      return in.types.Array(elem, static_cast<int64_t>(v));
    }
    case ast::NodeKind::MapType: {
      auto* mt = e->As<ast::MapType>();
      const Type* k = ResolveType(mt->key);
      const Type* v = ResolveType(mt->value);
      if (k == InvalidType() || v == InvalidType()) return InvalidType();
      // The key type may still be incomplete here (type T struct{ m map[T]bool }).
      int32_t kpos = mt->key->pos();
      // Queued with copies of the key and its position, since this call has returned by the time
      // the check runs. The map type is handed out at once, and an invalid key such as []int is
      // reported later.
      Later([this, k, kpos] {
        // A type parameter's values compare only where its constraint
        // makes every type of its set comparable.
        if (IsTypeParam(k)) {
          if (!TypeParamComparable(k)) Err(kpos, "invalid map key type " + TypeString(k) + " (missing comparable constraint)");
        } else if (Under(k) != InvalidType() && !Comparable(k)) {
          Err(kpos, "invalid map key type " + TypeString(k));
        }
      });
      return in.types.Map(k, v);
    }
    case ast::NodeKind::FuncType: return FuncTypeOf(e->As<ast::FuncType>());
    case ast::NodeKind::StructType: return StructTypeOf(e->As<ast::StructType>());
    case ast::NodeKind::InterfaceType: {
      const Type* t = InterfaceTypeOf(e->As<ast::InterfaceType>());
      // An interface with type terms may stand only as the whole right side of a type declaration,
      // the node that ResolveDeclaredType recorded. Anywhere else the interface must be usable as
      // an ordinary type.
      if (e != type_decl_rhs && t != InvalidType()) CheckNotConstraint(t, pos);
      return t;
    }
    case ast::NodeKind::ChanType: Err(pos, "channels are not supported"); return InvalidType();
    case ast::NodeKind::IndexExpr:
    case ast::NodeKind::IndexListExpr: return InstantiateTypeExpr(e);
    case ast::NodeKind::Ellipsis: Err(pos, "invalid use of ..."); return InvalidType();
    default: Err(pos, Source(e) + " is not a type"); return InvalidType();
  }
}

// Flattens grouped fields into one entry per parameter: "func(a, b int) (n string)" gives params
// int, int, results string and names a, b, n. The receiver does not enter the type and serves only
// the check for repeated names. Errors are collected in bad, so the whole signature is checked
// before InvalidType() is returned.
const Type* Compiler::FuncTypeOf(const ast::FuncType* ft, const ast::FieldList* recv) {
  if (ft->type_params && !ft->type_params->list.empty() && !tparams_ok) {
    Err(ft->type_params->pos(), "function type must have no type parameters");
    return InvalidType();
  }
  std::vector<const Type*> params, results;
  std::vector<std::string> names;
  bool variadic = false;
  bool bad = false;
  if (ft->params) {
    for (size_t i = 0; i < ft->params->list.size(); ++i) {
      const ast::Field* f = ft->params->list[i];
      const Type* t;
      if (auto* el = f->type->As<ast::Ellipsis>()) {
        // "a, b ...int" is a single last field but declares two parameters, so the number of names
        // is tested as well as the position.
        if (i + 1 != ft->params->list.size() || f->names.size() > 1) {
          Err(f->type->pos(), "can only use ... with final parameter in list");
          bad = true;
          continue;
        }
        const Type* et = ResolveType(el->elt);
        t = in.types.Slice(et);
        variadic = true;
      } else {
        t = ResolveType(f->type);
      }
      if (t == InvalidType()) bad = true;
      // An unnamed field still counts as one and adds an empty name, which keeps names in step:
      // parameters first, then results.
      size_t n = f->names.empty() ? 1 : f->names.size();
      for (size_t k = 0; k < n; ++k) {
        params.push_back(t);
        names.emplace_back(f->names.empty() ? std::string_view() : f->names[k]->name);
      }
    }
  }
  if (ft->results) {
    for (const ast::Field* f : ft->results->list) {
      const Type* t = ResolveType(f->type);
      if (t == InvalidType()) bad = true;
      size_t n = f->names.empty() ? 1 : f->names.size();
      for (size_t k = 0; k < n; ++k) {
        results.push_back(t);
        names.emplace_back(f->names.empty() ? std::string_view() : f->names[k]->name);
      }
    }
  }
  // Receiver, parameter and result names share one block.
  std::set<std::string> declared;
  // Runs even when a type was bad, so repeated names are reported as well. Blank names may repeat.
  for (const ast::FieldList* fl : std::initializer_list<const ast::FieldList*>{recv, ft->params, ft->results}) {
    if (!fl) continue;
    for (const ast::Field* f : fl->list)
      for (const ast::Ident* id : f->names)
        if (id->name != "_" && !declared.emplace(id->name).second)
          Err(id->pos(), std::string(id->name) + " redeclared in this block");
  }
  if (bad) return InvalidType();
  bool named = false;
  // The list is kept whole or dropped whole: it is empty, or has exactly one entry for each
  // parameter and result.
  for (const std::string& n : names) named |= !n.empty();
  if (!named) names.clear();
  return in.types.Func(std::move(params), std::move(results), variadic, std::move(names));
}

// Builds the fields in source order, with one Field for each name, so "a, b int" gives two that
// share type and tag. An invalid field type gives up the whole struct, while a bad name or
// embedding leaves out only that field.
const Type* Compiler::StructTypeOf(const ast::StructType* st) {
  std::vector<Field> fields;
  std::set<std::string> names;
  for (const ast::Field* f : st->fields->list) {
    const Type* t = ResolveType(f->type);
    if (t == InvalidType()) return InvalidType();
    std::string tag;
    if (f->tag) {
      // A tag that cannot be unquoted is left empty without an error.
      auto s = golang::Unquote(f->tag->value);
      if (s) tag = *s;
    }
    auto add = [&](const std::string& name, bool embedded, int32_t pos) {
      if (name != "_" && !names.insert(name).second) {
        Err(pos, name + " redeclared");
        return;
      }
      Field fd;
      fd.name = name;
      fd.type = t;
      fd.embedded = embedded;
      fd.tag = tag;
      ParseJSONTag(fd);
      fields.push_back(std::move(fd));
    };
    if (f->names.empty()) {
      const ast::Expr* te = f->type;
      // An embedded field is named after its type, without star, type arguments or package:
      // *pkg.List[int] becomes List.
      if (auto* s = te->As<ast::StarExpr>()) te = s->x;
      if (auto* ix = te->As<ast::IndexExpr>()) te = ix->x;
      else if (auto* il = te->As<ast::IndexListExpr>()) te = il->x;
      std::string name;
      if (auto* id = te->As<ast::Ident>()) name = id->name;
      else if (auto* se = te->As<ast::SelectorExpr>()) name = se->sel->name;
      else {
        Err(f->type->pos(), "invalid embedded field type");
        continue;
      }
      int32_t epos = f->type->pos();
      if (IsTypeParam(t) || (t->kind == Kind::Pointer && IsTypeParam(t->elem))) {
        Err(epos, "embedded field type cannot be a (pointer to a) type parameter");
        continue;
      }
      Later([this, t, epos] {
        bool ptr = t->kind == Kind::Pointer;
        const Type* u = Under(ptr ? t->elem : t);
        if (u->kind == Kind::Pointer) Err(epos, "embedded field type cannot be a pointer");
        else if (ptr && u->kind == Kind::Interface) Err(epos, "embedded field type cannot be a pointer to an interface");
      });
      add(name, true, f->type->pos());
    } else {
      for (auto* id : f->names) add(std::string(id->name), false, id->pos());
    }
  }
  return in.types.Struct(std::move(fields));
}

// Records the right side of a declaration so that ResolveType can recognise an interface written
// there. Parentheses are stripped because ResolveType strips them too before it compares nodes.
// The old value is restored so that a nested call leaves the outer one intact.
const Type* Compiler::ResolveDeclaredType(const ast::Expr* rhs) {
  const ast::Expr* was = type_decl_rhs;
  type_decl_rhs = rhs;
  while (auto* p = type_decl_rhs->As<ast::ParenExpr>()) type_decl_rhs = p->x;
  const Type* t = ResolveType(rhs);
  type_decl_rhs = was;
  return t;
}

// Builds a new interface type in two passes over the same list, named methods and then embedded
// elements. p.from remembers where each method name was first met. Embedded interfaces that are
// not finished are put aside in p.embeds, and CompleteInterface merges them later.
const Type* Compiler::InterfaceTypeOf(const ast::InterfaceType* it) {
  Type* t = in.types.New(Kind::Interface);
  PendingInterface p;
  // The methods written in the interface first, then those of the embedded
  // interfaces, as Go builds the method set.
  for (const ast::Field* f : it->methods->list) {
    if (f->names.empty()) continue;
    auto* ft = f->type->As<ast::FuncType>();
    if (!ft) continue;
    const Type* sig = FuncTypeOf(ft);
    if (sig == InvalidType()) return sig;
    for (auto* id : f->names) {
      if (id->name == "_") {
        Err(id->pos(), "methods must have a unique non-blank name");
        continue;
      }
      if (auto other = p.from.find(id->name); other != p.from.end()) {
        Err(id->pos(), "duplicate method " + std::string(id->name) + "\n\t" + in.PosString(other->second) + ": other declaration of " + std::string(id->name));
        continue;
      }
      // Embed looks names up in this map as well, so a method written here is found when an
      // embedded interface brings the same one.
      p.from.emplace(id->name, id->pos());
      t->imethods.push_back({std::string(id->name), sig});
    }
  }
  for (const ast::Field* f : it->methods->list) {
    if (!f->names.empty()) continue;
    const ast::Expr* te = f->type;
    while (auto* paren = te->As<ast::ParenExpr>()) te = paren->x;
    // An interface written out alone is embedded, as a named one is.
    bool simple = te->Is<ast::Ident>() || te->Is<ast::SelectorExpr>() || te->Is<ast::IndexExpr>() ||
                  te->Is<ast::IndexListExpr>() || te->Is<ast::InterfaceType>();
    const Type* e = nullptr;
    if (simple) {
      NestGuard ctx(constraint_ctx);
      e = ResolveType(te);
    }
    if (e == InvalidType()) return e;
    // An interface whose declaration is under way (or that embeds one)
    // is embedded once every type declaration is done.
    if (e && (defining_interfaces.count(e) || pending_interfaces.count(Under(e)))) {
      // The position is kept because the merge, and any clash it finds, comes only after this
      // call.
      p.embeds.push_back({e, te->pos()});
      continue;
    }
    // A named type with a constraint is not merged as an interface but goes on to TermsOf. e is
    // null for elements such as ~int or a union, which go there too.
    if (e && IsInterface(e) && !(e->kind == Kind::Named && e->constraint)) {
      Embed(t, p, Under(e), te->pos());
      continue;
    }
    // A type element: a union of types and ~types.
    std::vector<TypeTerm> more;
    bool bad = false;
    TermsOf(te, more, bad);
    if (bad) return InvalidType();
    // All elements of an interface must hold at once, so each one narrows the set: "~int |
    // ~string" followed by "int" leaves int.
    IntersectTerms(t->has_terms, t->terms, more);
  }
  // Also done while embeds are pending; CompleteInterface repeats it after adding their methods.
  TypeArena::Complete(t);
  if (!p.embeds.empty()) {
    // Stored before returning, so that an interface embedding this one sees it as pending and
    // waits as well. The name map moves along, and the late merges are checked against the methods
    // already present.
    pending_interfaces.emplace(t, std::move(p));
    Later([this, t] { CompleteInterface(t); });
  }
  return t;
}

// Merges the methods, comparability and type terms of u into t. u must be complete, as only what
// it holds now is copied. InterfaceTypeOf calls this for finished interfaces, CompleteInterface
// for those that had to wait.
void Compiler::Embed(Type* t, PendingInterface& p, const Type* u, int32_t pos) {
  for (const auto& m : u->imethods) {
    auto other = p.from.find(m.name);
    if (other == p.from.end()) {
      // The position is that of the embedding element, so a later clash points into this interface
      // and not into the embedded one.
      p.from.emplace(m.name, pos);
      t->imethods.push_back(m);
      continue;
    }
    // The same method through two ways is one method; signatures are
    // compared once all types are complete.
    const Type* have = nullptr;
    for (const auto& h : t->imethods)
      if (h.name == m.name) have = h.sig;
    // The signature already in t is captured by value and compared later, when both are complete.
    // The method is not added a second time.
    Later([this, have, sig = m.sig, name = m.name, pos, at = other->second] {
      if (!Identical(have, sig))
        Err(pos, "duplicate method " + name + "\n\t" + in.PosString(at) + ": other declaration of " + name);
    });
  }
  // One embedded comparable interface is enough; nothing here clears the flag again.
  if (u->comparable) t->comparable = true;
  if (u->has_terms) IntersectTerms(t->has_terms, t->terms, u->terms);
}

// Finishes t depth first: every embedded interface still pending is completed before its methods
// are copied. An interface may be reached both from the queue and through another that embeds it;
// the second call finds no entry and returns.
void Compiler::CompleteInterface(Type* t) {
  auto it = pending_interfaces.find(t);
  if (it == pending_interfaces.end()) return;
  PendingInterface& p = it->second;
  // Marks t as being on the current path, with completing holding that path in order. Meeting a
  // marked interface again means that it embeds itself, directly or through others.
  p.completing = true;
  completing.push_back(t);
  for (const auto& [e, pos] : p.embeds) {
    const Type* u = Under(e);
    if (auto q = pending_interfaces.find(u); q != pending_interfaces.end()) {
      if (q->second.completing) {
        ReportInterfaceCycle(u);
        continue;
      }
      // p refers into pending_interfaces across this call, which erases the entry of u. The
      // container must therefore keep references to its other entries valid.
      CompleteInterface(const_cast<Type*>(u));
    }
    if (!IsInterface(u)) continue;  // an invalid declaration, reported there
    Embed(t, p, u, pos);
  }
  TypeArena::Complete(t);
  completing.pop_back();
  // Comes last, because p and the embeds just walked live in this entry.
  pending_interfaces.erase(t);
}

// Reports the cycle that closes at to. Only the path from to onward belongs to it: with A, B, C on
// the path and C embedding B, the cycle is B, C, and A merely leads there. Interfaces without a
// name are skipped, and if none has a name nothing is reported.
void Compiler::ReportInterfaceCycle(const Type* to) {
  // The named types on the way, from the first declared one on.
  std::vector<std::pair<std::string, int32_t>> names;
  for (auto at = std::find(completing.begin(), completing.end(), to); at != completing.end(); ++at) {
    const PendingInterface& p = pending_interfaces.at(*at);
    if (!p.named.empty()) names.push_back({p.named, p.named_pos});
  }
  if (names.empty()) return;
  // Rotating rather than sorting keeps the order of the references. For B at position 90 and C at
  // 40, the list B, C becomes C, B, and the message reads C refers to, B refers to, C.
  auto first = std::min_element(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::rotate(names.begin(), first, names.end());
  std::string msg = "invalid recursive type " + names[0].first;
  for (const auto& [n, pos] : names) msg += "\n\t" + in.PosString(pos) + ": " + n + " refers to";
  msg += "\n\t" + in.PosString(names[0].second) + ": " + names[0].first;
  Err(names[0].second, msg);
}

}  // namespace drovan::gointerp
