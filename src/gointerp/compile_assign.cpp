// Checking and lowering of assignments: =, :=, the operator
// assignments and ++/--.
#include "gointerp/compiler.h"
#include "golang/walk.h"

namespace drovan::gointerp {

using ast::Token;

// Returns the node that stores to e, with its operand in *out, or nullptr when e is bad or cannot
// be assigned to. A blank target succeeds with a null type. That null is how callers recognise
// `_`: Assign then skips the conversion to a target type, while OpAssign and IncDec report an
// error.
PlaceNode* Compiler::LhsPlace(const ast::Expr* e, Operand* out) {
  while (auto* p = e->As<ast::ParenExpr>()) e = p->x;  // (x) = v, (_) = v
  if (auto* id = e->As<ast::Ident>(); id && id->name == "_") {
    // Drops what is stored and has nothing to bind, so `_` can go through the same bind and store
    // loops as a real location. The value meant for it is still evaluated by those loops, which
    // keeps its side effects.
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

// Checks both sides, then picks a form by two questions: does one expression supply several
// targets, and must the locations on the left be fixed before the first store (bind)? Nodes made
// for local variables are tried before the general closures. A nullptr result means that the
// statement did not compile.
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
    // Examples: `a, b = 1, 2` and `a[i] = 1` leave bind false, `a[i], i = 1, 2` sets it because
    // storing i would move the first target, and `a[f()] = 1` sets it even for a single target.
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
      // The second result is untyped here so that it can be assigned to a variable of a named
      // boolean type. Define uses plain bool instead, since a new variable needs a real type.
      rts = {r.type, Basic(Kind::UntypedBool)};
    }
    if (!multi || rts.size() != nl) {
      AssignMismatch(a->rhs, nl, r.mode == Operand::Multi ? rts.size() : 1);
      return nullptr;
    }
    // EvalMulti writes its results side by side from &f.slots[base], so the slots are reserved as
    // one run. With nslots at 5 and three targets, base is 5, the results go to slots 5, 6 and 7,
    // and nslots becomes 8.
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
      // When no conversion is needed, AssignTo may hand back the reader node itself. The fused
      // form below compares the two pointers to learn that a result can be moved as it is.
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
        // A blank target keeps a null entry in locals and is not counted in k. For `_, ok = m[k]`
        // that leaves one Out, whose index is 1: the index is the position of the result, not the
        // position in outs.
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
        // Conversions and stores can alternate here because each conv node takes its input from
        // the temporary slots, which the stores to the targets do not touch.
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
      // The places were bound before this loop, so in `a[i], i = f()` the store to i cannot change
      // which element receives the first result.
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
      if (r.IsNil()) {
        Err(r.pos, "use of untyped nil in assignment to _ identifier");
        return nullptr;
      }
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
    // Without calls the left is bound first. In `a[i], b = f(), 1` the right runs first, so a
    // change that f makes to i is seen when a[i] is bound. In `a[g()], b = f(), 1` the left goes
    // first again, which keeps g before f.
    bool lhs_first = lhs_calls || !rhs_calls;
    return St(pos, [places, vals, agg, lhs_first](Frame& f) {
      BoundPlace small_b[4];
      Value small_t[4];
      std::vector<BoundPlace> big_b;
      std::vector<Value> big_t;
      BoundPlace* b = small_b;
      Value* t = small_t;
      // Up to four pairs use the arrays on the stack; a fifth moves both the places and the values
      // to vectors. b and t point at whichever pair is in use, so the loops below do not care.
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
      // Stores begin after the last value has been read. For `a[i], a[j] = a[j], a[i]` with 1 and
      // 2 in the elements, t holds 2 and 1 before the first store, so the swap does not read an
      // overwritten element.
      for (size_t i = 0; i < vals.size(); ++i) StoreValue(places[i], b[i], std::move(t[i]), agg[i]);
      return Ctl::Next;
    });
  }
  if (nl == 1) {
    // StoreLocalNode may return nullptr when it has no node for this case; the general store then
    // does the work. A blank target has no type, so it skips this attempt and passes int below
    // merely to have a type to give.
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
    // Each value is held in a temporary first, for the same reason as in the bound form: `x, y =
    // y, x` with 1 and 2 fills t with 2 and 1, then stores. The variables need no binding, as they
    // have no operands.
    for (size_t i = 0; i < vals.size(); ++i) t[i] = vals[i]->Eval(f);
    for (size_t i = 0; i < vals.size(); ++i) StoreValue(places[i], f, std::move(t[i]), agg[i]);
    return Ctl::Next;
  });
}

