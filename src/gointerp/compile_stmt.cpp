// Checking and lowering of statements and function bodies.
#include <unordered_map>
#include <unordered_set>

#include "gointerp/compiler.h"
#include "golang/walk.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

inline void InitSlot(Frame& f, const LocalVar* lv, Value v) {
  if (lv->boxed) {
    auto* cell = new ArrObj(1);
    cell->v[0] = std::move(v);
    f.slots[lv->slot] = Value::Obj(Ref<Object>(cell));
  } else {
    f.slots[lv->slot] = std::move(v);
  }
}

// The storage of place p, in frame f or bound in b (nullptr when it is
// not addressable), and a store of a whole value there.
inline Value* AddrAt(PlaceNode* p, Frame& f) { return p->Addr(f); }
inline Value* AddrAt(PlaceNode* p, BoundPlace& b) { return p->AddrBound(b); }
inline void StoreAt(PlaceNode* p, Frame& f, Value v) { p->Store(f, std::move(v)); }
inline void StoreAt(PlaceNode* p, BoundPlace& b, Value v) { p->StoreBound(b, std::move(v)); }

// Stores v through p, evaluated in `at` (the frame, or the place bound
// ahead): an aggregate goes into the existing storage element by element,
// so that pointers into the old value keep seeing the variable.
template <class At>
inline void StoreValue(PlaceNode* p, At& at, Value v, const Type* agg) {
  if (agg && v.obj) {
    Value* a = AddrAt(p, at);
    if (a && a->obj) {
      AssignInPlace(agg, *a, v);
      return;
    }
  }
  StoreAt(p, at, std::move(v));
}

}  // namespace

void Compiler::PushScope() {
  auto* s = new Scope;
  s->parent = scope;
  scopes.emplace_back(s);
  scope = s;
}

void Compiler::PopScope() { scope = scope->parent; }

void Compiler::Declare(Entity* e, int32_t pos) {
  if (e->name == "_") return;
  if (!scope->names.try_emplace(e->name, e).second) Err(pos, e->name + " redeclared in this block");
}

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

ExprNode* Compiler::Temp(int* slot) {
  *slot = fs->code->nslots++;
  int s = *slot;
  return Ex(0, [s](Frame& f) { return f.slots[s]; });
}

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

StmtNode* Compiler::StoreNode(PlaceNode* p, ExprNode* value, const Type* t, int32_t pos) {
  const Type* agg = t->aggregate ? t : nullptr;
  return St(pos, [p, value, agg](Frame& f) {
    StoreValue(p, f, value->Eval(f), agg);
    return Ctl::Next;
  });
}

namespace {

StmtNode* Seq(Compiler& c, int32_t pos, std::vector<StmtNode*> nodes) {
  if (nodes.size() == 1) return nodes[0];
  return c.St(pos, [nodes](Frame& f) {
    for (StmtNode* n : nodes) {
      Ctl r;
      try {
        r = n->Exec(f);
      } catch (UnplacedPanic& p) {
        PlacePanic(p, n->pos);
      }
      if (r != Ctl::Next) return r;
    }
    return Ctl::Next;
  });
}

}  // namespace

