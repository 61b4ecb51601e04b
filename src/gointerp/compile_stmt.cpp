// Checking and lowering of statement lists, blocks, local variable
// declarations, and of function bodies.
#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

// PopScope only steps back to the parent and frees nothing: `scopes` holds each scope after it is
// left. Every push needs its pop, or later names land in the wrong block.
void Compiler::PushScope() {
  auto* s = new Scope;
  s->parent = scope;
  scopes.emplace_back(s);
  scope = s;
}

void Compiler::PopScope() { scope = scope->parent; }

// On a duplicate, try_emplace leaves the first entity in place, so later uses of the name still
// resolve to the earlier declaration. The blank name is never entered and can be repeated freely.
void Compiler::Declare(Entity* e, int32_t pos) {
  if (e->name == "_") return;
  if (!scope->names.try_emplace(e->name, e).second) Err(pos, e->name + " redeclared in this block");
}

// Gives a variable the next slot of the current function and records it in fs->all, from which
// CompileFunc later fills the per-slot tables. With `declare` false, or for "_", the storage
// exists but no name leads to it. The addresses of the new elements are kept, so both containers
// must leave their elements where they are as they grow.
LocalVar* Compiler::NewLocal(std::string_view name, const Type* t, int32_t pos, bool declare) {
  LocalVar* lv = &in.locals.emplace_back();
  lv->type = t;
  lv->slot = fs->code->nslots++;
  fs->all.push_back(lv);
  if (declare && name != "_") {
    Entity* e = &local_entities.emplace_back();
    e->k = Entity::Var;
    e->name = name;
    e->type = t;
    e->local = lv;
    e->fs = fs;
    e->pos = pos;
    e->owner = &pkg;
    Declare(e, pos);
  }
  return lv;
}

// The slot has no LocalVar and is missing from fs->all, so CompileFunc marks it unboxed and
// typeless. Whoever asks for it must fill the slot before the returned node runs.
ExprNode* Compiler::Temp(int* slot) {
  *slot = fs->code->nslots++;
  // Copied because the node runs long after the caller's variable behind `slot` may be gone.
  int s = *slot;
  return Ex(0, [s](Frame& f) { return f.slots[s]; });
}

// A null `value` means the zero value, built anew on each execution, so a declaration inside a
// loop starts from zero every round. The nodes hold lv itself: lv->boxed can still be set after
// they are made, when a later address-taking reaches MarkAddressed.
StmtNode* Compiler::InitLocalNode(LocalVar* lv, ExprNode* value, int32_t pos) {
  if (!value) {
    const Type* t = lv->type;
    return St(pos, [lv, t](Frame& f) {
      InitSlot(f, lv, Zero(t));
      return Ctl::Next;
    });
  }
  if (StmtNode* n = InitLocalScalar(pos, lv, value)) return n;
  return St(pos, [lv, value](Frame& f) {
    InitSlot(f, lv, value->Eval(f));
    return Ctl::Next;
  });
}

// The right side is evaluated before StoreValue touches the place. `agg` carries the type only for
// aggregates and is null for everything else.
StmtNode* Compiler::StoreNode(PlaceNode* p, ExprNode* value, const Type* t, int32_t pos) {
  const Type* agg = t->aggregate ? t : nullptr;
  return St(pos, [p, value, agg](Frame& f) {
    StoreValue(p, f, value->Eval(f), agg);
    return Ctl::Next;
  });
}

namespace {

// Runs the nodes in order and hands the first result other than Ctl::Next to the caller, skipping
// the rest. A single node is returned unwrapped.
StmtNode* Seq(Compiler& c, int32_t pos, std::vector<StmtNode*> nodes) {
  if (nodes.size() == 1) return nodes[0];
  return c.St(pos, [nodes](Frame& f) {
    for (StmtNode* n : nodes) {
      Ctl r;
      try {
        r = n->Exec(f);
      } catch (UnplacedPanic& p) {
        // A panic raised without a position gets that of the node in this run that raised it,
        // which is closer than the position of the whole declaration.
        PlacePanic(p, n->pos);
      }
      if (r != Ctl::Next) return r;
    }
    return Ctl::Next;
  });
}

}  // namespace

