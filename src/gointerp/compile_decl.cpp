// Package-level declarations and package initialisation.
#include <algorithm>

#include "gointerp/compiler.h"
#include "golang/exprstring.h"
#include "golang/parser.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

// The zero value of a package variable, made as the script is checked
// but part of its initialisation: a panic on the way (out of memory, the
// time limit) is placed at the variable.
Value PackageZero(Runtime& rt, const Type* t, int32_t pos) {
  // Only the checking phase is switched; any other phase stays as it is. The saved phase is put
  // back before PlacePanic as well as before the normal return, so the rest of the checking does
  // not run as initialisation.
  RunPhase saved = rt.phase;
  if (saved == RunPhase::Checking) rt.phase = RunPhase::Initialising;
  try {
    Value v = Zero(t);
    rt.phase = saved;
    return v;
  } catch (UnplacedPanic& p) {
    rt.phase = saved;
    PlacePanic(p, pos);
  }
}

// Whether a struct or array type holds `target` by value.
bool HoldsByValue(const Type* t, const Type* target, int depth = 0) {
  // Bounds the descent for a type that contains itself by value without ever reaching the target,
  // which would otherwise recurse for ever.
  if (depth > 64) return false;
  if (t == target) return true;
  const Type* u = Under(t);
  // No underlying type yet means a declaration still under way. Pointers, slices and maps end the
  // search further down, because they refer to a value and do not contain it; an array counts
  // whatever its length.
  if (!u) return false;
  if (u->kind == Kind::Struct) {
    for (const Field& f : u->fields)
      if (HoldsByValue(f.type, target, depth + 1)) return true;
  } else if (u->kind == Kind::Array) {
    return HoldsByValue(u->elem, target, depth + 1);
  }
  return false;
}

bool Exported(std::string_view n) { return !n.empty() && n[0] >= 'A' && n[0] <= 'Z'; }

}  // namespace

// Runs the check at once when every named type is complete, and otherwise queues it for RunLater,
// because it may look at an underlying type that is not filled in yet.
void Compiler::Later(std::function<void()> check) {
  // Inside a type parameter list the parameters have no constraints yet:
  // its checks run once all have theirs (SetUpTypeParams).
  if (defining.empty() && !tparams_setup) check();
  else later.push_back(std::move(check));
}

void Compiler::RunLater() {
  // Nested type declarations call this too, so nothing runs until the outermost one is done.
  if (!defining.empty() || tparams_setup) return;
  // A check may resolve further types, which may add checks.
  for (size_t i = 0; i < later.size(); ++i) {
    // Moved out of the vector before the call: the check may add to the queue, and the growth
    // could move the function while it is running.
    std::function<void()> check = std::move(later[i]);
    check();
  }
  later.clear();
}

// --- Package-level declarations -------------------------------------------

void Compiler::Collect(const ast::File* file) {
  // Collect makes entities and sorts declarations into lists without resolving any type or value,
  // so declarations can refer to each other in any order and across files. Imports are entered
  // first because declare() looks for clashes with them.
  for (const ast::ImportSpec* is : file->imports) {
    auto path = golang::Unquote(is->path->value);
    int32_t pos = is->path->pos();
    if (!path) continue;
    PackageInfo* found = nullptr;
    // Packages are matched by path, and the one being compiled is left out, so a package cannot
    // import itself.
    for (auto& [key, p] : in.packages)
      if (p->path == *path && p.get() != &pkg) found = p.get();
    if (!found) {
      Err(pos, "could not import " + *path + " (package not available to scripts)");
      continue;
    }
    // Without an explicit name the import takes the name the package declares, which need not be
    // the last part of its path.
    std::string local = is->name ? std::string(is->name->name) : found->name;
    if (local == "_") continue;
    if (local == ".") {
      // A dot import shares the other package's entities and makes no copies. A name already in
      // the file scope keeps its first meaning.
      for (auto& [n, e] : found->scope.names) {
        if (!Exported(n)) continue;
        if (file_scope->names.count(n)) continue;
        file_scope->names[n] = e;
      }
      continue;
    }
    Entity* e = in.NewEntity(Entity::Package, local);
    e->pkg = found;
    e->pos = pos;
    // The clash is reported, but the later import still takes over the name.
    if (file_scope->names.count(local)) Err(pos, local + " redeclared in this block");
    file_scope->names[e->name] = e;
  }
  // Every declaration is checked, also a blank one and one whose name an
  // earlier declaration took; only the others come into scope.
  auto declare = [&](Entity* e, int32_t pos) {
    e->owner = &pkg;
    e->pos = pos;
    decl_order.push_back(e);
    const std::string& n = e->name;
    if (n == "_") return;
    // In a script, init is kept for functions in every package and main in package main. Host
    // packages are exempt.
    if (!pkg.host && e->k != Entity::FuncE && (n == "init" || (n == "main" && pkg.name == "main"))) {
      Err(pos, "cannot declare " + n + " - must be func");
      return;
    }
    if (auto prev = pkg.scope.names.find(n); prev != pkg.scope.names.end()) {
      Err(pos, n + " redeclared in this block\n\t" + in.PosString(prev->second->pos) + ": other declaration of " + n);
      return;
    }
    if (auto imp = file_scope->names.find(n); imp != file_scope->names.end()) {
      const Entity* o = imp->second;
      // An import entity names its package in pkg; an entity that came in through a dot import is
      // known by its owner. Unlike a redeclaration, this clash is reported and the name still
      // enters the package scope.
      const PackageInfo* from = o->k == Entity::Package ? o->pkg : o->owner;
      std::string what = o->k == Entity::Package ? "import" : "dot-import";
      std::string other = o->k == Entity::Package ? "\n\t" + in.PosString(o->pos) + ": other declaration of " + n : "";
      if (from) Err(pos, n + " already declared through " + what + " of package " + from->name + " (\"" + from->path + "\")" + other);
    }
    pkg.scope.names[n] = e;
  };
  for (const ast::Decl* d : file->decls) {
    if (auto* gd = d->As<ast::GenDecl>()) {
      if (gd->tok == Token::IMPORT) continue;
      // These carry the latest constant spec that had values, so a spec without any repeats its
      // expressions under the next iota: const ( A = iota; B; C ) gives 0, 1 and 2. They start
      // afresh for each parenthesised group.
      const ast::Expr* last_type = nullptr;
      const std::span<ast::Expr*>* last_values = nullptr;
      int iota = 0;
      for (const ast::Spec* sp : gd->specs) {
        if (auto* ts = sp->As<ast::TypeSpec>()) {
          if (ts->type_params && !ts->type_params->list.empty()) {
            Entity* e = in.NewEntity(Entity::TypeName, ts->name->name);
            e->decl = ts;
            if (ts->is_alias) Err(ts->name->pos(), "generic type alias requires go1.24 or later");
            DeclareGeneric(e, ts->type_params, nullptr, ts);
            declare(e, ts->name->pos());
            continue;
          }
          Entity* e = in.NewEntity(Entity::TypeName, ts->name->name);
          e->state = 0;
          e->decl = ts;
          e->is_alias = ts->is_alias;
          declare(e, ts->name->pos());
          continue;
        }
        auto* vs = sp->As<ast::ValueSpec>();
        if (!vs) continue;
        if (gd->tok == Token::CONST) {
          if (!vs->values.empty()) {
            last_type = vs->type;
            last_values = &vs->values;
          } else if (vs->type) {
            Err(vs->pos(), "missing init expr for const declaration");
          }
          ConstCountMismatch(vs, last_values);
          for (size_t i = 0; i < vs->names.size(); ++i) {
            Entity* e = ConstEntity(vs, i, iota, last_type, last_values);
            declare(e, e->pos);
            // The constant has no values in this case, and ResolveEntity leaves it with the
            // invalid type without a second report.
            if (!last_values) Err(e->pos, "missing init expr for const declaration");
          }
          ++iota;
        } else {
          // The storage cell exists from here on: ResolveEntity puts the zero value in it and
          // InitVar the real one. var_order keeps the declaration order that OrderInits breaks
          // ties by, and spec_vars groups the names that share one spec.
          for (size_t i = 0; i < vs->names.size(); ++i) {
            Entity* e = in.NewEntity(Entity::Var, vs->names[i]->name);
            e->state = 0;
            e->spec = vs;
            e->index = static_cast<int>(i);
            e->cell = Ref<ArrObj>(new ArrObj(1));
            declare(e, vs->names[i]->pos());
            var_order.push_back(e);
            spec_vars[vs].push_back(e);
          }
        }
      }
      continue;
    }
    auto* fd = d->As<ast::FuncDecl>();
    if (!fd) continue;
    if (fd->recv && fd->type->type_params && !fd->type->type_params->list.empty()) {
      Err(fd->type->type_params->pos(), "methods cannot have type parameters");
      continue;
    }
    if (fd->recv) {
      // A method of a generic type is instantiated with the type.
      if (!fd->recv->list.empty()) {
        // Parentheses and one star are peeled off to see whether the receiver is indexed. For a
        // receiver written *(List[T]), te ends at List[T] and base at List, and the method is
        // filed under the name List; a plain receiver leaves base null.
        const ast::Expr* te = fd->recv->list[0]->type;
        while (auto* p = te->As<ast::ParenExpr>()) te = p->x;
        if (auto* s = te->As<ast::StarExpr>()) te = s->x;
        while (auto* p = te->As<ast::ParenExpr>()) te = p->x;
        const ast::Expr* base = nullptr;
        if (auto* ix = te->As<ast::IndexExpr>()) base = ix->x;
        else if (auto* il = te->As<ast::IndexListExpr>()) base = il->x;
        if (base) {
          if (auto* id = base->As<ast::Ident>()) {
            generic_methods[std::string(id->name)].push_back(fd);
            generic_method_decls.push_back({fd, id});
          } else {
            Err(base->pos(), "invalid receiver type " + Source(fd->recv->list[0]->type));
          }
          continue;
        }
      }
      methods.push_back({fd, nullptr});
      continue;
    }
    if (fd->type->type_params && !fd->type->type_params->list.empty()) {
      if (fd->name->name == "init" || (fd->name->name == "main" && pkg.name == "main")) {
        Err(fd->name->pos(), "func " + std::string(fd->name->name) + " must have no type parameters");
        continue;
      }
      if (!fd->body) {
        Err(fd->name->pos(), "missing function body");
        continue;
      }
      Entity* e = in.NewEntity(Entity::FuncE, fd->name->name);
      e->decl = fd;
      DeclareGeneric(e, fd->type->type_params, fd, nullptr);
      declare(e, fd->name->pos());
      continue;
    }
    if (fd->name->name == "init" || (fd->name->name == "main" && pkg.name == "main" && !pkg.host)) {
      if (!fd->type->params->list.empty() || fd->type->results) {
        Err(fd->name->pos(), "func " + std::string(fd->name->name) + " must have no arguments and no return values");
        continue;
      }
    }
    // An init function gets no entity, so it cannot be referred to by name and may be declared
    // more than once. The order of init_decls is the order in which InitPackage runs them.
    if (fd->name->name == "init") {
      if (!fd->body) {
        Err(fd->name->pos(), "missing function body");
        continue;
      }
      init_decls.push_back(fd);
      continue;
    }
    Entity* e = in.NewEntity(Entity::FuncE, fd->name->name);
    e->state = 0;
    e->decl = fd;
    // The code object is made before the body is compiled, so function values can already point at
    // it. CompileBodies later fills this same object, which in.codes owns.
    in.codes.push_back(std::make_unique<FuncCode>());
    e->code = in.codes.back().get();
    declare(e, fd->name->pos());
    funcs.push_back({e, fd});
  }
}