StmtNode* Compiler::Block(std::span<ast::Stmt* const> list, bool new_scope) {
  if (new_scope) PushScope();
  std::vector<StmtNode*> nodes;
  // The labels of this list that gotos jump to, with the index of the
  // node where execution goes on (nodes.size() for a label at the end).
  std::vector<GotoBlockNode::Target> targets;
  bool dead = false;
  for (const ast::Stmt* s : list) {
    if (!goto_labels.empty()) {
      const ast::Stmt* x = s;
      while (auto* ls = x->As<ast::LabeledStmt>()) {
        if (goto_labels.count(ls)) targets.push_back({ls, nodes.size()});
        x = ls->stmt;
      }
    }
    // What follows a terminating statement runs only when jumped to.
    if (dead && s->Is<ast::LabeledStmt>()) dead = false, --unreachable;
    StmtNode* n = Stmt(s);
    if (n) nodes.push_back(n);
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
      if (d->tok == Token::CONST) LocalConstDecl(d);
      else if (d->tok == Token::TYPE) LocalTypeDecl(d);
      return nullptr;
    }
    case ast::NodeKind::LabeledStmt: {
      auto* ls = s->As<ast::LabeledStmt>();
      const void* target = ls->stmt;
      bool loop = ls->stmt->Is<ast::ForStmt>() || ls->stmt->Is<ast::RangeStmt>();
      fs->labels.push_back({std::string(ls->label->name), target, loop});
      StmtNode* n = Stmt(ls->stmt, target);
      fs->labels.pop_back();
      return n;
    }
    case ast::NodeKind::ExprStmt: {
      const ast::Expr* e = s->As<ast::ExprStmt>()->x;
      const ast::Expr* inner = e;
      while (auto* p = inner->As<ast::ParenExpr>()) inner = p->x;
      if (!inner->Is<ast::CallExpr>()) {
        Operand x = Expr(e);
        if (x.mode != Operand::Bad) Err(x.pos, Source(e) + " (" + (x.mode == Operand::Constant ? "untyped constant" : "value of type " + TypeString(x.type)) + ") is not used");
        return nullptr;
      }
      Operand x = ExprOrType(e);
      if (x.mode == Operand::Bad) return nullptr;
      if (x.mode == Operand::TypeX || x.mode == Operand::Constant) {
        Err(x.pos, Source(e) + " is not used");
        return nullptr;
      }
      if (auto* call = inner->As<ast::CallExpr>()) {
        if (auto* id = call->fun->As<ast::Ident>()) {
          Entity* be = scope->Find(id->name);
          if (be && be->k == Entity::Builtin &&
              (be->builtin == kLen || be->builtin == kCap || be->builtin == kAppend || be->builtin == kMake ||
               be->builtin == kNew || be->builtin == kMin || be->builtin == kMax)) {
            Err(x.pos, Source(e) + " (value of type " + TypeString(x.type) + ") is not used");
            return nullptr;
          }
        }
      }
      ExprNode* n = x.node;
      if (!n) return nullptr;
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
        if (clause_body && std::find(clause_body->begin(), clause_body->end(), s) != clause_body->end()) {
          const ast::Stmt* last = nullptr;
          for (auto* st : *clause_body)
            if (!st->Is<ast::EmptyStmt>()) last = st;
          if (clause_kind == 1) msg = "cannot fallthrough final case in switch";
          else if (clause_kind == 2) msg = "cannot fallthrough in type switch";
          else if (last == s) msg = nullptr;
        }
        if (msg) Err(pos, msg);
        return St(pos, [](Frame&) { return Ctl::Fallthrough; });
      }
      bool brk = b->tok == Token::BREAK;
      const void* target = nullptr;
      // Misplaced and wrongly labelled ones are reported by CheckBranches.
      if (b->label) {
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

PlaceNode* Compiler::LhsPlace(const ast::Expr* e, Operand* out) {
  if (auto* id = e->As<ast::Ident>(); id && id->name == "_") {
    struct Blank : PlaceNode {
      Value Load(Frame&) override { return Value(); }
      void Store(Frame&, Value) override {}
      void Bind(Frame&, BoundPlace&) override {}
      Value LoadBound(BoundPlace&) override { return Value(); }
      void StoreBound(BoundPlace&, Value) override {}
    };
    out->mode = Operand::Val;
    out->type = nullptr;
    return Place(e->pos(), NewNode<Blank>());
  }
  Operand x = Expr(e);
  PlaceOf(x);
  *out = x;
  if (x.mode == Operand::Bad) return nullptr;
  if (!x.place) {
    if (x.mode == Operand::Val && e->Is<ast::SelectorExpr>() && UKind(e->As<ast::SelectorExpr>()->x->Is<ast::IndexExpr>() ? x.type : x.type) != Kind::Invalid)
      Err(x.pos, "cannot assign to struct field " + Source(e) + " in map");
    else
      Err(x.pos, "cannot assign to " + Describe(x));
    out->mode = Operand::Bad;
    return nullptr;
  }
  return x.place;
}

StmtNode* Compiler::Assign(const ast::AssignStmt* a) {
  for (auto* l : a->lhs) NoteWritten(l);
  int32_t pos = a->pos();
  size_t nl = a->lhs.size(), nr = a->rhs.size();
  std::vector<PlaceNode*> places;
  std::vector<const Type*> types;
  // Locations other than variables have operands (index, key, pointer):
  // with several of them, or a call among them, they are evaluated
  // before the values are assigned.
  bool lhs_calls = false, bind = false;
  for (auto* l : a->lhs) {
    Operand o;
    PlaceNode* p = LhsPlace(l, &o);
    if (!p) return nullptr;
    places.push_back(p);
    types.push_back(o.type);
    if (!l->Is<ast::Ident>()) {
      bind = nl > 1;
      if (HasCall(l)) lhs_calls = bind = true;
    }
  }
  if (nr == 1 && nl > 1) {
    Operand r = Expr(a->rhs[0]);
    if (r.mode == Operand::Bad) return nullptr;
    ExprNode* multi = nullptr;
    std::vector<const Type*> rts;
    if (r.mode == Operand::Multi) {
      multi = r.node;
      rts = r.type->results;
    } else if (r.comma_ok && nl == 2) {
      multi = r.comma_ok;
      rts = {r.type, Basic(Kind::UntypedBool)};
    }
    if (!multi || rts.size() != nl) {
      AssignMismatch(a->rhs, nl, r.mode == Operand::Multi ? rts.size() : 1);
      return nullptr;
    }
    int base = fs->code->nslots;
    fs->code->nslots += static_cast<int>(nl);
    std::vector<ExprNode*> conv;
    std::vector<ExprNode*> readers;  // the node reading result i as it comes
    for (size_t i = 0; i < nl; ++i) {
      int slot = base + static_cast<int>(i);
      Operand o;
      o.pos = r.pos;
      o.expr = r.expr;
      o.mode = Operand::Val;
      o.type = rts[i];
      o.fresh = true;
      o.node = Ex(pos, [slot](Frame& f) { return f.slots[slot]; });
      conv.push_back(types[i] ? AssignTo(o, types[i], "assignment") : o.node);
      readers.push_back(o.node);
    }
    std::vector<const Type*> agg;
    for (auto* t : types) agg.push_back(t && t->aggregate ? t : nullptr);
    if (!bind) {
      // Every result moves to a local variable of this function (or is
      // dropped): one fused node.
      std::vector<LocalVar*> locals(nl, nullptr);
      bool fused = true;
      size_t k = 0;
      for (size_t i = 0; i < nl && fused; ++i) {
        if (auto* id = a->lhs[i]->As<ast::Ident>(); id && id->name == "_") continue;
        LocalVar* lv = types[i] && !agg[i] && conv[i] == readers[i] ? OwnLocal(a->lhs[i]) : nullptr;
        if (!lv) fused = false;
        locals[i] = lv;
        ++k;
      }
      if (fused) {
        auto* n = Own(pos, NewNode<MultiToLocals>());
        n->multi = multi;
        n->base = base;
        n->outs.resize(k);  // final before BindSlot keeps the addresses of its refs
        k = 0;
        for (size_t i = 0; i < nl; ++i) {
          if (!locals[i]) continue;
          MultiToLocals::Out& o = n->outs[k++];
          BindSlot(o.ref, locals[i]);
          o.index = static_cast<int>(i);
        }
        return n;
      }
    }
    if (!bind)
      return St(pos, [multi, base, conv, places, agg](Frame& f) {
        multi->EvalMulti(f, &f.slots[base]);
        for (size_t i = 0; i < places.size(); ++i) StoreValue(places[i], f, conv[i]->Eval(f), agg[i]);
        return Ctl::Next;
      });
    // The operands on the left are evaluated before anything is assigned
    // (after the call on the right, unless the left makes calls itself).
    bool lhs_first = lhs_calls;
    return St(pos, [multi, base, conv, places, agg, lhs_first](Frame& f) {
      std::vector<BoundPlace> b(places.size());
      if (lhs_first)
        for (size_t i = 0; i < places.size(); ++i) places[i]->Bind(f, b[i]);
      multi->EvalMulti(f, &f.slots[base]);
      if (!lhs_first)
        for (size_t i = 0; i < places.size(); ++i) places[i]->Bind(f, b[i]);
      for (size_t i = 0; i < places.size(); ++i) StoreValue(places[i], b[i], conv[i]->Eval(f), agg[i]);
      return Ctl::Next;
    });
  }
  if (nl != nr) {
    AssignMismatch(a->rhs, nl, nr);
    return nullptr;
  }
  std::vector<ExprNode*> vals;
  for (size_t i = 0; i < nr; ++i) {
    NoteGenericUse(a->rhs[i], types[i], GenericUse::Assignment);
    Operand r = ElemExpr(a->rhs[i], types[i]);
    if (r.mode == Operand::Bad) return nullptr;
    if (OutsideFrame(a->lhs[i])) NoteCopiedOut(a->rhs[i], false);
    if (!types[i]) {
      vals.push_back(ValueOf(r));
    } else {
      vals.push_back(AssignTo(r, types[i], "assignment"));
    }
  }
  std::vector<const Type*> agg;
  for (auto* t : types) agg.push_back(t && t->aggregate ? t : nullptr);
  if (bind) {
    bool rhs_calls = false;
    for (auto* r : a->rhs) rhs_calls = rhs_calls || HasCall(r);
    bool lhs_first = lhs_calls || !rhs_calls;
    return St(pos, [places, vals, agg, lhs_first](Frame& f) {
      BoundPlace small_b[4];
      Value small_t[4];
      std::vector<BoundPlace> big_b;
      std::vector<Value> big_t;
      BoundPlace* b = small_b;
      Value* t = small_t;
      if (vals.size() > 4) {
        big_b.resize(vals.size());
        big_t.resize(vals.size());
        b = big_b.data();
        t = big_t.data();
      }
      if (lhs_first)
        for (size_t i = 0; i < places.size(); ++i) places[i]->Bind(f, b[i]);
      for (size_t i = 0; i < vals.size(); ++i) t[i] = vals[i]->Eval(f);
      if (!lhs_first)
        for (size_t i = 0; i < places.size(); ++i) places[i]->Bind(f, b[i]);
      for (size_t i = 0; i < vals.size(); ++i) StoreValue(places[i], b[i], std::move(t[i]), agg[i]);
      return Ctl::Next;
    });
  }
  if (nl == 1) {
    if (LocalVar* lv = types[0] ? OwnLocal(a->lhs[0]) : nullptr)
      if (StmtNode* n = StoreLocalNode(pos, lv, vals[0])) return n;
    return StoreNode(places[0], vals[0], types[0] ? types[0] : Basic(Kind::Int), pos);
  }
  return St(pos, [places, vals, agg](Frame& f) {
    Value tmp[8];
    std::vector<Value> big;
    Value* t = tmp;
    if (vals.size() > 8) {
      big.resize(vals.size());
      t = big.data();
    }
    for (size_t i = 0; i < vals.size(); ++i) t[i] = vals[i]->Eval(f);
    for (size_t i = 0; i < vals.size(); ++i) StoreValue(places[i], f, std::move(t[i]), agg[i]);
    return Ctl::Next;
  });
}

StmtNode* Compiler::Define(const ast::AssignStmt* a) {
  for (auto* l : a->lhs) NoteWritten(l);  // a name declared before is assigned
  int32_t pos = a->pos();
  size_t nl = a->lhs.size(), nr = a->rhs.size();
  // x := e declaring a new x, the usual case, as the general form below
  // does it.
  if (nl == 1 && nr == 1)
    if (auto* id = a->lhs[0]->As<ast::Ident>(); id && id->name != "_" && !scope->names.count(id->name)) {
      auto fail = [&]() -> StmtNode* {
        NewLocal(id->name, InvalidType(), id->pos());
        return nullptr;
      };
      Operand r = ElemExpr(a->rhs[0], nullptr);
      if (r.mode == Operand::Bad) return fail();
      if (r.mode == Operand::Multi) {
        AssignMismatch(a->rhs, 1, r.type->results.size());
        return fail();
      }
      if (r.mode == Operand::NoValue || r.mode == Operand::TypeX || r.mode == Operand::BuiltinX) {
        ValueOf(r);
        return fail();
      }
      if (r.IsNil()) {
        Err(r.pos, "use of untyped nil in assignment");
        return fail();
      }
      const Type* t = DefaultType(r.type);
      ExprNode* v = AssignTo(r, t, "assignment");
      return InitLocalNode(NewLocal(id->name, t, id->pos()), v, pos);
    }
  // Which names are new.
  std::vector<const ast::Ident*> ids;
  bool any_new = false;
  for (auto* l : a->lhs) {
    auto* id = l->As<ast::Ident>();
    if (!id) {
      Err(l->pos(), "non-name " + Source(l) + " on left side of :=");
      return nullptr;
    }
    ids.push_back(id);
    if (id->name != "_" && !scope->names.count(id->name)) any_new = true;
  }
  if (!any_new) {
    Err(a->tok_pos, "no new variables on left side of :=");
  }
  // When the statement fails, its new names still come into scope (of no
  // valid type), so that their later uses report nothing more.
  auto fail = [&]() -> StmtNode* {
    for (const ast::Ident* id : ids)
      if (id->name != "_" && !scope->names.count(id->name)) NewLocal(id->name, InvalidType(), id->pos());
    return nullptr;
  };
  std::vector<Operand> rs;
  ExprNode* multi = nullptr;
  std::vector<const Type*> rts;
  if (nr == 1 && nl > 1) {
    Operand r = Expr(a->rhs[0]);
    if (r.mode == Operand::Bad) return fail();
    if (r.mode == Operand::Multi) {
      multi = r.node;
      rts = r.type->results;
    } else if (r.comma_ok && nl == 2) {
      multi = r.comma_ok;
      rts = {r.type, Basic(Kind::Bool)};
    }
    if (!multi || rts.size() != nl) {
      AssignMismatch(a->rhs, nl, r.mode == Operand::Multi ? r.type->results.size() : 1);
      return fail();
    }
  } else if (nl != nr) {
    AssignMismatch(a->rhs, nl, nr);
    return fail();
  } else {
    for (size_t i = 0; i < nr; ++i) {
      // An existing variable on the left gives its type as the hint.
      const Type* hint = nullptr;
      if (auto it = scope->names.find(ids[i]->name); it != scope->names.end() && it->second->k == Entity::Var)
        hint = it->second->type;
      NoteGenericUse(a->rhs[i], hint, GenericUse::Assignment);
      rs.push_back(ElemExpr(a->rhs[i], hint));
      if (rs.back().mode == Operand::Bad) return fail();
      if (rs.back().mode == Operand::Multi && nl == 1) {
        AssignMismatch(a->rhs, 1, rs.back().type->results.size());
        return fail();
      }
      if (rs.back().mode == Operand::Multi || rs.back().mode == Operand::NoValue) {
        ValueOf(rs.back());
        return fail();
      }
      if (rs.back().IsNil()) {
        Err(rs.back().pos, "use of untyped nil in assignment");
        return fail();
      }
      if (rs.back().mode == Operand::TypeX || rs.back().mode == Operand::BuiltinX) {
        ValueOf(rs.back());
        return fail();
      }
    }
  }
  // Targets: new locals, or existing variables of this scope.
  struct Target {
    LocalVar* lv = nullptr;
    PlaceNode* place = nullptr;
    const Type* type = nullptr;
  };
  std::vector<Target> targets(nl);
  std::vector<const Type*> types(nl);
  for (size_t i = 0; i < nl; ++i) {
    const Type* t = multi ? rts[i] : (rs[i].mode == Operand::Constant ? DefaultType(rs[i].type) : DefaultType(rs[i].type));
    types[i] = t;
  }
  std::vector<ExprNode*> vals(nl, nullptr);
  int base = 0;
  if (multi) {
    base = fs->code->nslots;
    fs->code->nslots += static_cast<int>(nl);
  }
  // Values are compiled before the new names come into scope.
  std::vector<int> existing(nl, 0);
  std::vector<ExprNode*> readers(nl, nullptr);  // multi: the node reading result i as it comes
  for (size_t i = 0; i < nl; ++i) {
    if (ids[i]->name == "_") {
      existing[i] = 2;
      if (!multi) vals[i] = ValueOf(rs[i]);
      continue;
    }
    auto it = scope->names.find(ids[i]->name);
    if (it != scope->names.end()) {
      existing[i] = 1;
      Entity* e = it->second;
      if (e->k != Entity::Var) {
        Err(ids[i]->pos(), "cannot assign to " + std::string(ids[i]->name));
        return nullptr;
      }
      types[i] = e->type;
    }
  }
  for (size_t i = 0; i < nl; ++i) {
    if (existing[i] == 2) continue;
    if (multi) {
      int slot = base + static_cast<int>(i);
      Operand o;
      o.pos = ids[i]->pos();
      o.mode = Operand::Val;
      o.type = rts[i];
      o.fresh = true;
      o.node = Ex(pos, [slot](Frame& f) { return f.slots[slot]; });
      readers[i] = o.node;
      vals[i] = AssignTo(o, types[i], "assignment");
    } else {
      vals[i] = AssignTo(rs[i], types[i], "assignment");
    }
  }
  for (size_t i = 0; i < nl; ++i) {
    if (existing[i] == 1) {
      Operand o = Ident(ids[i]);
      targets[i].place = PlaceOf(o);
      targets[i].type = types[i];
    } else if (existing[i] == 0) {
      targets[i].lv = NewLocal(ids[i]->name, types[i], ids[i]->pos());
      targets[i].type = types[i];
    }
  }
  if (multi) {
    // Every result moves to its own local variable: one fused node.
    std::vector<std::pair<LocalVar*, bool>> locals(nl, {nullptr, false});
    bool fused = true;
    for (size_t i = 0; i < nl && fused; ++i) {
      if (existing[i] == 2) continue;
      if (vals[i] != readers[i]) fused = false;
      else if (targets[i].lv) locals[i] = {targets[i].lv, true};
      else if (LocalVar* lv = OwnLocal(ids[i]); lv && !types[i]->aggregate) locals[i] = {lv, false};
      else fused = false;
    }
    if (fused) {
      auto* n = Own(pos, NewNode<MultiToLocals>());
      n->multi = multi;
      n->base = base;
      size_t k = 0;
      for (size_t i = 0; i < nl; ++i) k += locals[i].first ? 1 : 0;
      n->outs.resize(k);  // final before BindSlot keeps the addresses of its refs
      k = 0;
      for (size_t i = 0; i < nl; ++i) {
        if (!locals[i].first) continue;
        MultiToLocals::Out& o = n->outs[k++];
        BindSlot(o.ref, locals[i].first);
        o.index = static_cast<int>(i);
        o.fresh = locals[i].second;
      }
      return n;
    }
  }
  if (nl == 1 && !multi) {
    if (targets[0].lv) return InitLocalNode(targets[0].lv, vals[0], pos);
    if (targets[0].place) return StoreNode(targets[0].place, vals[0], types[0], pos);
    ExprNode* v = vals[0];
    return St(pos, [v](Frame& f) {
      v->Eval(f);
      return Ctl::Next;
    });
  }
  return St(pos, [targets, vals, multi, base](Frame& f) {
    size_t n = targets.size();
    Value tmp[8];
    std::vector<Value> big;
    Value* t = tmp;
    if (n > 8) {
      big.resize(n);
      t = big.data();
    }
    if (multi) multi->EvalMulti(f, &f.slots[base]);
    for (size_t i = 0; i < n; ++i)
      if (vals[i]) t[i] = vals[i]->Eval(f);
    for (size_t i = 0; i < n; ++i) {
      if (targets[i].lv) InitSlot(f, targets[i].lv, std::move(t[i]));
      else if (targets[i].place)
        StoreValue(targets[i].place, f, std::move(t[i]), targets[i].type->aggregate ? targets[i].type : nullptr);
    }
    return Ctl::Next;
  });
}

StmtNode* Compiler::OpAssign(const ast::AssignStmt* a) {
  for (auto* l : a->lhs) NoteWritten(l);
  if (a->lhs.size() != 1 || a->rhs.size() != 1) {
    Err(a->pos(), "assignment operation " + std::string(golang::TokenString(a->tok)) + " requires single-valued expressions");
    return nullptr;
  }
  Operand l;
  PlaceNode* p = LhsPlace(a->lhs[0], &l);
  if (!p) return nullptr;
  if (!l.type) {
    Err(a->lhs[0]->pos(), "cannot use _ as value or type");
    return nullptr;
  }
  Token op;
  switch (a->tok) {
    case Token::ADD_ASSIGN: op = Token::ADD; break;
    case Token::SUB_ASSIGN: op = Token::SUB; break;
    case Token::MUL_ASSIGN: op = Token::MUL; break;
    case Token::QUO_ASSIGN: op = Token::QUO; break;
    case Token::REM_ASSIGN: op = Token::REM; break;
    case Token::AND_ASSIGN: op = Token::AND; break;
    case Token::OR_ASSIGN: op = Token::OR; break;
    case Token::XOR_ASSIGN: op = Token::XOR; break;
    case Token::SHL_ASSIGN: op = Token::SHL; break;
    case Token::SHR_ASSIGN: op = Token::SHR; break;
    default: op = Token::AND_NOT; break;
  }
  // Compile "l op r" with l read through a temporary that holds the
  // current value, so the location is evaluated once.
  int slot;
  ExprNode* cur = Temp(&slot);
  Operand lo;
  lo.pos = l.pos;
  lo.expr = a->lhs[0];
  lo.mode = Operand::Val;
  lo.type = l.type;
  lo.node = cur;
  // The right side of <<= and >>= is a count: an untyped shift there is a
  // uint, as in x << (1<<s), not of the variable's type.
  bool shift_op = op == Token::SHL || op == Token::SHR;
  Operand r = Expr(a->rhs[0], shift_op ? Basic(Kind::Uint) : l.type);
  if (r.mode == Operand::Bad) return nullptr;
  // A local integer variable: the right side is evaluated first, then the
  // variable read and written in place.
  if (LocalVar* lv = OwnLocal(a->lhs[0]); lv && IsInteger(l.type) &&
      (op == Token::ADD || op == Token::SUB || op == Token::MUL || op == Token::AND || op == Token::OR ||
       op == Token::XOR || op == Token::AND_NOT)) {
    ExprNode* rn = AssignTo(r, l.type, "assignment");
    if (r.mode == Operand::Bad) return nullptr;
    if (StmtNode* n = LocalIntUpdateNode(a->pos(), op, UKind(l.type), lv, rn)) return n;
  }
  // A right side with calls runs before the left side's variables are
  // read (a call may change them); calls on the left run first, in order.
  bool rhs_calls = HasCall(a->rhs[0]);
  // A local scalar variable and a right side without calls: the variable
  // is read where it is, and the result stored in place.
  LocalVar* scalar_lv = rhs_calls ? nullptr : OwnLocal(a->lhs[0]);
  if (scalar_lv && !(IsInteger(l.type) || IsFloat(l.type))) scalar_lv = nullptr;
  if (scalar_lv) {
    const ast::Expr* le = a->lhs[0];
    while (auto* pe = le->As<ast::ParenExpr>()) le = pe->x;
    Operand cur_op = Ident(le->As<ast::Ident>());
    if (cur_op.node && cur_op.node->AsLocal() == scalar_lv) lo.node = cur = cur_op.node;
    else scalar_lv = nullptr;
  }
  bool lhs_calls = HasCall(a->lhs[0]);
  int rslot = -1;
  ExprNode* rfirst = nullptr;
  if (rhs_calls && r.mode == Operand::Val) {
    rfirst = r.node;
    r.node = Temp(&rslot);
  }
  Operand res;
  ast::BinaryExpr fake;
  fake.x = const_cast<ast::Expr*>(a->lhs[0]);
  fake.y = const_cast<ast::Expr*>(a->rhs[0]);
  fake.op = op;
  fake.op_pos = a->tok_pos;
  if (op == Token::SHL || op == Token::SHR) {
    res = Shift(&fake, lo, r, nullptr);
    if (res.mode == Operand::Bad || !res.node) return nullptr;
    // A local variable shifted by a count that cannot be negative: in place.
    if (scalar_lv && IsInteger(l.type)) {
      ExprNode* count = nullptr;
      if (r.mode == Operand::Constant) {
        if (auto c = r.cval.AsExactInt(); c && *c >= 0) count = ConstNode(r.pos, Value::Int(*c));
      } else if (r.mode == Operand::Val && IsUnsigned(r.type)) {
        count = r.node;
      }
      if (count)
        if (StmtNode* n = LocalShiftUpdateNode(a->pos(), op == Token::SHL, IsUnsigned(l.type), UKind(l.type),
                                               scalar_lv, count))
          return n;
    }
  } else {
    bool bad_op = (IsFloat(l.type) || IsComplex(l.type)) && op != Token::ADD && op != Token::SUB &&
                  op != Token::MUL && op != Token::QUO;
    if (bad_op || (!IsNumeric(l.type) && !(IsString(l.type) && op == Token::ADD))) {
      Err(l.pos, "invalid operation: operator " + std::string(golang::TokenString(op)) + " not defined on " + Describe(l));
      return nullptr;
    }
    ExprNode* rn = AssignTo(r, l.type, "assignment");
    if (r.mode == Operand::Bad) return nullptr;
    res = ArithNode(a->tok_pos, op, l.type, cur, rn);
  }
  if (res.mode == Operand::Bad || !res.node) return nullptr;
  ExprNode* rn = res.node;
  if (scalar_lv)
    if (StmtNode* n = StoreLocalNode(a->pos(), scalar_lv, rn)) return n;
  if (a->lhs[0]->Is<ast::Ident>()) {
    // A variable: its storage does not move while the right side runs.
    if (!rfirst)
      return St(a->pos(), [p, slot, rn](Frame& f) {
        Value* addr = p->Addr(f);
        f.slots[slot] = *addr;
        *addr = rn->Eval(f);
        return Ctl::Next;
      });
    return St(a->pos(), [p, slot, rn, rfirst, rslot](Frame& f) {
      f.slots[rslot] = rfirst->Eval(f);
      Value* addr = p->Addr(f);
      f.slots[slot] = *addr;
      *addr = rn->Eval(f);
      return Ctl::Next;
    });
  }
  return St(a->pos(), [p, slot, rn, rfirst, rslot, lhs_calls](Frame& f) {
    BoundPlace b;
    if (lhs_calls) p->Bind(f, b);
    if (rfirst) f.slots[rslot] = rfirst->Eval(f);
    if (!lhs_calls) p->Bind(f, b);
    f.slots[slot] = p->LoadBound(b);
    p->StoreBound(b, rn->Eval(f));
    return Ctl::Next;
  });
}

bool Compiler::HasCall(const ast::Expr* e) {
  bool found = false;
  ast::Inspect(const_cast<ast::Expr*>(e), [&](ast::Node* n) {
    if (!n || found) return false;
    if (n->Is<ast::FuncLit>()) return false;
    if (auto* c = n->As<ast::CallExpr>()) {
      // Built-ins other than recover and conversions to a named type
      // change no variable.
      const ast::Expr* fn = c->fun;
      while (auto* pe = fn->As<ast::ParenExpr>()) fn = pe->x;
      auto* id = fn->As<ast::Ident>();
      Entity* ent = id ? scope->Find(id->name) : nullptr;
      if (!ent || !(ent->k == Entity::TypeName || (ent->k == Entity::Builtin && ent->builtin != kRecover))) found = true;
    }
    return !found;
  });
  return found;
}

StmtNode* Compiler::IncDec(const ast::IncDecStmt* s) {
  NoteWritten(s->x);
  Operand l;
  PlaceNode* p = LhsPlace(s->x, &l);
  if (!p) return nullptr;
  if (!l.type) {
    Err(s->x->pos(), "cannot use _ as value or type");
    return nullptr;
  }
  if (!IsNumeric(l.type)) {
    Err(l.pos, "invalid operation: " + Source(s->x) + std::string(golang::TokenString(s->tok)) + " (non-numeric type " + TypeString(l.type) + ")");
    return nullptr;
  }
  int64_t d = s->tok == Token::INC ? 1 : -1;
  if (LocalVar* lv = OwnLocal(s->x); lv && IsInteger(l.type))
    if (StmtNode* n = LocalIntUpdateNode(s->pos(), Token::ADD, UKind(l.type), lv, ConstNode(0, Value::Int(d))))
      return n;
  int slot;
  ExprNode* cur = Temp(&slot);
  ExprNode* one = IsFloat(l.type)     ? ConstNode(0, Value::Float(static_cast<double>(d)))
                  : IsComplex(l.type) ? ConstNode(0, MakeComplex(static_cast<double>(d), 0))
                                      : ConstNode(0, Value::Int(d));
  Operand res = ArithNode(s->tok_pos, Token::ADD, l.type, cur, one);
  ExprNode* rn = res.node;
  if (s->x->Is<ast::Ident>())
    return St(s->pos(), [p, slot, rn](Frame& f) {
      Value* addr = p->Addr(f);
      f.slots[slot] = *addr;
      *addr = rn->Eval(f);
      return Ctl::Next;
    });
  return St(s->pos(), [p, slot, rn](Frame& f) {
    BoundPlace b;
    p->Bind(f, b);
    f.slots[slot] = p->LoadBound(b);
    p->StoreBound(b, rn->Eval(f));
    return Ctl::Next;
  });
}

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
      ExprNode* multi = r.mode == Operand::Multi ? r.node : (r.comma_ok && nn == 2 ? r.comma_ok : nullptr);
      std::vector<const Type*> rts = r.mode == Operand::Multi ? r.type->results : std::vector<const Type*>{r.type, Basic(Kind::Bool)};
      if (!multi || rts.size() != nn) {
        AssignMismatch(vs->values, nn, r.mode == Operand::Multi ? rts.size() : 1);
        failed();
        continue;
      }
      int base = fs->code->nslots;
      fs->code->nslots += static_cast<int>(nn);
      std::vector<std::pair<LocalVar*, ExprNode*>> inits;
      for (size_t i = 0; i < nn; ++i) {
        int slot = base + static_cast<int>(i);
        Operand o;
        o.pos = r.pos;
        o.mode = Operand::Val;
        o.type = rts[i];
        o.fresh = true;
        o.node = Ex(0, [slot](Frame& f) { return f.slots[slot]; });
        const Type* vt = t ? t : rts[i];
        inits.push_back({nullptr, AssignTo(o, vt, "variable declaration")});
      }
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
        vals.push_back({vs->names[i], ConstNode(0, Value())});
        ts.push_back(t ? t : InvalidType());
        continue;
      }
      if (!t && r.IsNil()) {
        Err(r.pos, "use of untyped nil in variable declaration");
        vals.push_back({vs->names[i], ConstNode(0, Value())});
        ts.push_back(InvalidType());
        continue;
      }
      const Type* vt = t ? t : DefaultType(r.type);
      vals.push_back({vs->names[i], AssignTo(r, vt, "variable declaration")});
      ts.push_back(vt);
    }
    for (size_t i = 0; i < nn; ++i)
      nodes.push_back(InitLocalNode(NewLocal(vals[i].first->name, ts[i], vals[i].first->pos()), vals[i].second, vs->pos()));
  }
  (void)local;
  if (nodes.empty()) return nullptr;
  return Seq(*this, d->pos(), nodes);
}