// Lowers a statement list to one node. CompileFunc passes new_scope as false for a function body,
// so that the body's top-level names share a scope with the parameters and results.
StmtNode* Compiler::Block(std::span<ast::Stmt* const> list, bool new_scope) {
  if (new_scope) PushScope();
  std::vector<StmtNode*> nodes;
  // The labels of this list that gotos jump to, with the index of the
  // node where execution goes on (nodes.size() for a label at the end).
  std::vector<GotoBlockNode::Target> targets;
  // `unreachable` is shared by the whole compiler, so this list adds at most one to it at a time
  // and takes it back before returning; nested lists add their own. Dead statements are still
  // checked and lowered.
  bool dead = false;
  for (const ast::Stmt* s : list) {
    if (!goto_labels.empty()) {
      const ast::Stmt* x = s;
      while (auto* ls = x->As<ast::LabeledStmt>()) {
        // The index is taken before the statement is lowered. In `x := 1; L: x++` the label L gets
        // index 1. If the labelled statement yields no node, the index names whatever node comes
        // next. Stacked labels (a: b: stmt) share one index.
        if (goto_labels.count(ls)) targets.push_back({ls, nodes.size()});
        x = ls->stmt;
      }
    }
    // What follows a terminating statement runs only when jumped to.
    if (dead && s->Is<ast::LabeledStmt>()) dead = false, --unreachable;
    StmtNode* n = Stmt(s);
    if (n) nodes.push_back(n);
    // Break and continue end the list here, although Terminates denies them. An if whose branches
    // both return does not count, even though Terminates accepts it.
    bool ends = s->Is<ast::BranchStmt>() || ((s->Is<ast::ReturnStmt>() || s->Is<ast::ExprStmt>()) && Terminates(s));
    if (!dead && ends) dead = true, ++unreachable;
  }
  if (dead) --unreachable;
  if (new_scope) PopScope();
  if (!targets.empty()) {
    auto* b = Own(nodes.empty() ? 0 : nodes[0]->pos, NewNode<GotoBlockNode>());
    b->list = std::move(nodes);
    b->targets = std::move(targets);
    return b;
  }
  auto* b = Own(nodes.empty() ? 0 : nodes[0]->pos, NewNode<BlockNode>());
  b->list = std::move(nodes);
  return b;
}

