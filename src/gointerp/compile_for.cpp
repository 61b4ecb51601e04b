// Checking and lowering of for and range statements, and of if
// statements, which share the conditions loops call directly.
#include "gointerp/compiler.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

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
  int calls_before = calls_seen;
  Operand x = Expr(s->x);
  bool has_calls = calls_seen != calls_before;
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
  enum { RSlice,
         RArray,
         RString,
         RMap,
         RInt } mode;
  switch (u->kind) {
    case Kind::Slice:
      mode = RSlice;
      kt = Basic(Kind::Int);
      vt = u->elem;
      break;
    case Kind::Array:
      mode = RArray;
      kt = Basic(Kind::Int);
      vt = u->elem;
      break;
    case Kind::String:
      mode = RString;
      kt = Basic(Kind::Int);
      vt = Basic(Kind::Int32);
      break;
    case Kind::Map:
      mode = RMap;
      kt = u->key;
      vt = u->elem;
      break;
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
    while (e && e->Is<ast::ParenExpr>()) e = e->As<ast::ParenExpr>()->x;  // (_)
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
    // The place of one range variable, checked against the type it is given.
    auto assigned = [&](const ast::Expr* e, const Type* type, const Type*& agg) {
      Operand o;
      PlaceNode* place = LhsPlace(e, &o);
      if (place && o.type) {
        Operand t;
        t.mode = Operand::Val;
        t.type = type;
        t.pos = e->pos();
        if (!Assignable(t, o.type)) Err(t.pos, "cannot assign " + TypeString(type) + " to " + Source(e) + " (type " + TypeString(o.type) + ")");
        agg = o.type->aggregate ? o.type : nullptr;
      }
      return place;
    };
    if (s->key && !blank(s->key)) kp = assigned(s->key, kt, kagg);
    if (!blank(s->value)) vp = assigned(s->value, vt, vagg);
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
  // With no value variable, the length of an array operand without calls is
  // a constant and the operand is not evaluated at all: `for i := range *p`
  // does not dereference a nil p.
  bool skip_x = mode == RArray && !want_v && !has_calls && !IsTypeParam(x.type);
  return St(pos, [xn, mode, body, self, assign, want_v, et, xt, ptr_array, array_len, byte_elems, skip_x, pos](Frame& f) -> Ctl {
    Value xv = skip_x ? Value() : xn->Eval(f);
    // One iteration with key k and value v: true when the loop ends, *end
    // then being what the statement gives (Ctl::Next after a break).
    bool stop = false;
    auto step = [&](Value k, Value v, Ctl* end) -> bool {
      assign(f, std::move(k), std::move(v));
      Ctl c = body->Exec(f);
      if (LoopCtl(c, f, self, &stop)) {
        *end = c;
        return true;
      }
      *end = Ctl::Next;
      return stop;
    };
    Ctl end = Ctl::Next;
    switch (mode) {
      case RInt: {
        for (int64_t i = 0; i < xv.i; ++i) {
          if (step(Value::Int(i), Value(), &end)) return end;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
      case RSlice: {
        int64_t n = SliceLen(xv);
        for (int64_t i = 0; i < n; ++i) {
          Value v = !want_v ? Value() : byte_elems ? Slc(xv)->Get(i)
                                                   : CopyIfAggregate(et, Slc(xv)->Elem(i));
          if (step(Value::Int(i), std::move(v), &end)) return end;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
      case RArray: {
        if ((ptr_array || skip_x) && !want_v) {
          // Only the indices: the array is not read (a pointer to it may be nil).
          for (int64_t i = 0; i < array_len; ++i) {
            if (step(Value::Int(i), Value(), &end)) return end;
            CheckInterrupt(*f.rt, pos);
          }
          return Ctl::Next;
        }
        if (ptr_array) {
          if (!xv.obj) NilDeref(pos);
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
          if (step(Value::Int(i), std::move(v), &end)) return end;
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
          size_t at = i;
          i += static_cast<size_t>(w);
          if (step(Value::Int(static_cast<int64_t>(at)), Value::Int(r), &end)) return end;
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
          if (step(std::move(k), std::move(v), &end)) return end;
          CheckInterrupt(*f.rt, pos);
        }
        return Ctl::Next;
      }
    }
    return Ctl::Next;
  });
}

}  // namespace drovan::gointerp