// Whether a name is new is decided by scope->names, the current block alone, so a variable of an
// outer block is shadowed and not assigned. One new name with one value takes a short path. The
// rest sorts the names into new, existing and blank, compiles the values, declares the new names
// and then builds the stores.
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
      // The value is already compiled when NewLocal declares the name, so the x on the right of `x
      // := x + 1` is the outer one. DefaultType has given an untyped constant its type: `x := 1`
      // makes an int.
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
  // Compilation goes on after this error, so mistakes on the right side are reported too. The
  // names are then treated as the existing variables or blanks that they are.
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
      // A single target given a call with several results gets the count error. With several pairs
      // the same mistake is left to ValueOf below, whose result is dropped.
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
    // At most one of lv and place is set: lv for a variable declared by this statement, place for
    // one that the block already has. Both stay null for `_`, and the store loop then skips the
    // entry.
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
  // existing[i] is 0 for a new name, 1 for a name already in this block and 2 for `_`. It is
  // settled for all names before any is declared, because NewLocal changes the map that it is read
  // from.
  for (size_t i = 0; i < nl; ++i) {
    if (ids[i]->name == "_") {
      existing[i] = 2;
      // The value for `_` is still compiled so that it runs. With a multi-valued right side there
      // is nothing to compile: the result stays unread in its slot and vals[i] stays null.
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
      // An existing variable keeps its type and the value is converted to it. With x declared as
      // float64, `x, y := 1, 2` stores a float in x and makes y an int.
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
    // A new local may be of any type here, but an existing one must be a non-aggregate local of
    // this function. One result that needs a conversion or another kind of store sends the whole
    // statement to the general form.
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
        // In `a, err := f()` with err declared earlier in the block, a is marked fresh and err is
        // not, so the node can tell setting up a new variable from assigning to an old one.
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
    // All values are taken before the first store, since the right side may read a variable that
    // the left assigns. With b existing and equal to 5, `a, b := b, 1` fills t with 5 and 1, so a
    // gets the old b.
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

// Checks `l op= r` as a binary operation whose left operand is a temporary slot or, for some local
// variables, the variable itself. In-place nodes are tried first; each may return nullptr, and the
// code then goes on to a more general form. The order in which calls and reads happen is fixed by
// lhs_calls and rfirst.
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
    // Every token not listed is taken as &^=, so the method must be called with operator
    // assignments only.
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
    // Division, remainder and shifts are kept out of this shortcut because they need the checks
    // further down, for a zero divisor and for the shift count.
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
    // Both cur and lo.node must switch to the direct read: ArithNode is given the first and Shift
    // the second. If the name does not resolve to this very local, scalar_lv is cleared so that
    // the in-place forms below are not used.
    if (cur_op.node && cur_op.node->AsLocal() == scalar_lv) lo.node = cur = cur_op.node;
    else scalar_lv = nullptr;
  }
  bool lhs_calls = HasCall(a->lhs[0]);
  int rslot = -1;
  ExprNode* rfirst = nullptr;
  if (rhs_calls && r.mode == Operand::Val) {
    // The operator node will read the right side from rslot, which the final closure fills by
    // running rfirst. A constant right side needs no such slot.
    rfirst = r.node;
    r.node = Temp(&rslot);
  }
  Operand res;
  // Shift expects a binary expression, so `x <<= 2` is presented to it as `x << 2`. The node lives
  // on this stack frame, so nothing may keep a pointer to it after the call.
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
        // `x <<= 3` gets a constant node and an unsigned n is read directly. A signed variable
        // count leaves count null, and the statement uses the node that Shift built.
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
    // Floats and complex numbers allow + - * / only, and strings only +. So `f %= 2` on a float,
    // `s -= t` on strings and any operator on a bool are refused.
    bool bad_op = (IsFloat(l.type) || IsComplex(l.type)) && op != Token::ADD && op != Token::SUB &&
                  op != Token::MUL && op != Token::QUO;
    if (bad_op || (!IsNumeric(l.type) && !(IsString(l.type) && op == Token::ADD))) {
      Err(l.pos, "invalid operation: operator " + std::string(golang::TokenString(op)) + " not defined on " + Describe(l));
      return nullptr;
    }
    // Taken before AssignTo, which receives r and may change it. The error is for integers: `n /=
    // 0` is refused, while `f /= 0` on a float passes.
    const bool zero_divisor = (op == Token::QUO || op == Token::REM) && r.IsZeroConstant();
    ExprNode* rn = AssignTo(r, l.type, "assignment");
    if (r.mode == Operand::Bad) return nullptr;
    if (zero_divisor && AllInteger(l.type) && !in_instance) {
      Err(a->rhs[0]->pos(), "invalid operation: division by zero");
      return nullptr;
    }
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
        // rn reads the old value from this slot. For `x /= 2` with an integer x of 7, the slot
        // gets 7, rn yields 3, and 3 is written back through the same address.
        f.slots[slot] = *addr;
        *addr = rn->Eval(f);
        return Ctl::Next;
      });
    return St(a->pos(), [p, slot, rn, rfirst, rslot](Frame& f) {
      // The right side runs before the variable is read. If f sets x to 10 and returns 1, `x +=
      // f()` puts 1 in rslot, then 10 in slot, and stores 11.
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
    // The load comes after the right side even when the place was bound first, so in `a[g()] +=
    // f()` a change that f makes to the element is counted. Loading and storing through the same b
    // means that g runs once.
    f.slots[slot] = p->LoadBound(b);
    p->StoreBound(b, rn->Eval(f));
    return Ctl::Next;
  });
}

// Tells whether evaluating e may run code that changes variables, which decides the evaluation
// order in Assign and OpAssign. Names are looked up in the current scope, so a local function
// named len counts as a call. A callee that is not a plain name counts too, even in a conversion
// such as `[]byte(s)`.
bool Compiler::HasCall(const ast::Expr* e) {
  bool found = false;
  ast::Inspect(const_cast<ast::Expr*>(e), [&](ast::Node* n) {
    if (!n || found) return false;
    // Making a function value does not run its body. A literal that is called on the spot still
    // counts, because its call node is met first and its callee is not a name.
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

// Both forms are lowered as an addition, of 1 for ++ and of -1 for --, so x-- on 5 computes 5 + -1
// = 4. Local integers try the in-place node first; other targets go through a temporary slot as in
// OpAssign.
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
  // The constant has to be in the form that the variable's values have: a float, a complex with a
  // zero imaginary part, or an integer.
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
    // Binding once and using b for both the load and the store evaluates the operands a single
    // time, so `a[f()]++` calls f once.
    BoundPlace b;
    p->Bind(f, b);
    f.slots[slot] = p->LoadBound(b);
    p->StoreBound(b, rn->Eval(f));
    return Ctl::Next;
  });
}

}  // namespace drovan::gointerp