// Resolves a declaration on demand. State 0 is untouched, 1 under way and 2 done, so meeting state
// 1 again means the declaration depends on itself. A call can begin in the middle of another
// declaration's expression, which is why fs, scope, deps and iota_value are saved on entry and put
// back at the end.
void Compiler::ResolveEntity(Entity* e) {
  if (e->state == 2) return;
  if (e->state == 1) {
    if (e->k == Entity::TypeName) {
      Err(e->pos, "invalid recursive type " + e->name);
    } else if (e->k == Entity::ConstE) {
      Err(e->pos, "initialization cycle or invalid recursive constant " + e->name);
    } else {
      // A variable whose type comes from its initialiser, needed by that
      // initialiser: the loop runs through the declarations being resolved.
      std::vector<Entity*> loop;
      // The entities being resolved form a stack. If a's initialiser needs b and b's needs a, the
      // stack is a, b when a is met again, and the loop reads a, b, a.
      auto at = std::find(resolving.begin(), resolving.end(), e);
      loop.assign(at, resolving.end());
      loop.push_back(e);
      ReportInitLoop(loop);
    }
    // A type that is already known is kept. Otherwise the invalid type gives whoever asked
    // something that is not null.
    if (!e->type) e->type = InvalidType();
    return;
  }
  e->state = 1;
  resolving.push_back(e);
  // Pops the entry when the function is left by an exception too, so the stack keeps matching the
  // calls under way.
  struct Unwind {
    std::vector<Entity*>& v;
    ~Unwind() { v.pop_back(); }
  } unwind{resolving};
  FuncState* saved_fs = fs;
  Scope* saved_scope = scope;
  std::set<Entity*>* saved_deps = deps;
  int64_t saved_iota = iota_value;
  PackageInfo* home = e->owner;
  (void)home;
  // The entity is resolved where it was declared, not where it was asked for: a local one in its
  // own block and with the current function's state, a package one in the file scope with init_fs.
  // References made meanwhile must not count for the declaration that asked, so deps is cleared.
  scope = e->home ? e->home : file_scope;
  if (!e->home) fs = init_fs;
  deps = nullptr;
  iota_value = -1;
  switch (e->k) {
    case Entity::TypeName: {
      auto* ts = static_cast<const ast::TypeSpec*>(e->decl);
      const ast::Expr* rhs = ts->type;
      while (auto* p = rhs->As<ast::ParenExpr>()) rhs = p->x;
      // A constraint may be defined from (or aliased to) another.
      struct Restore {
        int& c;
        int v;
        ~Restore() { c = v; }
      } restore{constraint_ctx, constraint_ctx};
      constraint_ctx = rhs->Is<ast::Ident>() || rhs->Is<ast::SelectorExpr>() ? 1 : 0;
      // An alias makes no new type and stays in state 1 while its right side is resolved, so an
      // alias that leads back to itself is reported as recursive.
      if (e->is_alias) {
        e->type = ResolveDeclaredType(ts->type);
        break;
      }
      Type* named = in.types.Named(pkg.name, e->name);
      named->host = host_info;
      if (not_in_heap_specs.count(ts)) not_in_heap.insert(named);
      // The new type is published as done before its right side is resolved, so that type Node
      // struct{ next *Node } finds itself and is not taken for a cycle. Until then its membership
      // of defining warns others that the underlying type is missing.
      e->type = named;
      e->state = 2;
      defining.insert(named);
      if (rhs->Is<ast::InterfaceType>()) defining_interfaces.insert(named);
      const Type* u = ResolveDeclaredType(ts->type);
      defining.erase(named);
      defining_interfaces.erase(named);
      if (auto p = pending_interfaces.find(u); p != pending_interfaces.end() && p->second.named.empty()) {
        p->second.named = e->name;
        p->second.named_pos = ts->name->pos();
      }
      // A type is pending while its own declaration is under way or while it waits in
      // pending_under for another type.
      auto pending = [this](const Type* t) {
        if (defining.count(t)) return true;
        for (const auto& pu : pending_under)
          if (pu.first == t) return true;
        return false;
      };
      bool cycle = false;
      if (u->kind == Kind::Named && pending(u)) {
        // Waiting on a type that waits (through others) on this one is a
        // cycle without any struct in it (type A B; type B A).
        const Type* c = u;
        // Follows the chain of waiting types from u. For type A B; type B A, B is resolved within
        // A and left waiting on A; back in A, the chain runs from B to A and meets itself. The
        // guard ends a chain that loops without touching this type.
        for (size_t guard = 0; c && guard <= pending_under.size(); ++guard) {
          if (c == named) cycle = true;
          const Type* next = nullptr;
          for (const auto& pu : pending_under)
            if (pu.first == c) next = pu.second;
          c = next;
        }
      }
      if (cycle) {
        Err(ts->name->pos(), "invalid recursive type " + e->name);
        u = InvalidType();
      } else if (u->kind == Kind::Named && pending(u)) {
        // Defined from a type whose declaration is under way and leads
        // back here (type T1 struct{ Next *T2 }; type T2 T1): the
        // underlying type is filled in once that declaration is done.
        pending_under.push_back({named, u});
        // The type leaves without an underlying type. The loop further down supplies it during the
        // resolution of a type it depends on.
        break;
      }
      named->under = Under(u);
      if (named->under == InvalidType() && u != InvalidType()) Err(ts->name->pos(), "invalid recursive type " + e->name);
      else if (named->under->kind == Kind::Struct || named->under->kind == Kind::Array) {
        // A value that contains itself would have no finite size. The search starts at the fields
        // or the element, since HoldsByValue answers true at once when given the target itself. A
        // field of type [2]T inside T is caught, one of type *T is not.
        const Type* w = named->under;
        bool cyc = false;
        if (w->kind == Kind::Struct) {
          for (const Field& f : w->fields)
            if (HoldsByValue(f.type, named)) cyc = true;
        } else if (HoldsByValue(w->elem, named)) {
          cyc = true;
        }
        if (cyc) {
          Err(ts->name->pos(), "invalid recursive type " + e->name);
          named->under = InvalidType();
        }
      }
      TypeArena::Complete(named);
      // Completing this type may free those that wait on it, and each of them may free more, so
      // the scan repeats until a pass changes nothing. It starts over after each erase because the
      // indices have shifted.
      for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; i < pending_under.size(); ++i) {
          auto [waiting, from] = pending_under[i];
          if (pending(from)) continue;
          waiting->under = from->under;
          TypeArena::Complete(waiting);
          pending_under.erase(pending_under.begin() + static_cast<std::ptrdiff_t>(i));
          progress = true;
          break;
        }
      }
      RunLater();
      if (pkg.host) {
        for (const auto& o : pkg.host->opaque_)
          if (o == e->name) {
            named->opaque = true;
            if (named->under->kind != Kind::Struct || !named->under->fields.empty())
              Err(ts->name->pos(), "opaque host type " + e->name + " must be declared as struct{}");
          }
      }
      break;
    }
    case Entity::ConstE: {
      // The spec's iota applies only while this constant is evaluated; the former value comes back
      // at the end of the function.
      iota_value = e->iota;
      // Set first, so that every early break leaves the constant with a type that marks it as
      // failed.
      e->type = InvalidType();
      // (A name without a value was reported with its spec.)
      if (!e->const_values || static_cast<size_t>(e->index) >= e->const_values->size()) break;
      const ast::Expr* ve = (*e->const_values)[static_cast<size_t>(e->index)];
      Operand x = Expr(ve);
      if (x.mode == Operand::Bad) break;
      if (x.mode != Operand::Constant) {
        Err(ve->pos(), (x.type ? Describe(x) : Source(ve) + " (value)") + " is not constant");
        break;
      }
      if (e->const_type) {
        const Type* t = ResolveType(e->const_type);
        if (t == InvalidType()) break;
        if (!IsConstType(t)) {
          Err(e->const_type->pos(), "invalid constant type " + TypeString(t));
          break;
        }
        if (!Assignable(x, t)) {
          Err(ve->pos(), "cannot use " + Describe(x) + " as " + TypeString(t) + " value in constant declaration");
          break;
        }
        if (!Representable(x.cval, t)) {
          // Chooses the wording only: 1.5 for an int is a truncation, 300 for an int8 an overflow.
          // An operand of floating type counts as truncated even when its value is integral.
          bool truncated = IsInteger(t) && (!x.cval.IsIntegral() || !IsInteger(x.type));
          Err(ve->pos(), "cannot use " + Describe(x) + " as " + TypeString(t) + " value in constant declaration" +
                             (truncated ? " (truncated)" : " (overflows)"));
          break;
        }
        e->type = t;
        e->cval = x.cval;
        e->cval = RoundToType(e->cval, t);
      } else {
        // Without a declared type the constant keeps its operand's type, so an untyped constant
        // stays untyped and adapts at each use.
        e->type = x.type;
        e->cval = x.cval;
      }
      break;
    }
    case Entity::Var: {
      const ast::ValueSpec* vs = e->spec;
      const Type* t = vs->type ? ResolveType(vs->type) : nullptr;
      if (pkg.host) {
        // The bound cell replaces the one made by Collect, so host and script read and write the
        // same storage.
        auto it = pkg.host->vars_.find(e->name);
        if (it == pkg.host->vars_.end()) {
          Err(e->pos, "host variable " + e->name + " is not bound");
        } else {
          e->cell = it->second;
        }
        e->type = t ? t : InvalidType();
        if (!vs->values.empty()) Err(e->pos, "host variable " + e->name + " cannot have an initializer");
        break;
      }
      if (vs->values.empty()) {
        e->type = t ? t : InvalidType();
        // With no initialiser the zero value is final, and no VarInit is made for OrderInits to
        // place.
        e->cell->v[0] = PackageZero(in.rt, e->type, e->pos);
        break;
      }
      VarInit* vi = nullptr;
      auto it = spec_inits.find(vs);
      size_t nn = vs->names.size(), nv = vs->values.size();
      // One expression for several names, as in var a, b = f(), is compiled once. The name
      // resolved first builds the shared VarInit; the others find it through spec_inits and only
      // take their type and zero value from it.
      if (nv == 1 && nn > 1) {
        if (it == spec_inits.end()) {
          pending_inits.push_back(std::make_unique<VarInit>());
          vi = pending_inits.back().get();
          // Entered before the expression is compiled, while its types are still empty. If the
          // expression needs one of the spec's own names, that name finds the half-made entry and
          // reports a loop.
          spec_inits[vs] = vi;
          std::set<Entity*> d;
          deps = &d;
          Operand x = Expr(vs->values[0]);
          deps = nullptr;
          // A call with several results supplies all the values. Failing that, exactly two names
          // may take the comma-ok form, whose second value is a bool. Anything else is a mismatch.
          ExprNode* multi = x.mode == Operand::Multi ? x.node : (x.comma_ok && nn == 2 ? x.comma_ok : nullptr);
          std::vector<const Type*> rts = x.mode == Operand::Multi ? x.type->results : std::vector<const Type*>{x.type, Basic(Kind::Bool)};
          if (x.mode != Operand::Bad && (!multi || rts.size() != nn)) {
            AssignMismatch(vs->values, nn, x.mode == Operand::Multi ? rts.size() : 1);
            multi = nullptr;
          }
          vi->multi = true;
          vi->pos = vs->pos();
          vi->expr = multi;
          for (size_t i = 0; i < nn; ++i) {
            // types holds what each variable is and from what each value is. InitVar needs both to
            // give a concrete value its dynamic type when it goes into an interface variable.
            vi->types.push_back(t ? t : (multi ? rts[i] : InvalidType()));
            vi->from.push_back(multi ? rts[i] : InvalidType());
          }
          // Conversions into the declared types happen when stored.
          for (Entity* ve : spec_vars[vs]) {
            // A blank name is kept as null, so positions still match the results and InitVar drops
            // that value. Each name gets the same dependencies, because they share one expression.
            vi->vars.push_back(ve->name == "_" ? nullptr : ve);
            var_deps[ve] = d;
          }
          if (multi && t) {
            for (size_t i = 0; i < nn; ++i) {
              // A stand-alone operand with the result's type is enough to ask whether that result
              // can be assigned to the declared type.
              Operand o;
              o.mode = Operand::Val;
              o.type = rts[i];
              o.pos = x.pos;
              if (!Assignable(o, t)) Err(x.pos, "cannot use value of type " + TypeString(rts[i]) + " as " + TypeString(t) + " value in assignment");
            }
          }
        } else {
          vi = it->second;
          if (vi->types.size() != nn) {
            // Needed by the initialiser it shares with its neighbours.
            std::vector<Entity*> loop;
            Entity* first = spec_vars[vs].empty() ? e : spec_vars[vs][0];
            auto at = std::find(resolving.begin(), resolving.end(), first);
            loop.assign(at, resolving.end());
            loop.push_back(e);
            ReportInitLoop(loop);
            e->type = InvalidType();
            e->cell->v[0] = Value();
            break;
          }
        }
        e->type = vi->types[static_cast<size_t>(e->index)];
        var_init_of[e] = vi;
        e->cell->v[0] = PackageZero(in.rt, e->type, e->pos);
        break;
      }
      if (nn != nv) {
        // Reported once, for the declaration's first name; the names keep
        // the declared type.
        if (e->index == 0) VarCountMismatch(vs);
        e->type = t ? t : InvalidType();
        e->cell->v[0] = PackageZero(in.rt, e->type, e->pos);
        break;
      }
      pending_inits.push_back(std::make_unique<VarInit>());
      vi = pending_inits.back().get();
      // deps points at this local set while the initialiser is compiled and is cleared before the
      // set goes away. The copy in var_deps is what OrderInits reads.
      std::set<Entity*> d;
      deps = &d;
      if (t) {
        // A declared type is known before the initialiser: a reference to
        // the variable from there is an initialisation loop, found when
        // the initialisations are ordered.
        e->type = t;
        e->state = 2;
      }
      NoteGenericUse(vs->values[static_cast<size_t>(e->index)], t, GenericUse::Assignment);
      Operand x = ElemExpr(vs->values[static_cast<size_t>(e->index)], t);
      const Type* vt = t;
      if (x.mode != Operand::Bad && !vt) {
        // Nil has no default type, so a variable cannot take its type from it.
        if (x.IsNil()) {
          Err(x.pos, "use of untyped nil in variable declaration");
          vt = InvalidType();
        } else {
          vt = DefaultType(x.type);
        }
      }
      if (!vt) vt = InvalidType();
      e->type = vt;
      e->state = 2;  // the variable may be referred to by its own closure
      // A failed operand leaves expr null, and InitPackage passes over such entries.
      vi->expr = x.mode == Operand::Bad ? nullptr : AssignTo(x, vt, "variable declaration");
      deps = nullptr;
      vi->vars.push_back(e);
      vi->types.push_back(vt);
      vi->pos = vs->pos();
      var_deps[e] = d;
      var_init_of[e] = vi;
      e->cell->v[0] = PackageZero(in.rt, vt, e->pos);
      break;
    }
    case Entity::FuncE: {
      auto* fd = static_cast<const ast::FuncDecl*>(e->decl);
      // Only the signature and the function value are made here. The body is compiled later into
      // the same FuncCode, so functions may call each other whatever their order.
      e->type = FuncTypeOf(fd->type);
      auto* fo = new FuncObj;
      e->fvalue = Value::Obj(Ref<Object>(fo));
      if (!fd->body) {
        auto it = pkg.host ? pkg.host->funcs_.find(e->name) : decltype(pkg.host->funcs_.end()){};
        if (!pkg.host || it == pkg.host->funcs_.end()) {
          Err(fd->name->pos(), pkg.host ? "host function " + e->name + " is not bound" : "missing function body");
        } else {
          // The bound function is copied before its key and name are set, so the entry in the
          // host's table stays as it was.
          auto h = std::make_shared<HostFunction>(*it->second);
          h->pkg_key = pkg.key;
          h->name = e->name;
          e->host = h;
          fo->host = h;
        }
      } else {
        fo->code = e->code;
      }
      break;
    }
    default: break;
  }
  // Every case leaves by break, after errors as well, so a failed declaration also counts as done
  // and is not resolved and reported again.
  e->state = 2;
  fs = saved_fs;
  scope = saved_scope;
  deps = saved_deps;
  iota_value = saved_iota;
}