// Returns null both for statements with nothing to run and for many that failed with an error;
// Block leaves nulls out. `label` is the address identifying a labelled statement, the same one
// that break and continue put in f.label.
StmtNode* Compiler::Stmt(const ast::Stmt* s, const void* label) {
  int32_t pos = s->pos();
  // Blocks nested very deep would exhaust the stack, here and when run.
  NestGuard depth(expr_depth);
  if (TooDeep(pos, "statement")) return nullptr;
  switch (s->kind) {
    case ast::NodeKind::EmptyStmt: return nullptr;
    case ast::NodeKind::BadStmt: return nullptr;
    case ast::NodeKind::DeclStmt: {
      const ast::GenDecl* d = s->As<ast::DeclStmt>()->decl;
      if (d->tok == Token::VAR) return VarDecl(d, true);
      // Constants and types exist only while compiling, so they leave no node behind.
      if (d->tok == Token::CONST) LocalConstDecl(d);
      else if (d->tok == Token::TYPE) LocalTypeDecl(d);
      return nullptr;
    }
    case ast::NodeKind::LabeledStmt: {
      auto* ls = s->As<ast::LabeledStmt>();
      const void* target = ls->stmt;
      bool loop = ls->stmt->Is<ast::ForStmt>() || ls->stmt->Is<ast::RangeStmt>();
      // The label is visible only while its own statement is being lowered, so break and continue
      // can find enclosing labels alone. The list belongs to the FuncState, which keeps a function
      // literal from seeing the labels around it.
      fs->labels.push_back({std::string(ls->label->name), target, loop});
      StmtNode* n = Stmt(ls->stmt, target);
      fs->labels.pop_back();
      return n;
    }
    case ast::NodeKind::ExprStmt: {
      const ast::Expr* e = s->As<ast::ExprStmt>()->x;
      const ast::Expr* inner = e;
      while (auto* p = inner->As<ast::ParenExpr>()) inner = p->x;
      // Only calls may stand alone. Anything else is still checked first, so that an error inside
      // the expression is reported instead of the "is not used" message.
      if (!inner->Is<ast::CallExpr>()) {
        Operand x = Expr(e);
        x.expr = e;
        if (x.mode != Operand::Bad) Err(x.pos, Describe(x) + " is not used");
        return nullptr;
      }
      // A conversion T(x) has the syntax of a call. Clearing this first keeps a conversion from an
      // earlier statement from being taken for this one in the test below.
      last_conversion = nullptr;
      Operand x = ExprOrType(e);
      if (x.mode == Operand::Bad) return nullptr;
      if (x.mode == Operand::TypeX) {
        Err(x.pos, Source(e) + " is not used");
        return nullptr;
      }
      if (x.mode == Operand::Constant || last_conversion == inner) {
        x.expr = e;
        Err(x.pos, Describe(x) + " is not used");
        return nullptr;
      }
      if (auto* call = inner->As<ast::CallExpr>()) {
        if (auto* id = call->fun->As<ast::Ident>()) {
          // Looked up through the scope rather than by spelling, so a user's function that shadows
          // a builtin's name may be called as a statement.
          Entity* be = scope->Find(id->name);
          if (be && be->k == Entity::Builtin && ValueBuiltin(be->builtin)) {
            x.expr = e;
            Err(x.pos, Describe(x) + " is not used");
            return nullptr;
          }
        }
      }
      ExprNode* n = x.node;
      if (!n) return nullptr;
      // EvalMulti needs room for every result even though all are dropped, hence a scratch vector
      // of `count` values on each run.
      if (x.mode == Operand::Multi) {
        int count = static_cast<int>(x.type->results.size());
        return St(pos, [n, count](Frame& f) {
          std::vector<Value> tmp(static_cast<size_t>(count));
          n->EvalMulti(f, tmp.data());
          return Ctl::Next;
        });
      }
      return St(pos, [n](Frame& f) {
        n->Eval(f);
        return Ctl::Next;
      });
    }
    case ast::NodeKind::SendStmt: Err(pos, "channels are not supported"); return nullptr;
    case ast::NodeKind::GoStmt: Err(pos, "goroutines are not supported (go statement)"); return nullptr;
    case ast::NodeKind::SelectStmt: Err(pos, "select statements are not supported"); return nullptr;
    case ast::NodeKind::IncDecStmt: return IncDec(s->As<ast::IncDecStmt>());
    case ast::NodeKind::AssignStmt: {
      auto* a = s->As<ast::AssignStmt>();
      if (a->tok == Token::DEFINE) return Define(a);
      if (a->tok == Token::ASSIGN) return Assign(a);
      return OpAssign(a);
    }
    case ast::NodeKind::DeferStmt: return Defer(s->As<ast::DeferStmt>());
    case ast::NodeKind::ReturnStmt: return Return(s->As<ast::ReturnStmt>());
    case ast::NodeKind::BranchStmt: {
      auto* b = s->As<ast::BranchStmt>();
      if (b->tok == Token::GOTO) {
        auto it = goto_targets.find(b);
        if (it == goto_targets.end()) return nullptr;  // reported by CheckBranches
        const void* target = it->second;
        // A jump forward cannot form a loop by itself, so it goes without the interrupt test.
        if (it->second->pos() > pos)
          return St(pos, [target](Frame& f) {
            f.label = target;
            return Ctl::Goto;
          });
        // A jump back may loop: the time limit is tested there, as where
        // loops go round.
        return St(pos, [target, pos](Frame& f) {
          CheckInterrupt(*f.rt, pos);
          f.label = target;
          return Ctl::Goto;
        });
      }
      if (b->tok == Token::FALLTHROUGH) {
        const char* msg = "fallthrough statement out of place";
        // A labelled fallthrough (lab: fallthrough) stands where its label does.
        auto unlabelled = [](const ast::Stmt* x) {
          while (x && x->Is<ast::LabeledStmt>()) x = x->As<ast::LabeledStmt>()->stmt;
          return x;
        };
        // Set only if the statement stands directly in the clause's list. One nested in a block or
        // an if inside the clause is not found there and keeps the "out of place" message, as does
        // one that is followed by another non-empty statement.
        bool in_clause = false;
        const ast::Stmt* last = nullptr;
        if (clause_body)
          for (auto* st : *clause_body) {
            if (unlabelled(st) == s) in_clause = true;
            if (!st->Is<ast::EmptyStmt>()) last = st;
          }
        if (in_clause) {
          if (clause_kind == 1) msg = "cannot fallthrough final case in switch";
          else if (clause_kind == 2) msg = "cannot fallthrough in type switch";
          else if (unlabelled(last) == s) msg = nullptr;
        }
        if (msg) Err(pos, msg);
        return St(pos, [](Frame&) { return Ctl::Fallthrough; });
      }
      bool brk = b->tok == Token::BREAK;
      const void* target = nullptr;
      // Misplaced and wrongly labelled ones are reported by CheckBranches.
      if (b->label) {
        // Searched from the innermost label outwards. A continue naming a label that is not on a
        // loop gets no node.
        for (auto it = fs->labels.rbegin(); it != fs->labels.rend(); ++it)
          if (it->name == b->label->name) {
            if (!brk && !it->loop) return nullptr;
            target = it->target;
            break;
          }
        if (!target) return nullptr;
      } else if (brk ? fs->breakable == 0 : fs->continuable == 0) {
        return nullptr;
      }
      // An unlabelled branch stores null in f.label, which also wipes out any target left there by
      // an earlier jump.
      Ctl c = brk ? Ctl::Break : Ctl::Continue;
      return St(pos, [c, target](Frame& f) {
        f.label = target;
        return c;
      });
    }
    case ast::NodeKind::BlockStmt: return Block(s->As<ast::BlockStmt>()->list);
    case ast::NodeKind::IfStmt: return If(s->As<ast::IfStmt>());
    case ast::NodeKind::SwitchStmt: return Switch(s->As<ast::SwitchStmt>(), label ? label : s);
    case ast::NodeKind::TypeSwitchStmt: return TypeSwitch(s->As<ast::TypeSwitchStmt>(), label ? label : s);
    case ast::NodeKind::ForStmt: return For(s->As<ast::ForStmt>(), label ? label : s);
    case ast::NodeKind::RangeStmt: return Range(s->As<ast::RangeStmt>(), label ? label : s);
    default: Err(pos, "unsupported statement"); return nullptr;
  }
}