// A condition is any boolean value: of type bool, of a type defined over
// bool (type Bool bool), of a type parameter whose set holds only such
// types, or untyped (which takes bool).
ExprNode* Compiler::Condition(Operand& c) {
  return AssignTo(c, IsUntyped(c.type) ? Basic(Kind::Bool) : c.type, "condition");
}

StmtNode* Compiler::If(const ast::IfStmt* s) {
  PushScope();
  StmtNode* init = s->init ? Stmt(s->init) : nullptr;
  Operand c = Expr(s->cond);
  // A branch a constant condition never takes is left out by gc.
  bool known = c.mode == Operand::Constant && c.cval.k == Const::Bool;
  int never_then = known && !c.cval.b, never_else = known && c.cval.b;
  unreachable += never_then;
  ExprNode* cn = nullptr;
  if (c.mode != Operand::Bad) {
    if (!IsBoolean(c.type)) Err(c.pos, "non-boolean condition in if statement");
    else cn = Condition(c);
  }
  StmtNode* then = Block(s->body->list);
  unreachable -= never_then;
  unreachable += never_else;
  StmtNode* els = s->else_ ? Stmt(s->else_) : nullptr;
  unreachable -= never_else;
  PopScope();
  if (!cn) return nullptr;
  return MakeIf(s->pos(), init, cn, then, els);
}