// Gives each method declared on a plain receiver its signature and adds it to its type, before any
// body is compiled, so that bodies see complete method sets. A declaration with an error is
// reported and skipped.
void Compiler::AttachMethods() {
  for (auto& [fd, unused] : methods) {
    (void)unused;
    const ast::Field* rf = fd->recv->list.empty() ? nullptr : fd->recv->list[0];
    if (!rf) {
      Err(fd->name->pos(), "method has no receiver");
      continue;
    }
    if (fd->recv->list.size() > 1 || rf->names.size() > 1) {
      Err(fd->recv->pos(), "method has multiple receivers");
      continue;
    }
    const ast::Expr* te = rf->type;
    bool ptr = false;
    while (auto* p = te->As<ast::ParenExpr>()) te = p->x;
    if (auto* s = te->As<ast::StarExpr>()) {
      ptr = true;
      te = s->x;
      while (auto* p = te->As<ast::ParenExpr>()) te = p->x;  // (*(T))
    }
    auto* id = te->As<ast::Ident>();
    auto te_it = id ? pkg.scope.names.find(id->name) : pkg.scope.names.end();
    Entity* te_ent = te_it != pkg.scope.names.end() ? te_it->second : nullptr;
    if (te_ent && generic_of.count(te_ent)) {
      Err(rf->type->pos(), "cannot use generic type " + std::string(id->name) +
                               golang::TypeParamsString(generic_of[te_ent]->tparams) + " without instantiation");
      continue;
    }
    if (!te_ent || te_ent->k != Entity::TypeName) {
      // Tells a name that exists outside the package scope, such as int, from one that exists
      // nowhere.
      Err(rf->type->pos(), id ? (scope->Find(id->name) ? "cannot define new methods on non-local type " + std::string(id->name)
                                                       : "undefined: " + std::string(id->name))
                              : "invalid receiver type");
      continue;
    }
    ResolveEntity(te_ent);
    Type* named = const_cast<Type*>(te_ent->type);
    // An alias of *T stands for *T as written out (type P = *T; func (P) m()).
    if (te_ent->is_alias && named && named->kind == Kind::Pointer && named->elem->kind == Kind::Named) {
      if (ptr) {
        Err(rf->type->pos(), "invalid receiver type *" + TypeString(named));
        continue;
      }
      ptr = true;
      named = const_cast<Type*>(named->elem);
    }
    if (te_ent->is_alias && named->kind == Kind::Named && named->origin) {
      Err(rf->type->pos(), "cannot define new methods on instantiated type " + TypeString(named));
      continue;
    }
    // Only an alias can lead out of the package: any other type name found in pkg.scope is
    // declared here.
    if (te_ent->is_alias && named->kind == Kind::Named && (named->pkg != pkg.name || named->host)) {
      Err(rf->pos(), "cannot define new methods on non-local type " + TypeString(named));
      continue;
    }
    if (named->kind != Kind::Named) {
      Err(te_ent->is_alias ? rf->pos() : rf->type->pos(), te_ent->is_alias && named != InvalidType()
                                                              ? "cannot define new methods on non-local type " + TypeString(named)
                                                              : "invalid receiver type " + Source(rf->type));
      continue;
    }
    Kind uk = named->under->kind;
    // The receiver's base type by its own name, where an alias named it.
    const std::string tname = te_ent->is_alias ? named->name : std::string(id->name);
    if (uk == Kind::Pointer || uk == Kind::Interface) {
      Err(rf->type->pos(), "invalid receiver type " + tname + " (pointer or interface type)");
      continue;
    }
    // Parameter and result types are looked up at package level.
    scope = file_scope;
    const Type* sig = FuncTypeOf(fd->type);
    if (sig == InvalidType()) continue;
    const std::string mname(fd->name->name);
    if (mname == "_") {
      // Checked and compiled, but in no method set.
      if (!fd->body) {
        Err(fd->name->pos(), "missing function body");
        continue;
      }
      blank_methods.push_back({fd, named, NewMethod(mname, sig, ptr, true)});
      continue;
    }
    if (!MethodNameFree(named, tname, mname, fd->name->pos(), true)) continue;
    Method m = NewMethod(mname, sig, ptr, fd->body != nullptr);
    if (!fd->body) {
      // Host methods are bound under the type and method name joined by a dot, as in "T.Close", in
      // the same table as host functions.
      auto it = pkg.host ? pkg.host->funcs_.find(tname + "." + mname) : decltype(pkg.host->funcs_.end()){};
      if (!pkg.host || it == pkg.host->funcs_.end()) {
        Err(fd->name->pos(), pkg.host ? "host method " + tname + "." + mname + " is not bound" : "missing function body");
        continue;
      }
      auto h = std::make_shared<HostFunction>(*it->second);
      h->pkg_key = pkg.key;
      h->name = tname + "." + mname;
      m.host = h;
    }
    AddMethod(named, std::move(m), fd->name->pos());
    // Host methods are listed as well. CompileBodies passes over them because they have no code.
    method_bodies.push_back({fd, named});
  }
  // Each type was completed before it had methods, so it is completed again now that they are all
  // attached, once per type however many methods it has.
  std::set<const Type*> completed;
  for (auto& [fd, named] : method_bodies)
    if (completed.insert(named).second) TypeArena::Complete(const_cast<Type*>(named));
}