// Handles three shapes: names without values, several names from one multi-valued expression, and
// one value per name. In the last two the values are checked before the names are declared, so in
// `var x = x` the right-hand x is the outer one.
StmtNode* Compiler::VarDecl(const ast::GenDecl* d, bool local) {
  std::vector<StmtNode*> nodes;
  for (auto* sp : d->specs) {
    auto* vs = sp->As<ast::ValueSpec>();
    const Type* t = vs->type ? ResolveType(vs->type) : nullptr;
    size_t nn = vs->names.size(), nv = vs->values.size();
    if (nv == 0) {
      if (!t) continue;
      for (auto* id : vs->names) {
        LocalVar* lv = NewLocal(id->name, t, id->pos());
        if (UKind(t) == Kind::Array) fs->zero_arrays.insert(lv);
        nodes.push_back(InitLocalNode(lv, nullptr, id->pos()));
      }
      continue;
    }
    // A declaration that fails still declares its names (of the declared
    // type, or of none), so that their later uses report nothing more.
    auto failed = [&]() {
      for (auto* id : vs->names) NewLocal(id->name, t ? t : InvalidType(), id->pos());
    };
    if (nv == 1 && nn > 1) {
      Operand r = Expr(vs->values[0]);
      if (r.mode == Operand::Bad) {
        failed();
        continue;
      }
      // In `var v, ok = m[k]` the operand is a single value with a comma_ok node, so that node is
      // used and the types are the element type and bool. With three names comma_ok does not
      // apply, and the mismatch is reported as one value.
      ExprNode* multi = r.mode == Operand::Multi ? r.node : (r.comma_ok && nn == 2 ? r.comma_ok : nullptr);
      std::vector<const Type*> rts = r.mode == Operand::Multi ? r.type->results : std::vector<const Type*>{r.type, Basic(Kind::Bool)};
      if (!multi || rts.size() != nn) {
        AssignMismatch(vs->values, nn, r.mode == Operand::Multi ? rts.size() : 1);
        failed();
        continue;
      }
      // EvalMulti writes its results side by side, so the temporary slots must be consecutive.
      // With nslots at 5 and two names, base is 5, the results go to slots 5 and 6, and nslots
      // becomes 7.
      int base = fs->code->nslots;
      fs->code->nslots += static_cast<int>(nn);
      std::vector<std::pair<LocalVar*, ExprNode*>> inits;
      for (size_t i = 0; i < nn; ++i) {
        int slot = base + static_cast<int>(i);
        // Stands for one result already in its temporary slot, so AssignTo can check and convert
        // it to the declared type like any other operand.
        Operand o;
        o.pos = r.pos;
        o.mode = Operand::Val;
        o.type = rts[i];
        o.fresh = true;
        o.node = Ex(0, [slot](Frame& f) { return f.slots[slot]; });
        const Type* vt = t ? t : rts[i];
        inits.push_back({nullptr, AssignTo(o, vt, "variable declaration")});
      }
      // The variables get slots of their own, apart from the temporaries, and are initialised only
      // after EvalMulti has delivered all results.
      for (size_t i = 0; i < nn; ++i) inits[i].first = NewLocal(vs->names[i]->name, t ? t : rts[i], vs->names[i]->pos());
      nodes.push_back(St(vs->pos(), [multi, base, inits](Frame& f) {
        multi->EvalMulti(f, &f.slots[base]);
        for (auto& [lv, n] : inits) InitSlot(f, lv, n->Eval(f));
        return Ctl::Next;
      }));
      continue;
    }
    if (nn != nv) {
      VarCountMismatch(vs);
      failed();
      continue;
    }
    std::vector<std::pair<const ast::Ident*, ExprNode*>> vals;
    std::vector<const Type*> ts;
    for (size_t i = 0; i < nn; ++i) {
      NoteGenericUse(vs->values[i], t, GenericUse::Assignment);
      Operand r = ElemExpr(vs->values[i], t);
      if (r.mode == Operand::Bad) {
        // A placeholder keeps `vals` and `ts` in step with the names, so the other values are
        // still checked and every name is still declared.
        vals.push_back({vs->names[i], ConstNode(0, Value())});
        ts.push_back(t ? t : InvalidType());
        continue;
      }
      // Without a declared type, nil gives the variable no type to take.
      if (!t && r.IsNil()) {
        Err(r.pos, "use of untyped nil in variable declaration");
        vals.push_back({vs->names[i], ConstNode(0, Value())});
        ts.push_back(InvalidType());
        continue;
      }
      // An untyped constant takes its default type here: `var n = 1` makes n an int.
      const Type* vt = t ? t : DefaultType(r.type);
      vals.push_back({vs->names[i], AssignTo(r, vt, "variable declaration")});
      ts.push_back(vt);
    }
    // Declaring starts only when all values are lowered, so in `var a, b = 1, a` the second value
    // refers to an outer a.
    for (size_t i = 0; i < nn; ++i)
      nodes.push_back(InitLocalNode(NewLocal(vals[i].first->name, ts[i], vals[i].first->pos()), vals[i].second, vs->pos()));
  }
  (void)local;
  if (nodes.empty()) return nullptr;
  return Seq(*this, d->pos(), nodes);
}