StmtNode* Compiler::For(const ast::ForStmt* s, const void* label) {
  PushScope();
  size_t first_local = fs->all.size();
  StmtNode* init = s->init ? Stmt(s->init) : nullptr;
  std::vector<LocalVar*> loop_vars(fs->all.begin() + static_cast<long>(first_local), fs->all.end());
  ExprNode* cn = nullptr;
  if (s->cond) {
    Operand c = Expr(s->cond);
    if (c.mode != Operand::Bad) {
      if (!IsBoolean(c.type)) Err(c.pos, "non-boolean condition in for statement");
      else cn = Condition(c);
    }
  }
  if (auto* as = s->post ? s->post->As<ast::AssignStmt>() : nullptr; as && as->tok == Token::DEFINE) {
    Err(as->tok_pos, "syntax error: cannot declare in post statement of for loop");
    PopScope();
    return nullptr;
  }
  StmtNode* post = s->post ? Stmt(s->post) : nullptr;
  ++fs->breakable;
  ++fs->continuable;
  StmtNode* body = Block(s->body->list);
  --fs->breakable;
  --fs->continuable;
  PopScope();
  return MakeFor(s->pos(), init, cn, post, body, label, loop_vars);
}

namespace {

template <class Cond, class Post>
StmtNode* BuildFor(Compiler& c, int32_t pos, StmtNode* init, Cond* cond, Post* post, StmtNode* body,
                   const void* self, const std::vector<LocalVar*>& loop_vars) {
  auto* n = c.Own(pos, c.NewNode<ForNode<Cond, Post>>());
  n->init = init;
  n->cond = cond;
  n->post = post;
  if (auto* b = dynamic_cast<BlockNode*>(body)) n->body = b->list;
  else n->body.push_back(body);
  n->self = self;
  n->vars.resize(loop_vars.size());
  for (size_t i = 0; i < loop_vars.size(); ++i) c.BindSlot(n->vars[i], loop_vars[i]);
  c.fs->loops.emplace_back(n, &n->words);
  c.fs->lists.emplace_back(n, &n->body);
  if constexpr (std::is_same_v<Cond, ExprNode>)
    if (cond) c.fs->conds.emplace_back(n, &n->cond);
  return n;
}

template <class Cond>
StmtNode* ForWithPost(Compiler& c, int32_t pos, StmtNode* init, Cond* cond, StmtNode* post, StmtNode* body,
                      const void* self, const std::vector<LocalVar*>& loop_vars) {
  if (auto* p = dynamic_cast<LocalIntUpdate<IAdd, false, Opd::Const>*>(post))
    return BuildFor(c, pos, init, cond, p, body, self, loop_vars);
  return BuildFor(c, pos, init, cond, post, body, self, loop_vars);
}

template <class... Conds>
struct CondTypes {};

// The conditions that loops and if statements call directly: comparisons
// of a local integer with a constant or another local, and of an integer
// expression with a constant, and a local boolean.
template <class Op, class T>
using CompareShapes = CondTypes<IntCompare<Op, T, Opd::Local, Opd::Const>, IntCompare<Op, T, Opd::Local, Opd::Local>,
                                IntCompare<Op, T, Opd::Node, Opd::Const>>;

template <class... Lists>
struct JoinConds;
template <class... A>
struct JoinConds<CondTypes<A...>> {
  using type = CondTypes<A...>;
};
template <class... A, class... B, class... Rest>
struct JoinConds<CondTypes<A...>, CondTypes<B...>, Rest...> {
  using type = typename JoinConds<CondTypes<A..., B...>, Rest...>::type;
};

template <class T>
using CompareConds = typename JoinConds<CompareShapes<CLss, T>, CompareShapes<CLeq, T>, CompareShapes<CGtr, T>,
                                        CompareShapes<CGeq, T>, CompareShapes<CEql, T>, CompareShapes<CNeq, T>>::type;

using DirectConds = typename JoinConds<CompareConds<int64_t>, CompareConds<uint64_t>, CondTypes<LocalLoad>>::type;

// Calls v(k) with cond as its node type k when that is one of Conds, as an
// ExprNode otherwise.
template <class V, class First, class... Rest>
StmtNode* ByCondType(CondTypes<First, Rest...>, ExprNode* cond, V&& v) {
  if (auto* k = dynamic_cast<First*>(cond)) return v(k);
  if constexpr (sizeof...(Rest) > 0) return ByCondType(CondTypes<Rest...>{}, cond, std::forward<V>(v));
  else return v(cond);
}

}  // namespace