// Tests whether a method name can still be added to a type. With report false it only answers and
// stays silent.
bool Compiler::MethodNameFree(const Type* named, std::string_view tname, const std::string& mname, int32_t pos,
                              bool report) {
  if (method_ents.count({named, mname})) {
    if (report) Err(pos, "method " + std::string(tname) + "." + mname + " already declared");
    return false;
  }
  // A selector such as x.m could mean either one, so a struct's fields and methods may not share a
  // name.
  if (named->under->kind == Kind::Struct && FieldIndex(named->under, mname) >= 0) {
    if (report) Err(pos, "field and method with the same name " + mname);
    return false;
  }
  return true;
}

Method Compiler::NewMethod(const std::string& name, const Type* sig, bool ptr, bool with_code) {
  Method m;
  m.name = name;
  m.sig = sig;
  m.pointer_receiver = ptr;
  if (with_code) {
    // in.codes owns the object and the method keeps a plain pointer. Each FuncCode is allocated on
    // its own, so the pointer stays good as the list grows.
    in.codes.push_back(std::make_unique<FuncCode>());
    m.code = in.codes.back().get();
  }
  return m;
}

// The entity stands for the method when dependencies are recorded: CompileBodies collects the
// body's references under it and NoteMethod adds it to its callers. A blank method gets an entity
// but enters neither the map nor the type's method list.
Entity* Compiler::AddMethod(Type* named, Method m, int32_t pos) {
  Entity* me = in.NewEntity(Entity::FuncE, m.name);
  me->pos = pos;
  me->owner = &pkg;
  if (m.name != "_") {
    // The map entry must come first, since the next statement moves m and its name away.
    method_ents[{named, m.name}] = me;
    named->methods.push_back(std::move(m));
  }
  return me;
}