// --- Functions -----------------------------------------------------------------

bool Compiler::Terminates(const ast::Stmt* s) {
  // A case clause with an empty body arrives here as null: control runs out of it, so it does not
  // terminate.
  if (!s) return false;
  switch (s->kind) {
    case ast::NodeKind::ReturnStmt: return true;
    case ast::NodeKind::BranchStmt: {
      Token tok = s->As<ast::BranchStmt>()->tok;
      return tok == Token::GOTO || tok == Token::FALLTHROUGH;
    }
    case ast::NodeKind::ExprStmt: {
      const ast::Expr* x = s->As<ast::ExprStmt>()->x;
      while (auto* p = x->As<ast::ParenExpr>()) x = p->x;
      auto* call = x->As<ast::CallExpr>();
      // The call must be recorded in panic_calls; its spelling is not looked at here.
      return call && panic_calls.count(call);
    }
    case ast::NodeKind::BlockStmt: {
      auto& l = s->As<ast::BlockStmt>()->list;
      // Only the last non-empty statement decides, so trailing semicolons do no harm.
      for (auto it = l.rbegin(); it != l.rend(); ++it) {
        if ((*it)->Is<ast::EmptyStmt>()) continue;
        return Terminates(*it);
      }
      return false;
    }
    case ast::NodeKind::IfStmt: {
      auto* i = s->As<ast::IfStmt>();
      return i->else_ && Terminates(i->body) && Terminates(i->else_);
    }
    case ast::NodeKind::LabeledStmt: return Terminates(s->As<ast::LabeledStmt>()->stmt);
    case ast::NodeKind::ForStmt: {
      auto* f = s->As<ast::ForStmt>();
      // A loop with a condition can end normally. Without one, only a break leads past it, either
      // an unlabelled one of its own or a labelled one that names it.
      if (f->cond) return false;
      return !HasBreak(f->body, true) && !labelled_breaks.count(s);
    }
    case ast::NodeKind::SwitchStmt:
    case ast::NodeKind::TypeSwitchStmt: {
      if (labelled_breaks.count(s)) return false;
      const ast::BlockStmt* body = s->Is<ast::SwitchStmt>() ? s->As<ast::SwitchStmt>()->body : s->As<ast::TypeSwitchStmt>()->body;
      bool has_default = false;
      for (auto* st : body->list) {
        auto* cc = st->As<ast::CaseClause>();
        if (!cc) continue;
        if (cc->list.empty()) has_default = true;
        const ast::Stmt* last = nullptr;
        for (auto* b : cc->body)
          if (!b->Is<ast::EmptyStmt>()) last = b;
        // A clause ending in fallthrough passes control to the next clause, which is tested in its
        // own turn.
        bool ft = last && last->Is<ast::BranchStmt>() && last->As<ast::BranchStmt>()->tok == Token::FALLTHROUGH;
        if (!ft && !Terminates(last)) return false;
        // The whole clause is searched, not just its end: in `case 1: if c { break }; return` the
        // last statement terminates, yet the break leads past the switch.
        for (auto* b : cc->body)
          if (HasBreak(b, false)) return false;
      }
      // Without a default, a value matching no case would run on past the switch.
      return has_default;
    }
    default: return false;
  }
}

