// Lowering of integer, boolean and float operations to the fused nodes of
// nodes.h: each operand is read where it lies (a local variable's slot,
// a constant, or another node's scalar result).
#include "gointerp/compiler.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

template <Opd K>
struct Shape {
  static constexpr Opd kind = K;
};

void SetWord(Compiler&, Word<Opd::Node>& w, ExprNode* n) { w.n = n; }
void SetWord(Compiler& c, Word<Opd::Local>& w, ExprNode* n) { c.BindSlot(w.ref, n->AsLocal()); }
void SetWord(Compiler&, Word<Opd::Const>& w, ExprNode* n) { w.v = *n->AsConst(); }

// Calls v(Shape<A>, Shape<B>) for the way a and b can be read: the left
// operand from a local or a node, the right one from a local, a
// constant (unless const_b is false) or a node.
template <class V>
ExprNode* ByShape(ExprNode* a, ExprNode* b, V&& v, bool const_b = true) {
  bool la = Compiler::PlainLocal(a) != nullptr;
  bool lb = Compiler::PlainLocal(b) != nullptr;
  bool cb = const_b && b->AsConst() != nullptr;
  if (la) {
    if (lb) return v(Shape<Opd::Local>{}, Shape<Opd::Local>{});
    if (cb) return v(Shape<Opd::Local>{}, Shape<Opd::Const>{});
    return v(Shape<Opd::Local>{}, Shape<Opd::Node>{});
  }
  if (lb) return v(Shape<Opd::Node>{}, Shape<Opd::Local>{});
  if (cb) return v(Shape<Opd::Node>{}, Shape<Opd::Const>{});
  return v(Shape<Opd::Node>{}, Shape<Opd::Node>{});
}

template <class T>
struct Tag {
  using type = T;
};

// Calls v(Tag<Op>) for an integer operator with a fused form.
template <class V>
auto ByIntOp(Token op, V&& v) -> decltype(v(Tag<IAdd>{})) {
  switch (op) {
    case Token::ADD: return v(Tag<IAdd>{});
    case Token::SUB: return v(Tag<ISub>{});
    case Token::MUL: return v(Tag<IMul>{});
    case Token::AND: return v(Tag<IAnd>{});
    case Token::OR: return v(Tag<IOr>{});
    case Token::XOR: return v(Tag<IXor>{});
    case Token::AND_NOT: return v(Tag<IAndNot>{});
    default: return nullptr;
  }
}

template <class V>
ExprNode* ByCompareOp(Token op, V&& v) {
  switch (op) {
    case Token::LSS: return v(Tag<CLss>{});
    case Token::LEQ: return v(Tag<CLeq>{});
    case Token::GTR: return v(Tag<CGtr>{});
    case Token::GEQ: return v(Tag<CGeq>{});
    case Token::EQL: return v(Tag<CEql>{});
    case Token::NEQ: return v(Tag<CNeq>{});
    default: return nullptr;
  }
}

}  // namespace

namespace {

// The fused node a op b on integers of kind k, for each way a and b can
// be read.
template <class Op>
ExprNode* IntBinaryNode(Compiler& c, int32_t pos, bool narrow, Kind k, ExprNode* a, ExprNode* b) {
  return ByShape(a, b, [&](auto sa, auto sb) -> ExprNode* {
    constexpr Opd A = decltype(sa)::kind, B = decltype(sb)::kind;
    auto fill = [&](auto* n) -> ExprNode* {
      n->k = k;
      SetWord(c, n->a, a);
      SetWord(c, n->b, b);
      return c.Own(pos, n);
    };
    if (narrow) return fill(c.NewNode<IntBinary<Op, true, A, B>>());
    return fill(c.NewNode<IntBinary<Op, false, A, B>>());
  });
}

// The fused statement lv = lv op b on a local integer variable of kind k.
template <class Op>
StmtNode* LocalUpdateNode(Compiler& c, int32_t pos, bool narrow, Kind k, LocalVar* lv, ExprNode* b) {
  bool lb = Compiler::PlainLocal(b) != nullptr, cb = b->AsConst() != nullptr;
  auto fill = [&](auto* n) -> StmtNode* {
    n->k = k;
    c.BindSlot(n->ref, lv);
    SetWord(c, n->b, b);
    return c.Own(pos, n);
  };
  if (narrow) {
    if (lb) return fill(c.NewNode<LocalIntUpdate<Op, true, Opd::Local>>());
    if (cb) return fill(c.NewNode<LocalIntUpdate<Op, true, Opd::Const>>());
    return fill(c.NewNode<LocalIntUpdate<Op, true, Opd::Node>>());
  }
  if (lb) return fill(c.NewNode<LocalIntUpdate<Op, false, Opd::Local>>());
  if (cb) return fill(c.NewNode<LocalIntUpdate<Op, false, Opd::Const>>());
  return fill(c.NewNode<LocalIntUpdate<Op, false, Opd::Node>>());
}

// Calls v(Tag<Op>) for a shift.
template <class V>
auto ByShiftOp(bool left, bool uns, V&& v) -> decltype(v(Tag<IShl>{})) {
  if (left) return v(Tag<IShl>{});
  if (uns) return v(Tag<IShrU>{});
  return v(Tag<IShrS>{});
}

}  // namespace