// Compiles all bodies once types, signatures and method sets are known. While a function or method
// is compiled, deps points at its own set in func_deps, which OrderInits later follows. Instances
// are compiled again at the end because the bodies in between may have asked for new ones.
void Compiler::CompileBodies() {
  // The generic bodies checked against their type parameters first: they
  // come before their uses in a typical file.
  CompileInstanceBodies();
  for (auto& [e, fd] : funcs) {
    if (!fd->body || !e->type || e->type == InvalidType()) continue;
    scope = file_scope;
    fs = nullptr;
    deps = &func_deps[e];
    // A main-package function named in call_once gets an arena for its own nodes, entered under
    // its code before the body is compiled.
    if (&pkg == in.main && e->code &&
        std::find(in.opts.call_once.begin(), in.opts.call_once.end(), e->name) != in.opts.call_once.end())
      in.own_nodes.try_emplace(e->code, std::make_unique<golang::Arena>());
    CompileFunc(e->name, fd->type, nullptr, fd->body, e->type, fd->pos(), e->code);
    CheckFrameSize(fd->name->pos(), nullptr, e->type, last_fs);
    deps = nullptr;
  }
  for (auto& [fd, named] : method_bodies) {
    const Method* m = FindMethod(named, fd->name->name, nullptr);
    if (!m || !m->code) continue;
    scope = file_scope;
    fs = nullptr;
    // The receiver's type reaches CompileFunc through this member and not as an argument, so it
    // must be set before each call: *T for a pointer receiver, T otherwise.
    recv_type_for_compile = m->pointer_receiver ? in.types.Pointer(named) : named;
    auto me = method_ents.find({named, m->name});
    deps = me == method_ents.end() ? nullptr : &func_deps[me->second];
    CompileFunc(named->name + "." + m->name, fd->type, fd->recv, fd->body, m->sig, fd->pos(), m->code);
    CheckFrameSize(fd->recv->pos(), recv_type_for_compile, m->sig, last_fs);
    deps = nullptr;
  }
  // Nothing can call a blank method, so no dependencies are collected for it.
  for (BlankMethod& b : blank_methods) {
    scope = file_scope;
    fs = nullptr;
    recv_type_for_compile = b.m.pointer_receiver ? in.types.Pointer(b.named) : b.named;
    CompileFunc(b.named->name + "._", b.fd->type, b.fd->recv, b.fd->body, b.m.sig, b.fd->pos(), b.m.code);
  }
  // No dependencies are collected here either, since init functions run after every package
  // variable has been initialised.
  for (const ast::FuncDecl* fd : init_decls) {
    scope = file_scope;
    fs = nullptr;
    const Type* sig = in.types.Func({}, {}, false);
    pkg.init_funcs.push_back(CompileFunc("init", fd->type, nullptr, fd->body, sig, fd->pos()));
    CheckFrameSize(fd->name->pos(), nullptr, sig, last_fs);
  }
  CompileInstanceBodies();
}