bool Compiler::HasBreak(const ast::Stmt* s, bool top) {
  // Reached for an if without an else, whose else_ is null.
  if (!s) return false;
  switch (s->kind) {
    case ast::NodeKind::BranchStmt: {
      auto* b = s->As<ast::BranchStmt>();
      // A labelled break ends the statement it names (labelled_breaks).
      return b->tok == Token::BREAK && !b->label;
    }
    case ast::NodeKind::BlockStmt:
      for (auto* x : s->As<ast::BlockStmt>()->list)
        if (HasBreak(x, top)) return true;
      return false;
    case ast::NodeKind::IfStmt: {
      auto* i = s->As<ast::IfStmt>();
      return HasBreak(i->body, top) || HasBreak(i->else_, top);
    }
    case ast::NodeKind::LabeledStmt: return HasBreak(s->As<ast::LabeledStmt>()->stmt, top);
    case ast::NodeKind::CaseClause:
      for (auto* x : s->As<ast::CaseClause>()->body)
        if (HasBreak(x, top)) return true;
      return false;
    default: return false;  // nested loops and switches own their breaks
  }
}

// Replaces parts of the node tree by word programs in three passes: loops, then runs of
// statements, then conditions. `done` collects the statements a program already covers, so later
// passes leave them alone. What cannot be emitted keeps running through its nodes.
void Compiler::MakeWordPrograms(FuncState* st) {
  if (st->loops.empty() && st->conds.empty() && st->lists.empty()) return;
  std::set<const StmtNode*> done;
  WordSlots shared;
  // Goes from the back, so a loop recorded after the loops inside it is tried first; inner loops
  // it covers are then skipped.
  for (size_t i = st->loops.size(); i-- > 0;) {
    auto [loop, words] = st->loops[i];
    if (done.count(loop)) continue;
    WordAsm as(st->code, &shared);
    // A failed attempt costs nothing: the assembler is local to this round and is dropped with
    // whatever it had emitted.
    if (!loop->EmitWords(as)) continue;
    *words = as.Finish();
    done.insert(as.covered().begin(), as.covered().end());
  }
  // Runs of statements, outermost lists first. A run of one statement is
  // worth its own program only when it is an if statement (a loop has
  // its own already).
  std::set<const StmtNode*> loops;
  for (auto [loop, words] : st->loops) loops.insert(loop);
  for (size_t li = st->lists.size(); li-- > 0;) {
    auto [owner, list] = st->lists[li];
    if (done.count(owner)) continue;
    std::vector<StmtNode*>& l = *list;
    std::vector<StmtNode*> out;
    // Cuts the list into the longest runs that can be emitted. If only l[2] of five statements
    // fails, l[0] and l[1] become one WordRun, l[2] is copied as it is, and l[3] and l[4] become a
    // second run, leaving three entries, provided Finish succeeds for both.
    for (size_t i = 0; i < l.size();) {
      WordAsm as(st->code, &shared);
      size_t j = i;
      while (j < l.size()) {
        size_t n = as.size(), c = as.covered().size();
        if (!l[j]->EmitWords(as)) {
          // The failed statement may have emitted some operations already. Cutting back to the
          // sizes noted before it leaves the run ending with the previous statement.
          as.Truncate(n, c);
          break;
        }
        ++j;
      }
      size_t count = j - i;
      bool worth = count >= 2 || (count == 1 && !loops.count(l[i]) && !as.covered().empty());
      WordProg* prog = worth ? as.Finish() : nullptr;
      if (!prog) {
        // When not even the first statement could be emitted, count is 0 and one statement is
        // copied, so i always advances.
        size_t upto = count == 0 ? i + 1 : j;
        out.insert(out.end(), l.begin() + static_cast<long>(i), l.begin() + static_cast<long>(upto));
        i = upto;
        continue;
      }
      auto* run = Own(l[i]->pos, NewNode<WordRun>());
      run->prog = prog;
      out.push_back(run);
      done.insert(as.covered().begin(), as.covered().end());
      i = j;
    }
    // Written through the pointer into the owner's own vector. For the function body this is also
    // the list code->block points to, so both see the new nodes.
    l = std::move(out);
  }
  // A condition of a few operations runs as fast through its nodes.
  constexpr size_t kMinOps = 4;
  for (auto [stmt, cond] : st->conds) {
    if (done.count(stmt)) continue;
    WordAsm as(st->code, &shared);
    int w = (*cond)->EmitWord(as);
    // A negative w means the condition could not be emitted. Otherwise w is the word holding its
    // result, which Finish needs below.
    if (w < 0 || as.size() < kMinOps) continue;
    auto* n = Own((*cond)->pos, NewNode<WordExpr>());
    n->prog = as.Finish(w);
    *cond = n;
  }
}