ExprNode* Compiler::IntArith(int32_t pos, Token op, Kind k, ExprNode* a, ExprNode* b) {
  bool narrow = NarrowKind(k);
  return ByIntOp(op, [&](auto op_tag) -> ExprNode* {
    return IntBinaryNode<typename decltype(op_tag)::type>(*this, pos, narrow, k, a, b);
  });
}

ExprNode* Compiler::IntUnaryNode(int32_t pos, bool compl_, Kind k, ExprNode* a) {
  auto fill = [&](auto* n) -> ExprNode* {
    n->a = a;
    n->k = k;
    return Own(pos, n);
  };
  bool narrow = NarrowKind(k);
  if (compl_) return narrow ? fill(NewNode<IntUnary<true, true>>()) : fill(NewNode<IntUnary<true, false>>());
  return narrow ? fill(NewNode<IntUnary<false, true>>()) : fill(NewNode<IntUnary<false, false>>());
}

ExprNode* Compiler::IntShift(int32_t pos, bool left, bool uns, Kind k, ExprNode* a, ExprNode* b) {
  // Only a left shift can leave the width.
  bool narrow = left && NarrowKind(k);
  return ByShiftOp(left, uns, [&](auto op_tag) -> ExprNode* {
    return IntBinaryNode<typename decltype(op_tag)::type>(*this, pos, narrow, k, a, b);
  });
}

ExprNode* Compiler::IntDivision(int32_t pos, bool quo, bool uns, Kind k, ExprNode* a, ExprNode* b) {
  // A constant divisor of -1 (signed) is read as a node, so that the
  // division tests it.
  const Value* c = b->AsConst();
  bool const_b = !c || (c->i != 0 && (uns || c->i != -1));
  return ByShape(
      a, b,
      [&](auto sa, auto sb) -> ExprNode* {
        constexpr Opd A = decltype(sa)::kind, B = decltype(sb)::kind;
        auto fill = [&](auto* n) -> ExprNode* {
          n->k = k;
          SetWord(*this, n->a, a);
          SetWord(*this, n->b, b);
          return Own(pos, n);
        };
        if (quo) {
          if (uns) return fill(NewNode<IntDivide<true, true, A, B>>());
          return fill(NewNode<IntDivide<true, false, A, B>>());
        }
        if (uns) return fill(NewNode<IntDivide<false, true, A, B>>());
        return fill(NewNode<IntDivide<false, false, A, B>>());
      },
      const_b);
}

namespace {

// The node converting an integer a to kind K, for each way a can be read.
template <Kind K>
ExprNode* IntConvertNode(Compiler& c, int32_t pos, ExprNode* a) {
  if (Compiler::PlainLocal(a)) {
    auto* n = c.NewNode<IntConvert<K, Opd::Local>>();
    SetWord(c, n->a, a);
    return c.Own(pos, n);
  }
  auto* n = c.NewNode<IntConvert<K, Opd::Node>>();
  n->a.n = a;
  return c.Own(pos, n);
}

}  // namespace