StmtNode* Compiler::MakeFor(int32_t pos, StmtNode* init, ExprNode* cond, StmtNode* post, StmtNode* body,
                            const void* self, const std::vector<LocalVar*>& loop_vars) {
  if (!cond) return ForWithPost(*this, pos, init, cond, post, body, self, loop_vars);
  return ByCondType(DirectConds{}, cond,
                    [&](auto* k) { return ForWithPost(*this, pos, init, k, post, body, self, loop_vars); });
}

StmtNode* Compiler::MakeIf(int32_t pos, StmtNode* init, ExprNode* cond, StmtNode* then, StmtNode* els) {
  return ByCondType(DirectConds{}, cond, [&](auto* k) -> StmtNode* {
    auto* n = Own(pos, NewNode<IfNode<std::remove_pointer_t<decltype(k)>>>());
    n->init = init;
    n->cond = k;
    if (auto* b = dynamic_cast<BlockNode*>(then)) n->then = b->list;
    else n->then.push_back(then);
    n->els = els;
    if constexpr (std::is_same_v<std::remove_pointer_t<decltype(k)>, ExprNode>) fs->conds.emplace_back(n, &n->cond);
    fs->lists.emplace_back(n, &n->then);
    return n;
  });
}

StmtNode* Compiler::Range(const ast::RangeStmt* s, const void* label) {
  int32_t pos = s->pos();
  Operand x = Expr(s->x);
  if (x.mode == Operand::Bad) return nullptr;
  if (x.mode == Operand::Constant) Materialize(x);
  ExprNode* xn = ValueOf(x);
  if (IsTypeParam(x.type) && !CoreType(x.type)) {
    Err(x.pos, "cannot range over " + Describe(x) + " (" + TypeString(x.type) + " has no core type)");
    return nullptr;
  }
  const Type* u = Under(x.type);
  bool ptr_array = u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array;
  if (ptr_array) u = Under(u->elem);
  const Type *kt = nullptr, *vt = nullptr;
  enum { RSlice, RArray, RString, RMap, RInt } mode;
  switch (u->kind) {
    case Kind::Slice: mode = RSlice; kt = Basic(Kind::Int); vt = u->elem; break;
    case Kind::Array: mode = RArray; kt = Basic(Kind::Int); vt = u->elem; break;
    case Kind::String: mode = RString; kt = Basic(Kind::Int); vt = Basic(Kind::Int32); break;
    case Kind::Map: mode = RMap; kt = u->key; vt = u->elem; break;
    default:
      if (IsInteger(u)) {
        mode = RInt;
        kt = x.type;
        if (s->value) {
          Err(s->value->pos(), "range over " + Describe(x) + " permits only one iteration variable");
          return nullptr;
        }
        break;
      }
      // Range over functions came with Go 1.23, past this language level.
      if (u->kind == Kind::Func) Err(x.pos, "cannot range over " + Describe(x) + ": requires go1.23 or later");
      else Err(x.pos, "cannot range over " + Describe(x));
      return nullptr;
  }
  PushScope();
  LocalVar *klv = nullptr, *vlv = nullptr;
  PlaceNode *kp = nullptr, *vp = nullptr;
  const Type *kagg = nullptr, *vagg = nullptr;
  auto blank = [](const ast::Expr* e) {
    auto* id = e ? e->As<ast::Ident>() : nullptr;
    return !e || (id && id->name == "_");
  };
  if (s->tok == Token::DEFINE) {
    if (s->key) {
      auto* id = s->key->As<ast::Ident>();
      if (!id) Err(s->key->pos(), "non-name " + Source(s->key) + " on left side of :=");
      else if (id->name != "_") klv = NewLocal(id->name, kt, id->pos());
    }
    if (s->value) {
      auto* id = s->value->As<ast::Ident>();
      if (!id) Err(s->value->pos(), "non-name " + Source(s->value) + " on left side of :=");
      else if (id->name != "_") vlv = NewLocal(id->name, vt, id->pos());
    }
    // As in an assignment, := must declare something: blank names alone
    // (`for _ := range x`, `for _, _ := range x`) do not. Go reports it at
    // the statement.
    if (s->key && blank(s->key) && blank(s->value)) Err(pos, "no new variables on left side of :=");
  } else if (s->tok == Token::ASSIGN) {
    // A blank name is assigned nothing: `for _, _ = range p` reads no
    // element, so a nil array pointer p is not dereferenced.
    Operand o;
    if (s->key && !blank(s->key)) {
      kp = LhsPlace(s->key, &o);
      if (kp && o.type) {
        Operand t;
        t.mode = Operand::Val;
        t.type = kt;
        t.pos = s->key->pos();
        if (!Assignable(t, o.type)) Err(t.pos, "cannot assign " + TypeString(kt) + " to " + Source(s->key) + " (type " + TypeString(o.type) + ")");
        kagg = o.type->aggregate ? o.type : nullptr;
      }
    }
    if (!blank(s->value)) {
      vp = LhsPlace(s->value, &o);
      if (vp && o.type) {
        Operand t;
        t.mode = Operand::Val;
        t.type = vt;
        t.pos = s->value->pos();
        if (!Assignable(t, o.type)) Err(t.pos, "cannot assign " + TypeString(vt) + " to " + Source(s->value) + " (type " + TypeString(o.type) + ")");
        vagg = o.type->aggregate ? o.type : nullptr;
      }
    }
  }
  // A range over an array value works on a copy of it when the value
  // variable is wanted.
  if (mode == RArray && !ptr_array && !FrameLocal(s->x)) NoteRangeCopy(u, vlv);
  if (s->tok == Token::ASSIGN) {
    if (s->key) NoteWritten(s->key);
    if (s->value) NoteWritten(s->value);
  }
  ++fs->breakable;
  ++fs->continuable;
  StmtNode* body = Block(s->body->list);
  --fs->breakable;
  --fs->continuable;
  PopScope();
  const void* self = label;
  bool want_v = vlv || vp;
  const Type* et = vt;
  auto assign = [klv, vlv, kp, vp, kagg, vagg](Frame& f, Value k, Value v) {
    if (klv) InitSlot(f, klv, std::move(k));
    else if (kp) StoreValue(kp, f, std::move(k), kagg);
    if (vlv) InitSlot(f, vlv, std::move(v));
    else if (vp) StoreValue(vp, f, std::move(v), vagg);
  };
  int64_t array_len = mode == RArray ? u->len : 0;
  const Type* xt = x.type;
  bool byte_elems = (mode == RArray || mode == RSlice) && ByteElemsOf(vt) != ByteElems::No;
  return St(pos, [xn, mode, body, self, assign, want_v, et, xt, ptr_array, array_len, byte_elems, pos](Frame& f) -> Ctl {
    Value xv = xn->Eval(f);
    auto step = [&](Value k, Value v, bool* stop) -> bool {
      assign(f, std::move(k), std::move(v));
      Ctl c = body->Exec(f);
      if (LoopCtl(c, f, self, stop)) {
        f.label = f.label;  // propagate
        return true;
      }
      return false;
    };
    bool stop = false;
    switch (mode) {
      case RInt: {
        for (int64_t i = 0; i < xv.i; ++i) {
          Ctl c;
          assign(f, Value::Int(i), Value());
          c = body->Exec(f);
          if (LoopCtl(c, f, self, &stop)) return c;
          if (stop) break;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
      case RSlice: {
        int64_t n = SliceLen(xv);
        for (int64_t i = 0; i < n; ++i) {
          Value v = !want_v ? Value() : byte_elems ? Slc(xv)->Get(i) : CopyIfAggregate(et, Slc(xv)->Elem(i));
          assign(f, Value::Int(i), std::move(v));
          Ctl c = body->Exec(f);
          if (LoopCtl(c, f, self, &stop)) return c;
          if (stop) break;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
      case RArray: {
        if (ptr_array && !want_v) {
          // Only the indices: the pointer is not dereferenced (it may be nil).
          for (int64_t i = 0; i < array_len; ++i) {
            assign(f, Value::Int(i), Value());
            Ctl c = body->Exec(f);
            if (LoopCtl(c, f, self, &stop)) return c;
            if (stop) break;
          }
          return Ctl::Next;
        }
        if (ptr_array) {
          if (!xv.obj) RuntimePanic("invalid memory address or nil pointer dereference", pos);
          Value inner = Arr(xv)->v[static_cast<size_t>(xv.i)];
          xv = std::move(inner);
        } else if (want_v) {
          // The range expression is evaluated once, as a copy.
          xv = Copy(xt, xv);
        }
        int64_t n = array_len;
        size_t at = ArrayStart(xv);
        for (int64_t i = 0; i < n; ++i) {
          size_t k = at + static_cast<size_t>(i);
          Value v = !want_v      ? Value()
                    : byte_elems ? Arr(xv)->Get(k)
                                 : CopyIfAggregate(et, Arr(xv)->v[k]);
          assign(f, Value::Int(i), std::move(v));
          Ctl c = body->Exec(f);
          if (LoopCtl(c, f, self, &stop)) return c;
          if (stop) break;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
      case RString: {
        std::string_view sv = Str(xv);
        for (size_t i = 0; i < sv.size();) {
          int w = 0;
          int32_t r = golang::DecodeRune(sv, i, &w);
          if (w <= 0) w = 1;
          assign(f, Value::Int(static_cast<int64_t>(i)), Value::Int(r));
          i += static_cast<size_t>(w);
          Ctl c = body->Exec(f);
          if (LoopCtl(c, f, self, &stop)) return c;
          if (stop) break;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
      case RMap: {
        if (!xv.obj) return Ctl::Next;
        MapObj* m = MapOf(xv);
        ++m->iterating;
        struct Guard {
          MapObj* m;
          ~Guard() { --m->iterating; }
        } g{m};
        for (size_t i = 0; i < m->entries.size(); ++i) {
          if (!m->live[i]) continue;
          Value k = m->entries[i].first;
          Value v = want_v ? CopyIfAggregate(et, m->entries[i].second) : Value();
          assign(f, std::move(k), std::move(v));
          Ctl c = body->Exec(f);
          if (LoopCtl(c, f, self, &stop)) return c;
          if (stop) break;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
    }
    (void)step;
    return Ctl::Next;
  });
}

StmtNode* Compiler::Switch(const ast::SwitchStmt* s, const void* label) {
  PushScope();
  StmtNode* init = s->init ? Stmt(s->init) : nullptr;
  Operand tag;
  int tag_slot = -1;
  ExprNode* tag_node = nullptr;
  ExprNode* tag_read = nullptr;
  if (s->tag) {
    tag = Expr(s->tag);
    if (tag.mode == Operand::Bad) {
      PopScope();
      return nullptr;
    }
    if (tag.mode == Operand::Constant) Materialize(tag);
    tag_node = ValueOf(tag);
    tag_read = Temp(&tag_slot);
  }
  struct Clause {
    std::vector<ExprNode*> conds;
    StmtNode* body = nullptr;
    bool is_default = false;
  };
  std::vector<Clause> clauses;
  int defaults = 0;
  // Constant cases seen, as values of the type they are compared in.
  struct Seen {
    const Type* t;
    Value v;
  };
  std::vector<Seen> seen;
  // The constants seen so far, by the hash of their value: a case is
  // compared with those of equal hash only.
  std::unordered_multimap<size_t, size_t> seen_by_hash;
  ++fs->breakable;
  for (size_t ci = 0; ci < s->body->list.size(); ++ci) {
    auto* cc = s->body->list[ci]->As<ast::CaseClause>();
    if (!cc) continue;
    Clause cl;
    if (cc->list.empty()) {
      cl.is_default = true;
      if (++defaults > 1) Err(cc->pos(), "multiple defaults in switch");
    }
    for (auto* e : cc->list) {
      Operand v = Expr(e);
      if (v.mode == Operand::Bad) continue;
      if (s->tag) {
        Operand t;
        t.pos = tag.pos;
        t.expr = s->tag;
        t.mode = Operand::Val;
        t.type = tag.type;
        t.node = tag_read;
        bool konst = v.mode == Operand::Constant &&
                     (v.cval.IsNumber() || v.cval.k == Const::String);
        Const cv = v.cval;
        const Type* vt = v.type;
        Operand c = Compare(e->pos(), Token::EQL, t, v);
        if (c.mode == Operand::Bad) continue;
        cl.conds.push_back(c.node);
        if (konst) {
          const Type* ct = IsInterface(tag.type) || IsUntyped(tag.type) ? (IsUntyped(vt) ? DefaultType(vt) : vt)
                                                                        : (IsUntyped(vt) ? tag.type : vt);
          Value val = ConstValue(cv, ct);
          bool dup = false;
          size_t h = Hash(ct, val);
          for (auto [at, end] = seen_by_hash.equal_range(h); at != end; ++at) {
            const Seen& sn = seen[at->second];
            if (Identical(sn.t, ct) && Equal(ct, sn.v, val)) dup = true;
          }
          if (dup) {
            std::string src = Source(e), text = cv.Text();
            Err(e->pos(), "duplicate case " + src + " (constant " + (src != text ? text + " " : "") + "of type " +
                              TypeString(ct) + ") in expression switch");
          } else {
            seen_by_hash.emplace(h, seen.size());
            seen.push_back({ct, val});
          }
        }
      } else if (IsUntyped(v.type)) {
        // A switch without a tag compares each case with true, of type
        // bool: an untyped case is converted to bool first.
        if (!IsBoolean(v.type)) {
          Err(v.pos, "cannot convert " + Describe(v) + " to bool");
          continue;
        }
        cl.conds.push_back(AssignTo(v, Basic(Kind::Bool), "switch case"));
      } else if (Identical(v.type, Basic(Kind::Bool))) {
        cl.conds.push_back(AssignTo(v, Basic(Kind::Bool), "switch case"));
      } else if (Operand t; IsInterface(v.type) && !IsTypeParam(v.type) &&
                            (t.mode = Operand::Constant, t.type = Basic(Kind::Bool), Assignable(t, v.type))) {
        // An interface holding true matches.
        t.cval = Const::MakeBool(true);
        t.pos = v.pos;
        Operand c = Compare(e->pos(), Token::EQL, v, t);
        if (c.mode == Operand::Bad) continue;
        cl.conds.push_back(c.node);
      } else {
        // A type defined over bool is not bool.
        Err(v.pos, "invalid case " + Source(e) + " in switch on true (mismatched types " + TypeString(v.type) +
                       " and bool)");
        continue;
      }
    }
    auto saved_body = clause_body;
    int saved_kind = clause_kind;
    clause_body = &cc->body;
    clause_kind = ci + 1 < s->body->list.size() ? 0 : 1;
    PushScope();
    cl.body = Block(cc->body, false);
    PopScope();
    clause_body = saved_body;
    clause_kind = saved_kind;
    clauses.push_back(std::move(cl));
  }
  --fs->breakable;
  PopScope();
  const void* self = label;
  return St(s->pos(), [init, tag_node, tag_slot, clauses, self](Frame& f) {
    if (init) init->Exec(f);
    if (tag_node) f.slots[tag_slot] = tag_node->Eval(f);
    int chosen = -1, def = -1;
    for (size_t i = 0; i < clauses.size() && chosen < 0; ++i) {
      if (clauses[i].is_default) def = static_cast<int>(i);
      for (ExprNode* c : clauses[i].conds)
        if (c->Eval(f).b()) {
          chosen = static_cast<int>(i);
          break;
        }
    }
    if (chosen < 0) chosen = def;
    if (chosen < 0) return Ctl::Next;
    for (size_t i = static_cast<size_t>(chosen); i < clauses.size(); ++i) {
      Ctl c = clauses[i].body->Exec(f);
      if (c == Ctl::Fallthrough) continue;
      if (c == Ctl::Break && (!f.label || f.label == self)) {
        f.label = nullptr;
        return Ctl::Next;
      }
      return c;
    }
    return Ctl::Next;
  });
}

StmtNode* Compiler::TypeSwitch(const ast::TypeSwitchStmt* s, const void* label) {
  PushScope();
  StmtNode* init = s->init ? Stmt(s->init) : nullptr;
  const ast::Ident* bind = nullptr;
  const ast::Expr* xe = nullptr;
  if (auto* as = s->assign->As<ast::AssignStmt>()) {
    bind = as->lhs[0]->As<ast::Ident>();
    xe = as->rhs[0];
  } else if (auto* es = s->assign->As<ast::ExprStmt>()) {
    xe = es->x;
  }
  auto* ta = xe ? xe->As<ast::TypeAssertExpr>() : nullptr;
  if (!ta) {
    Err(s->pos(), "invalid type switch");
    PopScope();
    return nullptr;
  }
  Operand x = Expr(ta->x);
  if (x.mode == Operand::Bad) {
    PopScope();
    return nullptr;
  }
  if (IsTypeParam(x.type)) {
    Err(x.pos, "cannot use type switch on type parameter value " + Describe(x));
    PopScope();
    return nullptr;
  }
  if (!IsInterface(x.type) || x.mode != Operand::Val) {
    Err(x.pos, Source(ta->x) + " (" + (x.mode == Operand::Constant ? "constant" : "variable") + " of type " + TypeString(x.type) + ") is not an interface");
    PopScope();
    return nullptr;
  }
  ExprNode* xn = ValueOf(x);
  int xslot;
  Temp(&xslot);
  struct Clause {
    std::vector<const Type*> types;  // nullptr entry: case nil
    StmtNode* body = nullptr;
    bool is_default = false;
    LocalVar* var = nullptr;
    bool unwrap = false;  // the variable has the single concrete case type
  };
  std::vector<Clause> clauses;
  std::vector<const Type*> seen_types;
  std::unordered_set<const Type*> seen_named;
  int32_t nil_case = 0;
  ++fs->breakable;
  for (auto* st : s->body->list) {
    auto* cc = st->As<ast::CaseClause>();
    if (!cc) continue;
    Clause cl;
    cl.is_default = cc->list.empty();
    for (auto* e : cc->list) {
      if (auto* id = e->As<ast::Ident>(); id && id->name == "nil" && scope->Find("nil") && scope->Find("nil")->k == Entity::Nil) {
        if (nil_case) Err(e->pos(), "duplicate case nil in type switch");
        else nil_case = e->pos();
        cl.types.push_back(nullptr);
        continue;
      }
      const Type* t = ResolveType(e);
      if (t == InvalidType()) continue;
      // A named type is identical to itself alone: those are looked up
      // by identity, the others compared one by one.
      bool dup = seen_named.count(t) > 0;
      if (!dup && t->kind != Kind::Named)
        for (const Type* prev : seen_types)
          if (Identical(prev, t)) dup = true;
      // In an instance, type arguments may repeat another case's type.
      if (dup && !in_instance) Err(e->pos(), "duplicate case " + TypeString(t) + " in type switch");
      else if (t->kind == Kind::Named) seen_named.insert(t);
      else seen_types.push_back(t);
      if (!IsInterface(t)) {
        std::string missing;
        bool wrong = false;
        if (!Implements(t, x.type, &missing, &wrong) && !in_instance && !t->constraint)
          Err(e->pos(), "impossible type switch case: " + Source(e) + "\n\t" + Source(ta->x) + " (variable of type " +
                            TypeString(x.type) + ") cannot have dynamic type " + TypeString(t) + " " +
                            MissingMethod(t, x.type, missing, wrong));
      }
      cl.types.push_back(t);
    }
    PushScope();
    if (bind && bind->name != "_") {
      const Type* vt = x.type;
      if (cl.types.size() == 1 && cl.types[0]) {
        vt = cl.types[0];
        cl.unwrap = !IsInterface(vt);
      }
      cl.var = NewLocal(bind->name, vt, bind->pos());
    }
    auto saved_body = clause_body;
    int saved_kind = clause_kind;
    clause_body = &cc->body;
    clause_kind = 2;
    cl.body = Block(cc->body, false);
    clause_body = saved_body;
    clause_kind = saved_kind;
    PopScope();
    clauses.push_back(std::move(cl));
  }
  --fs->breakable;
  PopScope();
  const void* self = label;
  return St(s->pos(), [init, xn, xslot, clauses, self](Frame& f) {
    if (init) init->Exec(f);
    Value v = xn->Eval(f);
    int chosen = -1, def = -1;
    for (size_t i = 0; i < clauses.size() && chosen < 0; ++i) {
      if (clauses[i].is_default) def = static_cast<int>(i);
      for (const Type* t : clauses[i].types) {
        bool match = !t ? v.type == nullptr
                        : (v.type && (IsInterface(t) ? Implements(v.type, t) : Identical(v.type, t)));
        if (match) {
          chosen = static_cast<int>(i);
          break;
        }
      }
    }
    if (chosen < 0) chosen = def;
    if (chosen < 0) return Ctl::Next;
    const Clause& cl = clauses[static_cast<size_t>(chosen)];
    if (cl.var) {
      Value bound = v;
      if (cl.unwrap) bound.type = nullptr;
      InitSlot(f, cl.var, std::move(bound));
    }
    (void)xslot;
    Ctl c = cl.body->Exec(f);
    if (c == Ctl::Break && (!f.label || f.label == self)) {
      f.label = nullptr;
      return Ctl::Next;
    }
    return c;
  });
}

StmtNode* Compiler::Return(const ast::ReturnStmt* s) {
  int32_t pos = s->pos();
  const auto& want = fs->sig->results;
  std::vector<LocalVar*> res = fs->results;
  if (s->results.empty()) {
    if (!want.empty() && !named_results_stack.back()) {
      Err(pos, "not enough return values\n\thave ()\n\twant " + TypeString(in.types.Tuple(want)));
      return nullptr;
    }
    return St(pos, [](Frame&) { return Ctl::Return; });
  }
  if (want.empty()) {
    Err(s->results[0]->pos(), "too many return values");
    return nullptr;
  }
  std::vector<ExprNode*> vals;
  if (s->results.size() == 1 && want.size() > 1) {
    Operand r = Expr(s->results[0]);
    if (r.mode == Operand::Bad) return nullptr;
    if (r.mode != Operand::Multi || r.type->results.size() != want.size()) {
      Err(r.pos, "not enough return values\n\thave (" + TypeString(r.type) + ")\n\twant " + TypeString(in.types.Tuple(want)));
      return nullptr;
    }
    int base = fs->code->nslots;
    fs->code->nslots += static_cast<int>(want.size());
    ExprNode* multi = r.node;
    for (size_t i = 0; i < want.size(); ++i) {
      int slot = base + static_cast<int>(i);
      Operand o;
      o.pos = r.pos;
      o.expr = r.expr;
      o.mode = Operand::Val;
      o.type = r.type->results[i];
      o.fresh = true;
      if (i == 0)
        o.node = Ex(pos, [multi, base, slot](Frame& f) {
          multi->EvalMulti(f, &f.slots[base]);
          return f.slots[slot];
        });
      else
        o.node = Ex(pos, [slot](Frame& f) { return f.slots[slot]; });
      vals.push_back(AssignTo(o, want[i], "return statement"));
    }
  } else {
    if (s->results.size() != want.size()) {
      Err(s->results[0]->pos(), std::string(s->results.size() < want.size() ? "not enough" : "too many") +
                                    " return values\n\twant " + TypeString(in.types.Tuple(want)));
      return nullptr;
    }
    for (size_t i = 0; i < want.size(); ++i) {
      NoteGenericUse(s->results[i], want[i], GenericUse::Assignment);
      Operand r = ElemExpr(s->results[i], want[i]);
      if (r.mode == Operand::Bad) return nullptr;
      NoteCopiedOut(s->results[i], true);
      vals.push_back(AssignTo(r, want[i], "return statement"));
    }
  }
  if (vals.size() == 1) {
    LocalVar* lv = res[0];
    ExprNode* v = vals[0];
    if (IsInteger(want[0]) || IsBoolean(want[0])) {
      auto* n = Own(pos, NewNode<ReturnInt>());
      BindSlot(n->ref, lv);
      n->e = v;
      return n;
    }
    if (IsFloat(want[0])) {
      auto* n = Own(pos, NewNode<ReturnFloat>());
      BindSlot(n->ref, lv);
      n->e = v;
      return n;
    }
    return St(pos, [lv, v](Frame& f) {
      Value x = v->Eval(f);
      if (lv->boxed) Arr(f.slots[lv->slot])->v[0] = std::move(x);
      else f.slots[lv->slot] = std::move(x);
      return Ctl::Return;
    });
  }
  bool words = vals.size() <= ReturnWords::kMax;
  for (const Type* t : want) words = words && (IsInteger(t) || IsBoolean(t) || IsFloat(t));
  if (words) {
    auto* n = Own(pos, NewNode<ReturnWords>());
    n->results.resize(vals.size());  // final before BindSlot keeps the addresses of its refs
    for (size_t i = 0; i < vals.size(); ++i) {
      ReturnWords::Result& r = n->results[i];
      BindSlot(r.ref, res[i]);
      r.e = vals[i];
      r.is_float = IsFloat(want[i]);
    }
    return n;
  }
  return St(pos, [res, vals](Frame& f) {
    Value small[4];
    std::vector<Value> big;
    Value* tmp = small;
    if (vals.size() > 4) {
      big.resize(vals.size());
      tmp = big.data();
    }
    for (size_t i = 0; i < vals.size(); ++i) tmp[i] = vals[i]->Eval(f);
    for (size_t i = 0; i < res.size(); ++i) {
      LocalVar* lv = res[i];
      if (lv->boxed) Arr(f.slots[lv->slot])->v[0] = std::move(tmp[i]);
      else f.slots[lv->slot] = std::move(tmp[i]);
    }
    return Ctl::Return;
  });
}

StmtNode* Compiler::Defer(const ast::DeferStmt* s) {
  int32_t pos = s->pos();
  fs->code->has_defer = true;
  const ast::CallExpr* call = s->call;
  // Built-in calls: the arguments are evaluated now, the built-in runs
  // when the function returns.
  if (auto* id = call->fun->As<ast::Ident>()) {
    Entity* e = scope->Find(id->name);
    if (e && e->k == Entity::Builtin) {
      int bid = e->builtin;
      std::vector<ExprNode*> args;
      std::vector<const Type*> types;
      if (bid == kPrint || bid == kPrintln || bid == kPanic) {
        for (auto* a : call->args) {
          Operand x = Expr(a);
          if (x.mode == Operand::Bad) return nullptr;
          if (bid == kPanic) {
            args.push_back(AssignTo(x, AnyType(), "argument to panic"));
            types.push_back(AnyType());
          } else {
            if (x.IsNil()) {
              Err(x.pos, "use of untyped nil in argument to built-in print");
              return nullptr;
            }
            args.push_back(ValueOf(x));
            types.push_back(x.type);
          }
        }
        if (bid == kPanic && args.size() != 1) {
          Err(call->rparen, "wrong number of arguments to panic");
          return nullptr;
        }
        return St(pos, [bid, args, types, pos](Frame& f) {
          std::vector<Value> vals;
          for (auto* a : args) vals.push_back(a->Eval(f));
          auto h = std::make_shared<HostFunction>();
          h->name = "deferred built-in";
          Runtime* rt = f.rt;
          h->fn = [bid, types, rt, pos](HostContext&, std::vector<Value>& av) -> Result<std::vector<Value>> {
            if (bid == kPanic) {
              GoPanic p;
              p.value = av[0];
              p.type = av[0].type;
              p.pos = pos;
              ThrowPanic(std::move(p));
            }
            std::string out;
            for (size_t i = 0; i < av.size(); ++i) {
              if (bid == kPrintln && i) out += ' ';
              PrintValue(out, types[i], av[i]);
            }
            if (bid == kPrintln) out += '\n';
            rt->err->write(out.data(), static_cast<std::streamsize>(out.size()));
            return std::vector<Value>{};
          };
          auto* fo = new FuncObj;
          Value fv = Value::Obj(Ref<Object>(fo));
          fo->host = h;
          f.defers->push_back({fv, std::move(vals), pos});
          return Ctl::Next;
        });
      }
      // Other built-ins (copy, delete, clear, ...): the argument values
      // are taken now and kept with the deferred call; when it runs they
      // are put in temporaries that the built-in reads.
      std::vector<ExprNode*> now;
      std::vector<int> arg_slots;
      std::vector<const ast::Expr*> overridden;
      bool bad = false;
      for (auto* a : call->args) {
        Operand x = ExprOrType(a);
        if (x.mode == Operand::Bad) {
          bad = true;
          continue;
        }
        if (x.mode != Operand::Val || x.IsNil()) continue;
        int slot;
        now.push_back(x.node);
        x.node = Temp(&slot);
        arg_slots.push_back(slot);
        expr_override[a] = x;
        overridden.push_back(a);
      }
      Operand b;
      if (!bad) b = Builtin(call, bid);
      for (auto* a : overridden) expr_override.erase(a);
      if (b.mode == Operand::Bad || !b.node) return nullptr;
      ExprNode* n = b.node;
      return St(pos, [n, now, arg_slots, pos](Frame& f) {
        std::vector<Value> vals;
        vals.reserve(now.size());
        for (auto* a : now) vals.push_back(a->Eval(f));
        auto h = std::make_shared<HostFunction>();
        h->name = "deferred built-in";
        Value* slots = f.slots;
        FuncObj* closure = f.closure;
        Runtime* rt = f.rt;
        h->fn = [n, arg_slots, slots, closure, rt](HostContext&, std::vector<Value>& av) -> Result<std::vector<Value>> {
          for (size_t i = 0; i < arg_slots.size() && i < av.size(); ++i) slots[arg_slots[i]] = av[i];
          Frame g;
          g.slots = slots;
          g.closure = closure;
          g.rt = rt;
          n->Eval(g);
          return std::vector<Value>{};
        };
        auto* fo = new FuncObj;
        Value fv = Value::Obj(Ref<Object>(fo));
        fo->host = h;
        f.defers->push_back({fv, std::move(vals), pos});
        return Ctl::Next;
      });
    }
  }
  Operand fn = Expr(call->fun);
  if (fn.mode == Operand::Bad) return nullptr;
  if (fn.mode != Operand::Val || UKind(fn.type) != Kind::Func) {
    Err(fn.pos, "expression in defer must be function call");
    return nullptr;
  }
  ExprNode* fnode = ValueOf(fn);
  const Type* sig = Under(fn.type);
  std::span<ExprNode*> args = Args(call, sig);
  if (args.size() != sig->params.size()) return nullptr;
  return St(pos, [fnode, args, pos](Frame& f) {
    DeferredCall d;
    d.fn = fnode->Eval(f);
    for (auto* a : args) d.args.push_back(a->Eval(f));
    d.pos = pos;
    f.defers->push_back(std::move(d));
    return Ctl::Next;
  });
}

// --- Functions -----------------------------------------------------------------

bool Compiler::Terminates(const ast::Stmt* s) {
  if (!s) return false;
  switch (s->kind) {
    case ast::NodeKind::ReturnStmt: return true;
    case ast::NodeKind::BranchStmt: return s->As<ast::BranchStmt>()->tok == Token::GOTO;
    case ast::NodeKind::ExprStmt: {
      auto* call = s->As<ast::ExprStmt>()->x->As<ast::CallExpr>();
      if (!call) return false;
      auto* id = call->fun->As<ast::Ident>();
      if (!id || id->name != "panic") return false;
      Entity* e = scope->Find("panic");
      return e && e->k == Entity::Builtin;
    }
    case ast::NodeKind::BlockStmt: {
      auto& l = s->As<ast::BlockStmt>()->list;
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
        bool ft = last && last->Is<ast::BranchStmt>() && last->As<ast::BranchStmt>()->tok == Token::FALLTHROUGH;
        if (!ft && !Terminates(last)) return false;
        for (auto* b : cc->body)
          if (HasBreak(b, false)) return false;
      }
      return has_default;
    }
    default: return false;
  }
}

bool Compiler::HasBreak(const ast::Stmt* s, bool top) {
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

void Compiler::MakeWordPrograms(FuncState* st) {
  if (st->loops.empty() && st->conds.empty() && st->lists.empty()) return;
  std::set<const StmtNode*> done;
  WordSlots shared;
  for (size_t i = st->loops.size(); i-- > 0;) {
    auto [loop, words] = st->loops[i];
    if (done.count(loop)) continue;
    WordAsm as(st->code, &shared);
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
    for (size_t i = 0; i < l.size();) {
      WordAsm as(st->code, &shared);
      size_t j = i;
      while (j < l.size()) {
        size_t n = as.size(), c = as.covered().size();
        if (!l[j]->EmitWords(as)) {
          as.Truncate(n, c);
          break;
        }
        ++j;
      }
      size_t count = j - i;
      bool worth = count >= 2 || (count == 1 && !loops.count(l[i]) && !as.covered().empty());
      WordProg* prog = worth ? as.Finish() : nullptr;
      if (!prog) {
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
    l = std::move(out);
  }
  // A condition of a few operations runs as fast through its nodes.
  constexpr size_t kMinOps = 4;
  for (auto [stmt, cond] : st->conds) {
    if (done.count(stmt)) continue;
    WordAsm as(st->code, &shared);
    int w = (*cond)->EmitWord(as);
    if (w < 0 || as.size() < kMinOps) continue;
    auto* n = Own((*cond)->pos, NewNode<WordExpr>());
    n->prog = as.Finish(w);
    *cond = n;
  }
}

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
  iota_value = -1;
  fs = st;
  PushScope();
  size_t pi = 0;
  std::vector<const Type*> ptypes = sig->params;
  if (recv && !recv->list.empty()) {
    const ast::Field* rf = recv->list[0];
    const Type* rt = recv_type_for_compile;
    std::string rn(rf->names.empty() ? "_" : rf->names[0]->name);
    LocalVar* lv = NewLocal(rn, rt, rf->pos(), rn != "_");
    code->param_slots.push_back(lv->slot);
    (void)method_recv_ptr;
  }
  if (ft->params) {
    for (const ast::Field* f : ft->params->list) {
      if (f->names.empty()) {
        LocalVar* lv = NewLocal("_", ptypes[pi++], f->pos(), false);
        code->param_slots.push_back(lv->slot);
      } else {
        for (auto* id : f->names) {
          LocalVar* lv = NewLocal(id->name, ptypes[pi++], id->pos());
          code->param_slots.push_back(lv->slot);
        }
      }
    }
  }
  code->nparams = static_cast<int>(code->param_slots.size());
  bool named = false;
  size_t ri = 0;
  if (ft->results) {
    for (const ast::Field* f : ft->results->list) {
      if (f->names.empty()) {
        LocalVar* lv = NewLocal("", sig->results[ri++], f->pos(), false);
        st->results.push_back(lv);
      } else {
        named = true;
        for (auto* id : f->names) {
          LocalVar* lv = NewLocal(id->name, sig->results[ri++], id->pos());
          st->results.push_back(lv);
        }
      }
    }
  }
  for (LocalVar* lv : st->results) code->result_slots.push_back(lv->slot);
  named_results_stack.push_back(named);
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
  code->boxed_slot.assign(static_cast<size_t>(code->nslots), false);
  code->slot_types.assign(static_cast<size_t>(code->nslots), nullptr);
  for (LocalVar* lv : st->all) {
    code->boxed_slot[static_cast<size_t>(lv->slot)] = lv->boxed;
    code->slot_types[static_cast<size_t>(lv->slot)] = lv->type;
  }
  FinishCode(code);
  fs = saved_fs;
  scope = saved_scope;
  deps = saved_deps;
  iota_value = saved_iota;
  last_fs = st;
  return code;
}

}  // namespace drovan::gointerp