// Compiles one body into a FuncCode, either `into` or a new one owned by in.codes. It can be
// entered again while a body is being lowered, for a function literal, so the compiler's current
// function, scope, arena and iota are saved at the start and put back at the end.
FuncCode* Compiler::CompileFunc(const std::string& name, const ast::FuncType* ft, const ast::FieldList* recv,
                                const ast::BlockStmt* body, const Type* sig, int32_t pos, FuncCode* into,
                                bool method_recv_ptr) {
  FuncCode* code = into;
  if (!code) {
    in.codes.push_back(std::make_unique<FuncCode>());
    code = in.codes.back().get();
  }
  code->name = name;
  code->pos = pos;
  code->sig = sig;
  // A function compiled inside another (a literal) keeps its code with the
  // package's: only a call-once function's own nodes go with it.
  golang::Arena* saved_arena = node_arena;
  auto own = in.own_nodes.find(code);
  node_arena = own == in.own_nodes.end() ? nullptr : own->second.get();
  code->variadic = sig->variadic;
  states.push_back(std::make_unique<FuncState>());
  FuncState* st = states.back().get();
  st->outer = fs;
  st->code = code;
  st->sig = sig;
  FuncState* saved_fs = fs;
  Scope* saved_scope = scope;
  std::set<Entity*>* saved_deps = deps;
  int64_t saved_iota = iota_value;
  // The iota of a constant declaration around a function literal must not reach into its body.
  iota_value = -1;
  fs = st;
  // One scope takes the receiver, parameters, results and the body's top-level names, so `func f(x
  // int) { var x int }` reports x as redeclared.
  PushScope();
  size_t pi = 0;
  std::vector<const Type*> ptypes = sig->params;
  if (recv && !recv->list.empty()) {
    const ast::Field* rf = recv->list[0];
    // The caller must have set recv_type_for_compile, because `sig` lists only the ordinary
    // parameters.
    const Type* rt = recv_type_for_compile;
    std::string rn(rf->names.empty() ? "_" : rf->names[0]->name);
    LocalVar* lv = NewLocal(rn, rt, rf->pos(), rn != "_");
    code->param_slots.push_back(lv->slot);
    (void)method_recv_ptr;
  }
  if (ft->params) {
    for (const ast::Field* f : ft->params->list) {
      if (f->names.empty()) {
        // An unnamed parameter still takes a slot, since param_slots is matched by position.
        LocalVar* lv = NewLocal("_", ptypes[pi++], f->pos(), false);
        code->param_slots.push_back(lv->slot);
      } else {
        // A field such as `a, b int` stands for two parameters; pi moves on once per name because
        // sig->params has one entry for each.
        for (auto* id : f->names) {
          LocalVar* lv = NewLocal(id->name, ptypes[pi++], id->pos());
          code->param_slots.push_back(lv->slot);
        }
      }
    }
  }
  // The receiver counts too: a method with parameters a and b has nparams 3.
  code->nparams = static_cast<int>(code->param_slots.size());
  bool named = false;
  size_t ri = 0;
  if (ft->results) {
    for (const ast::Field* f : ft->results->list) {
      if (f->names.empty()) {
        LocalVar* lv = NewLocal("", sig->results[ri++], f->pos(), false);
        st->results.push_back(lv);
        // The empty entry keeps result_names parallel to st->results.
        st->result_names.emplace_back();
      } else {
        named = true;
        for (auto* id : f->names) {
          LocalVar* lv = NewLocal(id->name, sig->results[ri++], id->pos());
          st->results.push_back(lv);
          st->result_names.push_back(id->name);
        }
      }
    }
  }
  for (LocalVar* lv : st->results) code->result_slots.push_back(lv->slot);
  // A stack, because a function literal in the body pushes an answer of its own while this one is
  // still needed.
  named_results_stack.push_back(named);
  // Comes before Block, since lowering consults goto_labels and goto_targets.
  CheckBranches(body);
  StmtNode* b = Block(body->list, false);
  named_results_stack.pop_back();
  if (!sig->results.empty() && !Terminates(body)) Err(body->rbrace, "missing return");
  PopScope();
  code->body = b;
  if (auto* bn = dynamic_cast<BlockNode*>(b)) {
    code->block = &bn->list;
    st->lists.emplace_back(bn, &bn->list);
  }
  FinishSlots(st);
  MakeWordPrograms(st);
  // Sized this late because nslots must have stopped growing, and filled this late because a
  // variable may become boxed at any point of the body, even after its first uses. Temporaries are
  // not in st->all and keep false and null.
  code->boxed_slot.assign(static_cast<size_t>(code->nslots), false);
  code->slot_types.assign(static_cast<size_t>(code->nslots), nullptr);
  for (LocalVar* lv : st->all) {
    code->boxed_slot[static_cast<size_t>(lv->slot)] = lv->boxed;
    code->slot_types[static_cast<size_t>(lv->slot)] = lv->type;
  }
  FinishCode(code);
  node_arena = saved_arena;
  fs = saved_fs;
  scope = saved_scope;
  deps = saved_deps;
  iota_value = saved_iota;
  // Leaves the finished state within reach of the caller now that fs is back at the outer
  // function; `states` owns it.
  last_fs = st;
  return code;
}

}  // namespace drovan::gointerp