ExprNode* Compiler::IntConversion(int32_t pos, Kind from, Kind to, ExprNode* a) {
  // Words are kept wrapped to their kind's width: a kind that holds every
  // value of the other takes the word as it is.
  int fb = IntBits(from), tb = IntBits(to);
  bool fu = IsUnsigned(Basic(from)), tu = IsUnsigned(Basic(to));
  bool holds = tb == 64 || (fu == tu ? fb <= tb : fu && fb < tb);
  if (holds) return a;
  switch (to) {
    case Kind::Int8: return IntConvertNode<Kind::Int8>(*this, pos, a);
    case Kind::Int16: return IntConvertNode<Kind::Int16>(*this, pos, a);
    case Kind::Int32: return IntConvertNode<Kind::Int32>(*this, pos, a);
    case Kind::Uint8: return IntConvertNode<Kind::Uint8>(*this, pos, a);
    case Kind::Uint16: return IntConvertNode<Kind::Uint16>(*this, pos, a);
    case Kind::Uint32: return IntConvertNode<Kind::Uint32>(*this, pos, a);
    default: return a;
  }
}

ExprNode* Compiler::ScalarCompare(int32_t pos, Token op, const Type* t, ExprNode* a, ExprNode* b) {
  bool flt = IsFloat(t);
  bool uns = IsUnsigned(t);
  if (!flt && !IsInteger(t) && !IsBoolean(t)) return nullptr;
  return ByCompareOp(op, [&](auto op_tag) -> ExprNode* {
    using Op = typename decltype(op_tag)::type;
    return ByShape(a, b, [&](auto sa, auto sb) -> ExprNode* {
      constexpr Opd A = decltype(sa)::kind, B = decltype(sb)::kind;
      auto fill = [&](auto* n) -> ExprNode* {
        SetWord(*this, n->a, a);
        SetWord(*this, n->b, b);
        return Own(pos, n);
      };
      if (flt) return fill(NewNode<FloatCompare<Op, A, B>>());
      if (uns) return fill(NewNode<IntCompare<Op, uint64_t, A, B>>());
      return fill(NewNode<IntCompare<Op, int64_t, A, B>>());
    });
  });
}

StmtNode* Compiler::LocalIntUpdateNode(int32_t pos, Token op, Kind k, LocalVar* lv, ExprNode* b) {
  bool narrow = NarrowKind(k);
  return ByIntOp(op, [&](auto op_tag) -> StmtNode* {
    return LocalUpdateNode<typename decltype(op_tag)::type>(*this, pos, narrow, k, lv, b);
  });
}

StmtNode* Compiler::LocalShiftUpdateNode(int32_t pos, bool left, bool uns, Kind k, LocalVar* lv, ExprNode* b) {
  bool narrow = left && NarrowKind(k);
  return ByShiftOp(left, uns, [&](auto op_tag) -> StmtNode* {
    return LocalUpdateNode<typename decltype(op_tag)::type>(*this, pos, narrow, k, lv, b);
  });
}

void InitCell(Frame& f, int slot, Value v) {
  auto* cell = new ArrObj(1);
  cell->v[0] = std::move(v);
  f.slots[slot] = Value::Obj(Ref<Object>(cell));
}

StmtNode* Compiler::InitLocalScalar(int32_t pos, LocalVar* lv, ExprNode* e) {
  const Type* t = lv->type;
  if (!t || t == InvalidType()) return nullptr;
  if (IsInteger(t) || IsBoolean(t)) {
    auto* n = NewNode<InitLocalInt>();
    BindSlot(n->ref, lv);
    n->e = e;
    return Own(pos, n);
  }
  if (IsFloat(t)) {
    auto* n = NewNode<InitLocalFloat>();
    BindSlot(n->ref, lv);
    n->e = e;
    return Own(pos, n);
  }
  return nullptr;
}

LocalVar* Compiler::OwnLocal(const ast::Expr* e) {
  while (auto* p = e->As<ast::ParenExpr>()) e = p->x;
  auto* id = e->As<ast::Ident>();
  if (!id || id->name == "_" || !scope) return nullptr;
  Entity* en = scope->Find(id->name);
  if (!en || en->k != Entity::Var || !en->local || en->fs != fs || en->type == InvalidType()) return nullptr;
  return en->local;
}

StmtNode* Compiler::StoreLocalNode(int32_t pos, LocalVar* lv, ExprNode* e) {
  const Type* t = lv->type;
  if (!t || t == InvalidType()) return nullptr;
  if (IsInteger(t) || IsBoolean(t)) {
    auto* n = NewNode<StoreLocalInt>();
    BindSlot(n->ref, lv);
    n->e = e;
    return Own(pos, n);
  }
  if (IsFloat(t)) {
    auto* n = NewNode<StoreLocalFloat>();
    BindSlot(n->ref, lv);
    n->e = e;
    return Own(pos, n);
  }
  return nullptr;
}

}  // namespace drovan::gointerp