// Words the message by the right side: a lone call gives "2 variables but f returns 1 value",
// anything else "2 variables but 3 values". Parentheses are looked through only to recognise the
// call.
void Compiler::AssignMismatch(std::span<ast::Expr* const> rhs, size_t nvars, size_t nvals) {
  if (rhs.empty()) return;
  auto measure = [](size_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
  std::string vars = measure(nvars, "variable"), vals = measure(nvals, "value");
  const ast::Expr* r = rhs[0];
  while (auto* p = r->As<ast::ParenExpr>()) r = p->x;
  if (rhs.size() == 1)
    if (auto* call = r->As<ast::CallExpr>()) {
      Err(rhs[0]->pos(), "assignment mismatch: " + vars + " but " + Source(call->fun) + " returns " + vals);
      return;
    }
  Err(rhs[0]->pos(), "assignment mismatch: " + vars + " but " + vals);
}

// Expects the counts to differ. A lone value is worded as an assignment mismatch; var a, b, c = 1,
// 2 misses an expression for c; var a = 1, 2 has 2 as the extra one. Only the first name or value
// without a partner is named.
void Compiler::VarCountMismatch(const ast::ValueSpec* vs) {
  size_t nn = vs->names.size(), nv = vs->values.size();
  if (nv == 1) AssignMismatch(vs->values, nn, 1);
  else if (nn > nv) Err(vs->names[nv]->pos(), "missing init expr for " + std::string(vs->names[nv]->name));
  else Err(vs->values[nn]->pos(), "extra init expr " + Source(vs->values[nn]));
}

// The names of a constant spec against its values, its own or those it
// repeats from the spec above.
void Compiler::ConstCountMismatch(const ast::ValueSpec* vs, const std::span<ast::Expr*>* values) {
  // With no values here or above there is nothing to compare, and the caller reports each name.
  if (!values) return;
  size_t nn = vs->names.size(), nv = values->size();
  if (nn > nv) {
    Err(vs->names[nv]->pos(), "missing init expr for " + std::string(vs->names[nv]->name));
  } else if (nn < nv) {
    const ast::Expr* extra = (*values)[nn];
    // An extra value written in this spec is reported where it stands. A repeated one is reported
    // at this spec and points back: after A, B = 1, 2 a lone C is told where the 2 is.
    if (!vs->values.empty()) Err(extra->pos(), "extra init expr " + Source(extra));
    else Err(vs->pos(), "extra init expr at " + in.PosString(extra->pos()));
  }
}

// Records that the code being compiled uses a method. It does nothing when no dependencies are
// being collected, or when the method has no entity, as for methods of other packages.
void Compiler::NoteMethod(const Selection& s) {
  if (!deps || !s.method || !s.recv_named) return;
  auto it = method_ents.find({s.recv_named, s.method->name});
  if (it != method_ents.end()) deps->insert(it->second);
}

void Compiler::ReportInitLoop(const std::vector<Entity*>& path) {
  // One loop is reported per compilation, since a single loop can hold up many variables. The path
  // begins and ends with the same entity, and only the last entry goes without "refers to".
  if (init_loop_reported || path.empty()) return;
  init_loop_reported = true;
  std::string msg = "initialization loop for " + path[0]->name;
  for (size_t i = 0; i < path.size(); ++i)
    msg += "\n\t" + in.PosString(path[i]->pos) + ": " + path[i]->name + (i + 1 < path.size() ? " refers to" : "");
  Err(path[0]->pos, msg);
}

// Puts the initialisers into pkg.inits in the order they must run. It has to follow CompileBodies,
// when the references of function bodies are known. With var a = f(), var b = 1 and an f that
// reads b, a needs b through f, so b is initialised first.
void Compiler::OrderInits() {
  // What a variable's initialiser refers to: variables, functions and
  // methods; what a function or method body refers to.
  auto direct = [&](Entity* e) -> const std::set<Entity*>& { return e->k == Entity::Var ? var_deps[e] : func_deps[e]; };
  auto by_pos = [](std::vector<Entity*>& v) {
    std::sort(v.begin(), v.end(), [](const Entity* a, const Entity* b) { return a->pos < b->pos; });
  };
  std::map<Entity*, size_t> order;
  for (size_t i = 0; i < var_order.size(); ++i) order[var_order[i]] = i;
  // The variables each variable needs, through any chain of functions.
  std::map<Entity*, std::set<Entity*>> needs;
  std::map<Entity*, std::vector<Entity*>> needed_by;
  for (Entity* v : var_order) {
    // The walk goes through functions and stops at variables, whose own needs are counted in their
    // own entry. The seen set ends it for functions that call each other.
    std::set<Entity*> seen;
    std::vector<Entity*> work(direct(v).begin(), direct(v).end());
    std::set<Entity*>& out = needs[v];
    while (!work.empty()) {
      Entity* d = work.back();
      work.pop_back();
      if (!seen.insert(d).second) continue;
      if (d->k == Entity::Var) {
        // Variables that are not in this package's order, such as those of an imported package,
        // are nothing to wait for.
        if (order.count(d)) out.insert(d);
        continue;
      }
      const std::set<Entity*>& ds = direct(d);
      work.insert(work.end(), ds.begin(), ds.end());
    }
    for (Entity* d : out) needed_by[d].push_back(v);
  }
  // A path from `from` back to itself, for the message.
  auto find_loop = [&](Entity* from) {
    // A depth-first walk with its own stack, where each step remembers which reference to try
    // next. The steps on the stack form the current path, so when the starting entity turns up
    // again they spell out the loop.
    struct Step {
      Entity* e;
      std::vector<Entity*> next;
      size_t i = 0;
    };
    std::set<Entity*> seen{from};
    std::vector<Step> stack;
    auto push = [&](Entity* e) {
      Step st{e, std::vector<Entity*>(direct(e).begin(), direct(e).end())};
      // The sets are ordered by address. Sorting by position makes the reported path the same on
      // every run.
      by_pos(st.next);
      stack.push_back(std::move(st));
    };
    push(from);
    while (!stack.empty()) {
      Step& top = stack.back();
      if (top.i == top.next.size()) {
        stack.pop_back();
        continue;
      }
      Entity* d = top.next[top.i++];
      if (d == from) {
        std::vector<Entity*> path;
        for (const Step& st : stack) path.push_back(st.e);
        path.push_back(from);
        return path;
      }
      // The push may move the stack's elements, so top must not be used after it.
      if (seen.insert(d).second) push(d);
    }
    // Empty when the variable waits behind a loop without being part of it.
    return std::vector<Entity*>{};
  };
  // Repeatedly the earliest variable in declaration order whose needs are
  // all initialised; one that still needs others is on or behind a loop.
  std::map<Entity*, size_t> pending;
  // Serves as a priority queue: fewest needs first, then earliest declared. When the first entry
  // still needs something, no remaining variable is ready, so there is a loop somewhere. The
  // variable is taken even so, which lets the queue run empty.
  std::set<std::pair<size_t, size_t>> queue;  // (needs left, declaration index)
  for (Entity* v : var_order) {
    pending[v] = needs[v].size();
    queue.insert({pending[v], order[v]});
  }
  std::set<Entity*> done;
  std::set<VarInit*> emitted;
  while (!queue.empty()) {
    auto [left, idx] = *queue.begin();
    queue.erase(queue.begin());
    Entity* v = var_order[idx];
    if (left > 0 && !init_loop_reported) {
      std::vector<Entity*> loop = find_loop(v);
      if (!loop.empty()) ReportInitLoop(loop);
    }
    // Marked before its dependents are visited, so a variable that needs itself is not put back
    // into the queue.
    done.insert(v);
    for (Entity* u : needed_by[v]) {
      if (done.count(u)) continue;
      // The entry has to be taken out under its old count, before the count changes; the key would
      // not be found afterwards.
      queue.erase({pending[u], order[u]});
      --pending[u];
      queue.insert({pending[u], order[u]});
    }
    auto it = var_init_of.find(v);
    // Names that share one VarInit add it once, when the first of them comes up. Variables without
    // an initialiser have no entry.
    if (it != var_init_of.end() && emitted.insert(it->second).second) pkg.inits.push_back(*it->second);
  }
}

Entity* Compiler::ConstEntity(const ast::ValueSpec* vs, size_t i, int iota, const ast::Expr* last_type,
                              const std::span<ast::Expr*>* last_values) {
  Entity* e = in.NewEntity(Entity::ConstE, vs->names[i]->name);
  e->state = 0;
  e->spec = vs;
  e->index = static_cast<int>(i);
  e->iota = iota;
  // The type is repeated together with the values: in const ( A uint8 = iota; B ) both A and B are
  // uint8.
  e->const_type = vs->values.empty() ? last_type : vs->type;
  e->const_values = last_values;
  e->pos = vs->names[i]->pos();
  return e;
}

void Compiler::LocalConstDecl(const ast::GenDecl* d) {
  const ast::Expr* last_type = nullptr;
  const std::span<ast::Expr*>* last_values = nullptr;
  int iota = 0;
  for (const ast::Spec* sp : d->specs) {
    auto* vs = sp->As<ast::ValueSpec>();
    if (!vs) continue;
    if (!vs->values.empty()) {
      last_type = vs->type;
      last_values = &vs->values;
    }
    ConstCountMismatch(vs, last_values);
    std::vector<Entity*> es;
    for (size_t i = 0; i < vs->names.size(); ++i) {
      Entity* e = ConstEntity(vs, i, iota, last_type, last_values);
      // Having a home makes ResolveEntity use this block as the scope and keep the current
      // function's state.
      e->home = scope;
      e->owner = &pkg;
      if (!last_values) Err(e->pos, "missing init expr for const declaration");
      es.push_back(e);
    }
    // The names come into scope after their values.
    for (Entity* e : es) ResolveEntity(e);
    for (Entity* e : es) Declare(e, e->pos);
    ++iota;
  }
}

void Compiler::LocalTypeDecl(const ast::GenDecl* d) {
  for (const ast::Spec* sp : d->specs) {
    auto* ts = sp->As<ast::TypeSpec>();
    if (!ts) continue;
    if (ts->type_params && !ts->type_params->list.empty()) {
      Err(ts->name->pos(), "generic type cannot be declared inside a function");
      continue;
    }
    if (generic_body) {
      Err(ts->pos(), "type declarations inside generic functions are not currently supported");
      continue;
    }
    Entity* e = in.NewEntity(Entity::TypeName, ts->name->name);
    e->state = 0;
    e->decl = ts;
    e->is_alias = ts->is_alias;
    e->home = scope;
    e->owner = &pkg;
    e->pos = ts->name->pos();
    // A type's name, unlike a constant's, comes into scope before its right side is resolved, so a
    // local type can point to itself.
    Declare(e, e->pos);
    ResolveEntity(e);
  }
}

// --- Universe ---------------------------------------------------------------------

void Interpreter::Impl::InitUniverse() {
  // Type names are entered with their type already set and need no resolving. Names given the same
  // basic type are the same type to a script: byte is uint8, and rune is int32.
  auto type = [&](const char* n, const Type* t) {
    Entity* e = NewEntity(Entity::TypeName, n);
    e->type = t;
    universe.names[e->name] = e;
  };
  type("bool", Basic(Kind::Bool));
  type("int", Basic(Kind::Int));
  type("int8", Basic(Kind::Int8));
  type("int16", Basic(Kind::Int16));
  type("int32", Basic(Kind::Int32));
  type("rune", Basic(Kind::Int32));
  type("int64", Basic(Kind::Int64));
  type("uint", Basic(Kind::Uint));
  type("uint8", Basic(Kind::Uint8));
  type("byte", Basic(Kind::Uint8));
  type("uint16", Basic(Kind::Uint16));
  type("uint32", Basic(Kind::Uint32));
  type("uint64", Basic(Kind::Uint64));
  type("uintptr", Basic(Kind::Uintptr));
  type("float32", Basic(Kind::Float32));
  type("float64", Basic(Kind::Float64));
  type("complex64", Basic(Kind::Complex64));
  type("complex128", Basic(Kind::Complex128));
  type("string", Basic(Kind::String));
  type("error", ErrorType());
  type("any", AnyType());
  {
    // The constraint is a named type with no package over an interface that has only the
    // comparable flag set. Conversion looks at this flag to refuse it as a target.
    Type* ci = types.New(Kind::Interface);
    ci->comparable = true;
    TypeArena::Complete(ci);
    Type* cn = types.Named("", "comparable");
    cn->under = ci;
    TypeArena::Complete(cn);
    type("comparable", cn);
  }
  auto cst = [&](const char* n, Const c, const Type* t) {
    Entity* e = NewEntity(Entity::ConstE, n);
    e->cval = std::move(c);
    e->type = t;
    universe.names[e->name] = e;
    return e;
  };
  cst("true", Const::MakeBool(true), Basic(Kind::UntypedBool));
  cst("false", Const::MakeBool(false), Basic(Kind::UntypedBool));
  // The builtin mark tells iota from an ordinary constant; ResolveEntity keeps the number that
  // applies to a spec in iota_value.
  cst("iota", Const::MakeInt(0), Basic(Kind::UntypedInt))->builtin = 1;
  Entity* nil = NewEntity(Entity::Nil, "nil");
  universe.names[nil->name] = nil;
  const std::pair<const char*, int> builtins[] = {
      {"append", kAppend}, {"cap", kCap}, {"clear", kClear}, {"copy", kCopy}, {"delete", kDelete}, {"len", kLen}, {"make", kMake}, {"max", kMax}, {"min", kMin}, {"new", kNew}, {"panic", kPanic}, {"print", kPrint}, {"println", kPrintln}, {"recover", kRecover}, {"complex", kComplex}, {"real", kReal}, {"imag", kImag}, {"close", kClose}};
  for (auto& [n, id] : builtins) {
    Entity* e = NewEntity(Entity::Builtin, n);
    e->builtin = id;
    universe.names[e->name] = e;
  }
}

// --- Entry points -------------------------------------------------------------

Error CompilePackage(Interpreter::Impl& in, PackageInfo& pkg, const std::vector<const golang::File*>& files,
                     const std::vector<std::string_view>& sources) {
  // Errors do not stop the steps below. They gather in the compiler, so one call can report
  // problems from all the files, and the package's scopes are set up even when it fails.
  Compiler c(in, pkg);
  LocalPackageScope local(&pkg.name, true);
  // Scopes nest from file to package to universe. All the files share one file scope, so an import
  // made in one is visible in the others.
  pkg.scope.parent = &in.universe;
  auto fscope = std::make_unique<Scope>();
  fscope->parent = &pkg.scope;
  c.file_scope = fscope.get();
  c.scope = c.file_scope;
  for (size_t i = 0; i < files.size(); ++i) {
    // The two vectors run in parallel: sources[i] must be the text of files[i].
    const golang::SourceFile* sf = in.fset.File(files[i]->pos());
    if (sf) c.src_of[sf] = sources[i];
  }
  // Code that runs while initialising the package.
  in.codes.push_back(std::make_unique<FuncCode>());
  FuncCode* init_code = in.codes.back().get();
  init_code->name = "package initialisation";
  // Package-level initialisers belong to no function, so this state and its code stand in for one.
  // The slots they use are counted here and allotted by InitPackage.
  c.states.push_back(std::make_unique<FuncState>());
  c.init_fs = c.states.back().get();
  c.init_fs->code = init_code;
  c.init_fs->sig = in.types.Func({}, {}, false);
  c.fs = c.init_fs;
  // Every file is collected before anything is resolved, so a declaration in one file can use a
  // name from a later one.
  for (const golang::File* f : files) {
    if (f->name && f->name->name == "_") c.Err(f->name->pos(), "invalid package name _");
    c.Collect(f);
  }
  for (size_t i = 0; i < files.size(); ++i) c.Directives(files[i], sources[i]);
  // Types first, then methods, then everything else, each in source
  // order (blank and redeclared names included).
  const std::vector<Entity*>& ents = c.decl_order;
  for (Entity* e : ents)
    if (e->k == Entity::TypeName) c.ResolveEntity(e);
  c.RunLater();
  c.AttachMethods();
  c.CheckGenerics();
  for (Entity* e : ents)
    if (e->k == Entity::ConstE || e->k == Entity::FuncE) c.ResolveEntity(e);
  // Variables come last because their initialisers may use any type, method, constant or function
  // signature.
  for (Entity* e : c.var_order) c.ResolveEntity(e);
  c.CompileBodies();
  c.RunLater();
  c.OrderInits();
  for (auto& st : c.states) Compiler::FinishSlots(st.get());
  // Sized only now, since any initialiser compiled above may have added slots.
  init_code->boxed_slot.assign(static_cast<size_t>(init_code->nslots), false);
  init_code->slot_types.assign(static_cast<size_t>(init_code->nslots), nullptr);
  FinishCode(init_code);
  pkg.init_slots = init_code->nslots;
  // The scope has to outlive the compiler: ResolveTypeText looks names up in it later.
  in.file_scopes.push_back(std::move(fscope));
  pkg.file_scope = in.file_scopes.back().get();
  if (c.errors.empty()) return {};
  std::vector<std::string> errors = c.SortedErrors();
  std::string text;
  // At least one error is shown even with a limit of zero or less. With 12 errors and a limit of
  // 10, ten are listed and the last line says that 2 more exist.
  size_t n = std::min<size_t>(errors.size(), static_cast<size_t>(std::max(1, in.opts.max_errors)));
  for (size_t i = 0; i < n; ++i) {
    if (i) text += "\n";
    text += errors[i];
  }
  if (errors.size() > n) text += "\n(and " + std::to_string(errors.size() - n) + " more errors)";
  return Error::New(text);
}

namespace {

// Runs one package variable initialiser and stores what it gives.
void InitVar(VarInit& vi, Frame& f) {
  // A single value needs no adjusting here, because AssignTo built its conversion into the
  // expression.
  if (!vi.multi) {
    Value v = vi.expr->Eval(f);
    vi.vars[0]->cell->v[0] = std::move(v);
    return;
  }
  std::vector<Value> out(vi.vars.size());
  // All the results are computed before any is stored, so a panic in the expression leaves every
  // variable of the spec at its zero value.
  vi.expr->EvalMulti(f, out.data());
  for (size_t i = 0; i < vi.vars.size(); ++i)
    if (vi.vars[i]) {
      Value v = std::move(out[i]);
      // A value stored in an interface variable carries its type.
      if (IsInterface(vi.types[i]) && i < vi.from.size() && !IsInterface(vi.from[i])) v.type = vi.from[i];
      vi.vars[i]->cell->v[0] = std::move(v);
    }
}

}  // namespace

Error InitPackage(Interpreter::Impl& in, PackageInfo& pkg) {
  if (pkg.initialized) return {};
  // Set before anything runs, so a package whose initialisation fails is not started a second
  // time; later calls return at once without an error.
  pkg.initialized = true;
  ScriptRunning running;
  // The extra slot keeps the data pointer on real storage when the initialisers use no slots.
  std::vector<Value> slots(static_cast<size_t>(pkg.init_slots + 1));
  Frame f;
  f.slots = slots.data();
  f.rt = &in.rt;
  RunScope scope(in);
  try {
    for (VarInit& vi : pkg.inits) {
      // Such an entry belongs to an initialiser that did not compile.
      if (!vi.expr) continue;
      // A panic that does not know where it started (out of memory, the
      // time limit in a long operation) is placed at the declaration.
      try {
        InitVar(vi, f);
      } catch (UnplacedPanic& p) {
        PlacePanic(p, vi.pos);
      } catch (std::bad_alloc&) {
        RuntimePanic("out of memory", vi.pos, true);
      }
    }
    // Reached only when every variable has its value, so init functions can rely on all of them.
    // The first panic ends the initialisation and the remaining functions do not run.
    for (FuncCode* code : pkg.init_funcs) Invoke(in.rt, code, nullptr, nullptr, 0, nullptr, code->pos);
  } catch (GoPanic& p) {
    return in.PanicError(p);
  } catch (std::bad_alloc&) {
    return Error::New(in.opts.filename + ": runtime error: out of memory");
  }
  return {};
}

Result<const Type*> ResolveTypeText(Interpreter::Impl& in, PackageInfo& pkg, std::string_view text) {
  // The text is wrapped as the type of a blank variable in a tiny source file, which lets the
  // ordinary parser handle any type. The type expression is then picked out of that declaration.
  auto arena = std::make_unique<golang::Arena>();
  // The tree points into its source: both live in the arena.
  std::string_view src = arena->Text("package p\nvar _ " + std::string(text) + "\n");
  auto parsed = golang::ParseFile(in.fset, *arena, "type", src, 0);
  if (!parsed.ok()) return Error::New("invalid type " + std::string(text) + ": " + parsed.errors.String());
  const ast::Expr* te = nullptr;
  for (auto* d : parsed.file->decls)
    if (auto* gd = d->As<ast::GenDecl>())
      for (auto* sp : gd->specs)
        if (auto* vs = sp->As<ast::ValueSpec>()) te = vs->type;
  // Text can parse and still hold no type: "= 1" turns the line into a variable with only a value.
  if (!te) return Error::New("invalid type " + std::string(text));
  Compiler c(in, pkg);
  // The file scope makes imported packages usable in the text. A package that has none yet is
  // searched from its own scope.
  c.scope = pkg.file_scope ? pkg.file_scope : &pkg.scope;
  const Type* t = c.ResolveType(te);
  // The interpreter takes over the arena whether or not the type resolved, so whatever still
  // points into the tree stays valid.
  in.arenas.push_back(std::move(arena));
  if (!c.errors.empty()) return Error::New(c.SortedErrors()[0]);
  return t;
}

}  // namespace drovan::gointerp
