// Checking and lowering of operators, selectors, indexing and conversions.
#include <cmath>

#include "gointerp/compiler.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

[[noreturn]] void NilDeref(int32_t pos) { RuntimePanic("invalid memory address or nil pointer dereference", pos); }
// The pointer `p` gives, checked: a nil one panics at `pos`.
Value NonNilPointer(ExprNode* p, Frame& f, int32_t pos) {
  Value v = p->Eval(f);
  if (!v.obj) NilDeref(pos);
  return v;
}

inline Value& Deref(const Value& p, int32_t pos) {
  if (!p.obj) NilDeref(pos);
  return Arr(p)->v[static_cast<size_t>(p.i)];
}

std::string OpString(Token t) { return std::string(golang::TokenString(t)); }

// 1 with the sign of an infinite f, else 0 with the sign of f.
double InfToOne(double f) { return std::copysign(std::isinf(f) ? 1.0 : 0.0, f); }

}  // namespace

// Complex division as Go's runtime does it: Smith's algorithm, then the
// infinities and zeros C99 gives where that yields NaN in both parts.
ComplexParts ComplexDiv(ComplexParts n, ComplexParts m) {
  double e, f;
  if (std::fabs(m.re) >= std::fabs(m.im)) {
    double ratio = m.im / m.re;
    double denom = m.re + ratio * m.im;
    e = (n.re + n.im * ratio) / denom;
    f = (n.im - n.re * ratio) / denom;
  } else {
    double ratio = m.re / m.im;
    double denom = m.im + ratio * m.re;
    e = (n.re * ratio + n.im) / denom;
    f = (n.im * ratio - n.re) / denom;
  }
  if (std::isnan(e) && std::isnan(f)) {
    double a = n.re, b = n.im, c = m.re, d = m.im;
    auto finite = [](double v) { return std::isfinite(v); };
    if (c == 0 && d == 0 && (!std::isnan(a) || !std::isnan(b))) {
      e = std::copysign(HUGE_VAL, c) * a;
      f = std::copysign(HUGE_VAL, c) * b;
    } else if ((std::isinf(a) || std::isinf(b)) && finite(c) && finite(d)) {
      a = InfToOne(a);
      b = InfToOne(b);
      e = HUGE_VAL * (a * c + b * d);
      f = HUGE_VAL * (b * c - a * d);
    } else if ((std::isinf(c) || std::isinf(d)) && finite(a) && finite(b)) {
      c = InfToOne(c);
      d = InfToOne(d);
      e = 0 * (a * c + b * d);
      f = 0 * (b * c - a * d);
    }
  }
  return {e, f};
}

// --- Arithmetic -------------------------------------------------------------

Operand Compiler::ArithNode(int32_t pos, Token op, const Type* t, ExprNode* a, ExprNode* b) {
  Operand x;
  x.pos = pos;
  x.mode = Operand::Val;
  x.type = t;
  x.fresh = true;
  Kind k = UKind(t);
  if (k == Kind::String) {
    x.node = Ex(pos, [a, b](Frame& f) {
      Value l = a->Eval(f);
      Value r = b->Eval(f);
      if (!r.obj) return l;
      if (!l.obj) return r;
      return JoinStrings(Str(l), Str(r));
    });
    return x;
  }
  if (k == Kind::Complex64 || k == Kind::Complex128) {
    bool c64 = k == Kind::Complex64;
    // A complex64 sum or difference is taken in float32; a product or
    // quotient is computed in float64 and rounded once, as Go does.
    auto fin = [c64](double d) { return c64 ? static_cast<double>(static_cast<float>(d)) : d; };
    switch (op) {
      case Token::ADD:
        x.node = Ex(pos, [a, b, fin](Frame& f) {
          ComplexParts l = Cplx(a->Eval(f)), m = Cplx(b->Eval(f));
          return MakeComplex(fin(l.re + m.re), fin(l.im + m.im));
        });
        break;
      case Token::SUB:
        x.node = Ex(pos, [a, b, fin](Frame& f) {
          ComplexParts l = Cplx(a->Eval(f)), m = Cplx(b->Eval(f));
          return MakeComplex(fin(l.re - m.re), fin(l.im - m.im));
        });
        break;
      case Token::MUL:
        x.node = Ex(pos, [a, b, fin](Frame& f) {
          ComplexParts l = Cplx(a->Eval(f)), m = Cplx(b->Eval(f));
          return MakeComplex(fin(l.re * m.re - l.im * m.im), fin(l.re * m.im + l.im * m.re));
        });
        break;
      case Token::QUO:
        x.node = Ex(pos, [a, b, fin](Frame& f) {
          ComplexParts q = ComplexDiv(Cplx(a->Eval(f)), Cplx(b->Eval(f)));
          return MakeComplex(fin(q.re), fin(q.im));
        });
        break;
      default: Err(pos, "invalid operation: operator " + OpString(op) + " not defined on complex"); x.mode = Operand::Bad;
    }
    return x;
  }
  if (k == Kind::Float32 || k == Kind::Float64) {
    bool f32 = k == Kind::Float32;
    auto fin = [f32](double d) { return f32 ? static_cast<double>(static_cast<float>(d)) : d; };
    switch (op) {
      case Token::ADD: x.node = ExF(pos, [a, b, fin](Frame& f) { return fin(a->EvalFloat(f) + b->EvalFloat(f)); }); break;
      case Token::SUB: x.node = ExF(pos, [a, b, fin](Frame& f) { return fin(a->EvalFloat(f) - b->EvalFloat(f)); }); break;
      case Token::MUL: x.node = ExF(pos, [a, b, fin](Frame& f) { return fin(a->EvalFloat(f) * b->EvalFloat(f)); }); break;
      case Token::QUO: x.node = ExF(pos, [a, b, fin](Frame& f) { return fin(a->EvalFloat(f) / b->EvalFloat(f)); }); break;
      default: Err(pos, "invalid operation: operator " + OpString(op) + " not defined on float"); x.mode = Operand::Bad;
    }
    return x;
  }
  bool uns = IsUnsigned(t);
  if (ExprNode* n = IntArith(pos, op, k, a, b)) {
    x.node = n;
    return x;
  }
  switch (op) {
    case Token::QUO:
    case Token::REM: x.node = IntDivision(pos, op == Token::QUO, uns, k, a, b); break;
    default: Err(pos, "invalid operation: operator " + OpString(op) + " not defined on integer"); x.mode = Operand::Bad;
  }
  return x;
}

Operand Compiler::ConstBinary(int32_t pos, Token op, const Operand& x, const Operand& y, const ast::Expr* whole) {
  // A typed result that does not fit its type, said as Go says it.
  auto OverflowErr = [&](const Operand& res, const Type* t, int32_t at) {
    if (!whole) {
      Err(at, "constant " + res.cval.Text() + " overflows " + TypeString(t));
      return;
    }
    Operand shown = res;
    shown.expr = whole;
    Err(whole->pos(), Describe(shown) + " overflows " + TypeString(t));
  };
  Operand r;
  r.pos = pos;
  r.mode = Operand::Constant;
  // Result type: the typed operand's, else the "larger" untyped kind.
  const Type* t = x.type;
  if (IsUntyped(x.type) && !IsUntyped(y.type)) t = y.type;
  if (IsUntyped(x.type) && IsUntyped(y.type) && y.type->kind > x.type->kind) t = y.type;
  r.type = t;
  // An untyped operand of a typed float operation is first converted (and
  // so rounded) to that type.
  const Const& a = IsUntyped(t) ? x.cval : RoundToType(x.cval, t);
  const Const& b = IsUntyped(t) ? y.cval : RoundToType(y.cval, t);
  bool cmp = op == Token::EQL || op == Token::NEQ || op == Token::LSS || op == Token::LEQ || op == Token::GTR ||
             op == Token::GEQ;
  if (a.k == Const::String && b.k == Const::String) {
    if (op == Token::ADD) {
      r.cval = Const::MakeString(std::string(a.Str()).append(b.Str()));
      return r;
    }
    if (cmp) {
      int c = a.Str().compare(b.Str());
      bool v = op == Token::EQL ? c == 0 : op == Token::NEQ ? c != 0 : op == Token::LSS ? c < 0 : op == Token::LEQ ? c <= 0 : op == Token::GTR ? c > 0 : c >= 0;
      r.cval = Const::MakeBool(v);
      r.type = Basic(Kind::UntypedBool);
      return r;
    }
  }
  if (a.k == Const::Bool && b.k == Const::Bool) {
    bool v;
    switch (op) {
      case Token::LAND: v = a.b && b.b; break;
      case Token::LOR: v = a.b || b.b; break;
      case Token::EQL: v = a.b == b.b; r.type = Basic(Kind::UntypedBool); break;
      case Token::NEQ: v = a.b != b.b; r.type = Basic(Kind::UntypedBool); break;
      default: Err(pos, "invalid operation: operator " + OpString(op) + " not defined on bool"); r.mode = Operand::Bad; return r;
    }
    r.cval = Const::MakeBool(v);
    return r;
  }
  if (!a.IsNumber() || !b.IsNumber()) {
    Err(pos, "invalid operation: mismatched constant types");
    r.mode = Operand::Bad;
    return r;
  }
  if (a.k == Const::Complex || b.k == Const::Complex || IsComplex(t)) {
    if (IsUntyped(t)) r.type = t = Basic(Kind::UntypedComplex);
    Const p = a.AsComplex(), q = b.AsComplex();
    if (cmp) {
      if (op != Token::EQL && op != Token::NEQ) {
        Err(pos, "invalid operation: operator " + OpString(op) + " not defined on " + TypeString(t));
        r.mode = Operand::Bad;
        return r;
      }
      bool eq = p.Re() == q.Re() && p.Imag() == q.Imag();
      r.cval = Const::MakeBool(eq == (op == Token::EQL));
      r.type = Basic(Kind::UntypedBool);
      return r;
    }
    switch (op) {
      case Token::ADD: r.cval = Const::MakeComplex(p.Re() + q.Re(), p.Imag() + q.Imag(), p.re_int && q.re_int, p.im_int && q.im_int); break;
      case Token::SUB: r.cval = Const::MakeComplex(p.Re() - q.Re(), p.Imag() - q.Imag(), p.re_int && q.re_int, p.im_int && q.im_int); break;
      case Token::MUL: {
        bool ints = p.re_int && p.im_int && q.re_int && q.im_int;
        r.cval = Const::MakeComplex(p.Re() * q.Re() - p.Imag() * q.Imag(), p.Re() * q.Imag() + p.Imag() * q.Re(), ints, ints);
        break;
      }
      case Token::QUO: {
        Real d = q.Re() * q.Re() + q.Imag() * q.Imag();
        if (d.Sign() == 0) {
          Err(y.expr ? y.expr->pos() : y.pos, "invalid operation: division by zero");
          r.mode = Operand::Bad;
          return r;
        }
        r.cval = Const::MakeComplex((p.Re() * q.Re() + p.Imag() * q.Imag()) / d, (p.Imag() * q.Re() - p.Re() * q.Imag()) / d);
        break;
      }
      default:
        Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(x));
        r.mode = Operand::Bad;
        return r;
    }
    if (r.cval.IsInf()) {
      Err(pos, "constant result is not representable");
      r.mode = Operand::Bad;
      return r;
    }
    if (!IsUntyped(t)) {
      // A typed complex constant holds its type's precision.
      if (!Representable(r.cval, t)) {
        OverflowErr(r, t, pos);
        r.mode = Operand::Bad;
        return r;
      }
      r.cval = RoundToType(r.cval, t);
    }
    return r;
  }
  bool integer = a.k == Const::Int && b.k == Const::Int && !IsFloat(t);
  if (cmp) {
    int c = a.IsSmallInt() && b.IsSmallInt() ? (a.SmallInt() > b.SmallInt()) - (a.SmallInt() < b.SmallInt())
            : integer                        ? ::cmp(a.IntValue(), b.IntValue())
                                             : Cmp(a.Rat(), b.Rat());
    bool v = op == Token::EQL ? c == 0 : op == Token::NEQ ? c != 0 : op == Token::LSS ? c < 0 : op == Token::LEQ ? c <= 0 : op == Token::GTR ? c > 0 : c >= 0;
    r.cval = Const::MakeBool(v);
    r.type = Basic(Kind::UntypedBool);
    return r;
  }
  if (integer && a.IsSmallInt() && b.IsSmallInt() && (op != Token::QUO || !IsUntyped(t) || t->kind == Kind::UntypedInt ||
                                                      t->kind == Kind::UntypedRune)) {
    // Both operands within int64: the word result when it stays there (a
    // division by zero or a result past int64 takes the exact path below).
    int64_t l = a.SmallInt(), m = b.SmallInt(), v = 0;
    bool done = true;
    switch (op) {
      case Token::ADD: done = !__builtin_add_overflow(l, m, &v); break;
      case Token::SUB: done = !__builtin_sub_overflow(l, m, &v); break;
      case Token::MUL: done = !__builtin_mul_overflow(l, m, &v); break;
      case Token::QUO: done = m != 0 && !(l == INT64_MIN && m == -1); if (done) v = l / m; break;
      case Token::REM: done = m != 0; if (done) v = m == -1 ? 0 : l % m; break;
      case Token::AND: v = l & m; break;
      case Token::OR: v = l | m; break;
      case Token::XOR: v = l ^ m; break;
      case Token::AND_NOT: v = l & ~m; break;
      default: done = false; break;
    }
    if (done) {
      r.cval = Const::MakeInt(v);
      if (!IsUntyped(t) && !Representable(r.cval, t)) {
        OverflowErr(r, t, pos);
        r.mode = Operand::Bad;
      }
      return r;
    }
  }
  if (integer || (IsInteger(t) && a.IsIntegral() && b.IsIntegral())) {
    mpz_class l = a.IntValue(), m = b.IntValue(), v;
    const char* what = nullptr;  // the operation, for overflow messages
    switch (op) {
      case Token::ADD: v = l + m; what = "addition"; break;
      case Token::SUB: v = l - m; what = "subtraction"; break;
      case Token::MUL: v = l * m; what = "multiplication"; break;
      case Token::QUO:
        if (sgn(m) == 0) {
          Err(y.expr ? y.expr->pos() : y.pos, "invalid operation: division by zero");
          r.mode = Operand::Bad;
          return r;
        }
        if (IsUntyped(t) && t->kind != Kind::UntypedInt && t->kind != Kind::UntypedRune) {
          r.cval = Const::MakeFloat(Real(mpq_class(l, m)));
          return r;
        }
        mpz_tdiv_q(v.get_mpz_t(), l.get_mpz_t(), m.get_mpz_t());
        break;
      case Token::REM:
        if (sgn(m) == 0) {
          Err(y.expr ? y.expr->pos() : y.pos, "invalid operation: division by zero");
          r.mode = Operand::Bad;
          return r;
        }
        mpz_tdiv_r(v.get_mpz_t(), l.get_mpz_t(), m.get_mpz_t());
        break;
      case Token::AND: v = l & m; break;
      case Token::OR: v = l | m; break;
      case Token::XOR: v = l ^ m; what = "bitwise XOR"; break;
      case Token::AND_NOT: v = l & ~m; break;
      default: Err(pos, "invalid operation: operator " + OpString(op) + " not defined on integer constant"); r.mode = Operand::Bad; return r;
    }
    if (sgn(v) != 0 && mpz_sizeinbase(v.get_mpz_t(), 2) > static_cast<size_t>(kMaxConstBits)) {
      Err(pos, what ? std::string("constant ") + what + " overflow" : "constant overflow");
      r.mode = Operand::Bad;
      return r;
    }
    r.cval = Const::MakeInt(v);
    if (!IsUntyped(t) && !Representable(r.cval, t)) {
      OverflowErr(r, t, pos);
      r.mode = Operand::Bad;
    }
    return r;
  }
  Real l = a.Rat(), m = b.Rat(), v;
  switch (op) {
    case Token::ADD: v = l + m; break;
    case Token::SUB: v = l - m; break;
    case Token::MUL: v = l * m; break;
    case Token::QUO:
      if (m.Sign() == 0) {
        Err(y.expr ? y.expr->pos() : y.pos, "invalid operation: division by zero");
        r.mode = Operand::Bad;
        return r;
      }
      v = l / m;
      break;
    default: Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(x)); r.mode = Operand::Bad; return r;
  }
  r.cval = Const::MakeFloat(v);
  if (r.cval.IsInf()) {
    Err(pos, "constant result is not representable");
    r.mode = Operand::Bad;
    return r;
  }
  if (IsUntyped(t) && t->kind != Kind::UntypedFloat) r.type = Basic(Kind::UntypedFloat);
  if (!IsUntyped(t) && IsFloat(t)) {
    // A typed float constant holds its type's precision.
    if (!Representable(r.cval, t)) {
      OverflowErr(r, t, pos);
      r.mode = Operand::Bad;
      return r;
    }
    r.cval = RoundToType(r.cval, t);
  }
  return r;
}

Operand Compiler::Compare(int32_t pos, Token op, Operand x, Operand y) {
  Operand r;
  r.pos = pos;
  r.mode = Operand::Val;
  r.type = Basic(Kind::UntypedBool);
  r.fresh = true;
  // Bring both to one type.
  const Type* t = nullptr;
  auto tparam = [](const Operand& o) { return o.type && o.type->kind == Kind::Named && o.type->constraint; };
  if (tparam(x) || tparam(y)) {
    const Operand& p = tparam(x) ? x : y;
    std::string text = "invalid operation: " + Source(x.expr) + " " + OpString(op) + " " + Source(y.expr);
    auto nilable = [](const Type* u) {
      Kind k = u->kind;
      return k == Kind::Pointer || k == Kind::Slice || k == Kind::Map || k == Kind::Func || k == Kind::Interface;
    };
    if ((x.IsNil() || y.IsNil()) && !EveryTerm(p.type, nilable)) {
 Err(x.IsNil() ? x.pos : y.pos, text + " (mismatched types " + TypeString(x.IsNil() ? Basic(Kind::UntypedNil) : x.type) + " and " +
                   TypeString(y.IsNil() ? Basic(Kind::UntypedNil) : y.type) + ")");
      r.mode = Operand::Bad;
      return r;
    }
    bool eq = op == Token::EQL || op == Token::NEQ;
    if (eq && !x.IsNil() && !y.IsNil() && !TypeParamComparable(p.type)) {
      Err(p.pos, text + " (incomparable types in type set)");
      r.mode = Operand::Bad;
      return r;
    }
    if (!eq && IsInterface(p.type)) {
      Err(p.pos, text + " (type parameter " + TypeString(p.type) + " is not comparable with " + OpString(op) + ")");
      r.mode = Operand::Bad;
      return r;
    }
  }
  if (x.IsNil() && y.IsNil()) {
    Err(pos, "invalid operation: nil " + OpString(op) + " nil (operator " + OpString(op) + " not defined on nil)");
    r.mode = Operand::Bad;
    return r;
  }
  if (x.IsNil() || y.IsNil()) {
    Operand& other = x.IsNil() ? y : x;
    Kind k = UKind(other.type);
    if (k != Kind::Pointer && k != Kind::Slice && k != Kind::Map && k != Kind::Func && k != Kind::Interface) {
      Err(pos, "invalid operation: mismatched types " + TypeString(x.type) + " and " + TypeString(y.type));
      r.mode = Operand::Bad;
      return r;
    }
    ExprNode* n = ValueOf(other);
    bool iface = k == Kind::Interface;
    bool eq = op == Token::EQL;
    if (op != Token::EQL && op != Token::NEQ) {
      Err(pos, "invalid operation: operator " + OpString(op) + " not defined on nil");
      r.mode = Operand::Bad;
      return r;
    }
    r.node = ExB(pos, [n, iface, eq](Frame& f) {
      Value v = n->Eval(f);
      bool isnil = iface ? v.type == nullptr : !v.obj;
      return isnil == eq;
    });
    return r;
  }
  ExprNode *a, *b;
  if (Identical(x.type, y.type) || (IsUntyped(x.type) && IsUntyped(y.type))) {
    if (IsUntyped(x.type)) {
      Materialize(x);
      Materialize(y, x.type);
    }
    t = x.type;
    a = ValueOf(x);
    b = ValueOf(y);
  } else if (IsUntyped(x.type) || (IsInterface(y.type) && !IsInterface(x.type))) {
    t = y.type;
    if (KindMismatch(x, t)) {
      Err(y.pos, "invalid operation: " + Source(x.expr) + " " + OpString(op) + " " + Source(y.expr) +
                     " (mismatched types " + TypeString(x.type) + " and " + TypeString(t) + ")");
      r.mode = Operand::Bad;
      return r;
    }
    if (!UntypedFitsTypeParam(x, t)) {
      r.mode = Operand::Bad;
      return r;
    }
    if (!UntypedFits(x, t)) {
      r.mode = Operand::Bad;
      return r;
    }
    a = AssignTo(x, t, "comparison");
    b = ValueOf(y);
  } else if (IsUntyped(y.type) || (IsInterface(x.type) && !IsInterface(y.type))) {
    t = x.type;
    if (KindMismatch(y, t)) {
      Err(y.pos, "invalid operation: " + Source(x.expr) + " " + OpString(op) + " " + Source(y.expr) +
                     " (mismatched types " + TypeString(t) + " and " + TypeString(y.type) + ")");
      r.mode = Operand::Bad;
      return r;
    }
    if (!UntypedFitsTypeParam(y, t)) {
      r.mode = Operand::Bad;
      return r;
    }
    if (!UntypedFits(y, t)) {
      r.mode = Operand::Bad;
      return r;
    }
    a = ValueOf(x);
    b = AssignTo(y, t, "comparison");
  } else if (Assignable(x, y.type)) {
    // Assignable without being identical: a named type and an unnamed
    // literal of its underlying type, two interfaces.
    t = y.type;
    a = AssignTo(x, t, "comparison");
    b = ValueOf(y);
  } else if (Assignable(y, x.type)) {
    t = x.type;
    a = ValueOf(x);
    b = AssignTo(y, t, "comparison");
  } else {
    // Reported at the second operand, as Go does.
    Err(y.pos, "invalid operation: " + Source(x.expr) + " " + OpString(op) + " " + Source(y.expr) +
                   " (mismatched types " + TypeString(x.type) + " and " + TypeString(y.type) + ")");
    r.mode = Operand::Bad;
    return r;
  }
  if (x.mode == Operand::Bad || y.mode == Operand::Bad) {
    r.mode = Operand::Bad;
    return r;
  }
  bool ordered = op != Token::EQL && op != Token::NEQ;
  Kind k = UKind(t);
  if (ordered) {
    if (!((IsNumeric(t) && !IsComplex(t)) || IsString(t))) {
      Err(x.pos, "invalid operation: " + Source(x.expr) + " " + OpString(op) + " " + Source(y.expr) + " (operator " +
                   OpString(op) + " not defined on " + TypeString(t) + ")");
      r.mode = Operand::Bad;
      return r;
    }
    auto pick = [op](int c) {
      switch (op) {
        case Token::LSS: return c < 0;
        case Token::LEQ: return c <= 0;
        case Token::GTR: return c > 0;
        default: return c >= 0;
      }
    };
    if (k == Kind::String)
      r.node = ExB(pos, [a, b, pick](Frame& f) { return pick(Str(a->Eval(f)).compare(Str(b->Eval(f)))); });
    else if (!(r.node = ScalarCompare(pos, op, t, a, b)))
      r.node = ExB(pos, [a, b, pick](Frame& f) {
        int64_t l = a->EvalInt(f), m = b->EvalInt(f);
        return pick(l < m ? -1 : l > m ? 1 : 0);
      });
    return r;
  }
  if (!Comparable(t)) {
    Err(pos, "invalid operation: " + Source(x.expr) + " " + OpString(op) + " " + Source(y.expr) + " (" +
                 TypeString(t) + " cannot be compared)");
    r.mode = Operand::Bad;
    return r;
  }
  bool eq = op == Token::EQL;
  if ((IsInteger(t) || IsBoolean(t) || IsFloat(t)) && (r.node = ScalarCompare(pos, op, t, a, b))) {
  } else if (k == Kind::String) {
    r.node = ExB(pos, [a, b, eq](Frame& f) { return (Str(a->Eval(f)) == Str(b->Eval(f))) == eq; });
  } else {
    r.node = Ex(pos, [a, b, eq, t, pos](Frame& f) {
      Value l = a->Eval(f);
      Value m = b->Eval(f);
      const Type* bad = nullptr;
      bool res = Equal(t, l, m, &bad);
      if (bad) RuntimePanic("comparing uncomparable type " + TypeString(bad), pos);
      return Value::Bool(res == eq);
    });
  }
  return r;
}

std::string Compiler::ShiftOfType(const ast::BinaryExpr* be, const Type* t) {
  return "invalid operation: " + Source(be->x) + " " + OpString(be->op) + " " + Source(be->y) + " (shift of type " +
         TypeString(t) + ")";
}

bool Compiler::FloatShift(Operand& x) {
  if (!x.float_shift) return false;
  x.float_shift = false;
  Err(x.shift->x->pos(), ShiftOfType(x.shift, Basic(Kind::Float64)));
  x.mode = Operand::Bad;
  return true;
}

Operand Compiler::Shift(const ast::BinaryExpr* be, Operand x, Operand y, const Type* hint) {
  int32_t pos = be->op_pos;
  Operand r;
  r.pos = x.pos;
  r.expr = be;
  if (y.mode == Operand::Constant) {
    if (!UntypedFits(y, Basic(Kind::Uint))) return r;
    // Any non-negative count will do, beyond int64 too (x << uint64(1<<63)).
    if (!y.cval.IsIntegral() || sgn(y.cval.IntValue()) < 0) {
      Err(y.pos, "invalid shift count " + Source(y.expr));
      return r;
    }
  } else if (!IsInteger(y.type)) {
    Err(y.pos, "invalid operation: shift count " + Describe(y) + " must be integer");
    return r;
  }
  if (x.mode == Operand::Constant && y.mode == Operand::Constant) {
    if (!x.cval.IsIntegral() || (!IsUntyped(x.type) && !IsInteger(x.type))) {
      Err(x.pos, "invalid operation: shifted operand " + Describe(x) + " must be integer");
      return r;
    }
    mpz_class l = x.cval.IntValue();
    auto count = y.cval.AsExactInt();
    if (!count || *count > kMaxShiftCount) {
      Err(y.pos, "invalid operation: invalid shift count " + Describe(y));
      return r;
    }
    int64_t n = *count;
    r.mode = Operand::Constant;
    r.type = x.type->kind == Kind::UntypedFloat || x.type->kind == Kind::UntypedComplex ? Basic(Kind::UntypedInt) : x.type;
    mpz_class v;
    if (be->op == Token::SHL) {
      if (sgn(l) != 0 && static_cast<int64_t>(mpz_sizeinbase(l.get_mpz_t(), 2)) + n > kMaxConstBits) {
        Err(pos, "constant shift overflow");
        r.mode = Operand::Bad;
        return r;
      }
      mpz_mul_2exp(v.get_mpz_t(), l.get_mpz_t(), static_cast<mp_bitcnt_t>(n));
    } else {
      mpz_fdiv_q_2exp(v.get_mpz_t(), l.get_mpz_t(), static_cast<mp_bitcnt_t>(n));  // rounds toward -inf, as >>
    }
    r.cval = Const::MakeInt(v);
    if (!IsUntyped(r.type) && !Representable(r.cval, r.type)) {
      Err(pos, "constant " + r.cval.Text() + " overflows " + TypeString(r.type));
      r.mode = Operand::Bad;
    }
    return r;
  }
  bool untyped_shift = false, float_shift = false;
  if (x.mode == Operand::Constant && IsUntyped(x.type)) {
    if (!x.cval.IsIntegral()) {
      Err(x.pos, "invalid operation: shifted operand " + Describe(x) + " must be integer");
      return r;
    }
    // The untyped left operand of a non-constant shift takes the type the
    // context would give it alone (var a uint64 = 1 << s), else its
    // default type.
    const Type* t = hint && !IsUntyped(hint) && !IsInterface(hint) ? hint : nullptr;
    if (!t) {
      untyped_shift = true;
      t = DefaultType(x.type);
      // An untyped float stays open: a context may still make it an
      // integer (1.0<<s == i); else it is a float shift (FloatShift).
      if (!IsInteger(t)) {
        float_shift = true;
        t = Basic(Kind::Int);
      }
    }
    if (!IsInteger(t)) {
      Err(x.pos, ShiftOfType(be, t));
      return r;
    }
    if (!Representable(x.cval, t)) {
      Err(x.pos, Describe(x) + " overflows " + TypeString(t));
      return r;
    }
    Materialize(x, t);
  } else if (x.mode == Operand::Constant) {
    Materialize(x, x.type);
  }
  if (x.float_shift) {
    Err(be->x->pos(), "invalid operation: shifted operand " + Source(be->x) + " (untyped float value) must be integer");
    return r;
  }
  if (!IsInteger(x.type)) {
    Err(x.pos, "invalid operation: shifted operand " + Describe(x) + " must be integer");
    return r;
  }
  ExprNode* a = ValueOf(x);
  ExprNode* b = ValueOf(y);
  bool ycount_unsigned = IsUnsigned(y.type);
  Kind k = UKind(x.type);
  bool uns = IsUnsigned(x.type);
  int bits = IntBits(k);
  r.mode = Operand::Val;
  r.type = x.type;
  r.fresh = true;
  // A shift of an untyped shift ((1<<s) >> t) is still untyped: a context
  // may yet type it, and with it the inner shift's operand.
  r.untyped_shift = untyped_shift || x.untyped_shift;
  r.float_shift = float_shift;
  r.shift = untyped_shift || !x.untyped_shift ? be : x.shift;
  bool left = be->op == Token::SHL;
  // A count that cannot be negative needs no check: the fused node.
  if (ycount_unsigned || (b->AsConst() && b->AsConst()->i >= 0)) {
    r.node = IntShift(pos, left, uns, k, a, b);
    return r;
  }
  r.node = ExI(pos, [a, b, k, uns, bits, left, ycount_unsigned, pos](Frame& f) -> int64_t {
    int64_t l = a->EvalInt(f);
    int64_t c = b->EvalInt(f);
    if (!ycount_unsigned && c < 0) RuntimePanic("negative shift amount", pos);
    uint64_t n = static_cast<uint64_t>(c);
    uint64_t lu = static_cast<uint64_t>(l);
    if (left) {
      if (n >= 64) return 0;
      return WrapInt(k, static_cast<int64_t>(lu << n));
    }
    if (uns) {
      uint64_t v = lu;
      if (bits < 64) v &= (uint64_t{1} << bits) - 1;
      return n >= 64 ? 0 : static_cast<int64_t>(v >> n);
    }
    return n >= 64 ? (l < 0 ? -1 : 0) : (l >> n);
  });
  return r;
}

bool Compiler::KindMismatch(const Operand& x, const Type* t) {
  if (x.mode != Operand::Constant || !IsUntyped(x.type)) return false;
  // A type parameter is boolean (a string) when every type of its set is.
  if (IsTypeParam(t))
    return IsBoolean(x.type) != EveryTerm(t, [](const Type* u) { return IsBoolean(u); }) ||
           IsString(x.type) != EveryTerm(t, [](const Type* u) { return IsString(u); });
  if (IsInterface(t)) return false;
  return IsBoolean(x.type) != IsBoolean(t) || IsString(x.type) != IsString(t);
}

bool Compiler::UntypedFits(const Operand& x, const Type* t) {
  if (x.mode != Operand::Constant || !IsUntyped(x.type) || IsUntyped(t) || !x.cval.IsNumber() || !IsNumeric(t) ||
      Representable(x.cval, t))
    return true;
  // As Go words a failed implicit conversion of an operand.
  bool truncated = !IsInteger(x.type) && IsInteger(t);
  Err(x.pos, Describe(x) + (truncated ? " truncated to " : " overflows ") + TypeString(t));
  return false;
}

Operand Compiler::Binary(const ast::BinaryExpr* be, const Type* hint) {
  Token op = be->op;
  int32_t pos = be->op_pos;
  if (op == Token::LAND || op == Token::LOR) {
    Operand x = Expr(be->x);
    Operand y = Expr(be->y);
    if (x.mode == Operand::Bad || y.mode == Operand::Bad) return Operand{};
    // As with every operator, typed operands must have one type before the
    // operator is looked at.
    bool tx = !IsUntyped(x.type), ty = !IsUntyped(y.type);
    if ((tx && ty && !Identical(x.type, y.type)) || (!tx && ty && KindMismatch(x, y.type)) ||
        (tx && !ty && KindMismatch(y, x.type))) {
      Err(x.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(x.type) + " and " +
                     TypeString(y.type) + ")");
      return Operand{};
    }
    if (!IsBoolean(x.type) || !IsBoolean(y.type)) {
      Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(IsBoolean(x.type) ? y : x));
      return Operand{};
    }
    if (x.mode == Operand::Constant && y.mode == Operand::Constant) {
      Operand r = ConstBinary(pos, op, x, y);
      r.pos = x.pos;
      r.expr = be;
      return r;
    }
    const Type* t = !IsUntyped(x.type) ? x.type : !IsUntyped(y.type) ? y.type : Basic(Kind::UntypedBool);
    ExprNode* a = AssignTo(x, IsUntyped(t) ? Basic(Kind::Bool) : t, "operation");
    ExprNode* b = AssignTo(y, IsUntyped(t) ? Basic(Kind::Bool) : t, "operation");
    Operand r;
    r.pos = x.pos;
    r.expr = be;
    r.mode = Operand::Val;
    r.type = t;
    r.fresh = true;
    if (op == Token::LAND) {
      auto* n = Own(pos, NewNode<LogicAnd>());
      n->a = a;
      n->b = b;
      r.node = n;
    } else {
      auto* n = Own(pos, NewNode<LogicOr>());
      n->a = a;
      n->b = b;
      r.node = n;
    }
    return r;
  }
  bool shift = op == Token::SHL || op == Token::SHR;
  bool comparison = op == Token::EQL || op == Token::NEQ || op == Token::LSS || op == Token::LEQ ||
                    op == Token::GTR || op == Token::GEQ;
  // A comparison's result type says nothing of its operands' types.
  const Type* operand_hint = comparison ? nullptr : hint;
  // The context types an untyped shift operand only when the other operand
  // is untyped too: in uint64((1<<s) % p) with p uintptr the shift is a
  // uintptr. So the left operand is first seen without the context.
  Operand x = Expr(be->x);
  // The shifted operand is typed by the context only after it is seen to
  // be an untyped integer ((1<<s) << t; (1.0<<s) << t is refused).
  if (shift && x.untyped_shift && !x.float_shift && operand_hint) x = Expr(be->x, operand_hint);
  // The other operand's type is the context of an untyped shift operand
  // (b + 1<<s with b int32).
  // A typed constant is such a context too (int8(5) < 1<<s).
  Operand y = Expr(be->y, shift                                                                     ? Basic(Kind::Uint)
                          : (x.mode == Operand::Val || x.mode == Operand::Constant) && !IsUntyped(x.type) &&
                                  !x.untyped_shift
                              ? x.type
                              : operand_hint);
  if (!shift && x.untyped_shift) {
    if ((y.mode == Operand::Val || y.mode == Operand::Constant) && !IsUntyped(y.type) && !y.untyped_shift)
      x = Expr(be->x, y.type);
    else if (operand_hint)
      x = Expr(be->x, operand_hint);
  }
  if (x.mode == Operand::Bad || y.mode == Operand::Bad) return Operand{};
  if (!shift) {
    // Untyped operands take the larger of their kinds: an untyped shift
    // beside an untyped float is a float shift (1<<s == 1.0).
    auto floating = [](const Operand& o) {
      return o.float_shift || (o.mode == Operand::Constant && (UKind(o.type) == Kind::UntypedFloat || UKind(o.type) == Kind::UntypedComplex));
    };
    auto untyped = [](const Operand& o) { return o.untyped_shift || (o.mode == Operand::Constant && IsUntyped(o.type)); };
    if (x.untyped_shift && untyped(y) && floating(y)) x.float_shift = true;
    if (y.untyped_shift && untyped(x) && floating(x)) y.float_shift = true;
  }
  for (Operand* o : {&x, &y}) {
    if (o->mode == Operand::Multi || o->mode == Operand::NoValue) {
      ValueOf(*o);
      return Operand{};
    }
  }
  if (shift) return Shift(be, x, y, hint);
  if (op == Token::EQL || op == Token::NEQ || op == Token::LSS || op == Token::LEQ || op == Token::GTR ||
      op == Token::GEQ) {
    if (x.mode == Operand::Constant && y.mode == Operand::Constant) {
      if ((x.cval.k == Const::String) != (y.cval.k == Const::String) ||
          (x.cval.k == Const::Bool) != (y.cval.k == Const::Bool) ||
          (!IsUntyped(x.type) && !IsUntyped(y.type) && !Identical(x.type, y.type))) {
        Err(y.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(x.type) + " and " +
                       TypeString(y.type) + ")");
        return Operand{};
      }
      const Type* ct = !IsUntyped(x.type) ? x.type : !IsUntyped(y.type) ? y.type : y.type->kind > x.type->kind ? y.type : x.type;
      if (op != Token::EQL && op != Token::NEQ && IsComplex(ct)) {
        Err(x.pos, "invalid operation: " + Source(be) + " (operator " + OpString(op) + " not defined on " +
                       TypeString(ct) + ")");
        return Operand{};
      }
      if (!UntypedFits(x, y.type) || !UntypedFits(y, x.type)) return Operand{};
      Operand r = ConstBinary(pos, op, x, y, be);
      r.expr = be;
      r.pos = x.pos;
      return r;
    }
    Operand r = Compare(pos, op, x, y);
    r.expr = be;
    r.pos = x.pos;
    return r;
  }
  // Arithmetic.
  if (x.mode == Operand::Constant && y.mode == Operand::Constant) {
    bool tx = !IsUntyped(x.type), ty = !IsUntyped(y.type);
    if ((tx && ty && !Identical(x.type, y.type)) || (!tx && ty && KindMismatch(x, y.type)) ||
        (tx && !ty && KindMismatch(y, x.type))) {
      Err(x.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(x.type) + " and " +
                     TypeString(y.type) + ")");
      return Operand{};
    }
    if (op == Token::ADD && (x.cval.k == Const::String) != (y.cval.k == Const::String)) {
      Err(x.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(x.type) + " and " +
                     TypeString(y.type) + ")");
      return Operand{};
    }
    if (!UntypedFits(x, y.type) || !UntypedFits(y, x.type)) return Operand{};
    Operand r = ConstBinary(pos, op, x, y, be);
    r.expr = be;
    r.pos = x.pos;
    return r;
  }
  // Typed only by default (1<<s + 1): a context may still retype it.
  auto untyped = [](const Operand& o) { return o.untyped_shift || (o.mode == Operand::Constant && IsUntyped(o.type)); };
  bool loose = (x.untyped_shift || y.untyped_shift) && untyped(x) && untyped(y);
  const ast::BinaryExpr* open_shift = nullptr;  // the float shift the result still carries
  if (loose) {
    for (Operand* o : {&x, &y})
      if (o->float_shift && !open_shift) open_shift = o->shift;
    x.float_shift = y.float_shift = false;
  }
  const Type* t;
  ExprNode *a, *b;
  if (IsUntyped(x.type) && !IsUntyped(y.type)) {
    t = y.type;
    if (!KindMismatch(x, t) && !UntypedFitsTypeParam(x, t)) return Operand{};
    if (x.mode == Operand::Constant && !Assignable(x, t)) {
      if (KindMismatch(x, t))
        Err(x.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(x.type) + " and " +
                       TypeString(t) + ")");
      else
        Err(x.pos, "cannot convert " + Describe(x) + " to type " + TypeString(t));
      return Operand{};
    }
    if (!UntypedFits(x, t)) return Operand{};
    a = AssignTo(x, t, "operation");
    b = ValueOf(y);
  } else if (IsUntyped(y.type) && !IsUntyped(x.type)) {
    t = x.type;
    if (!KindMismatch(y, t) && !UntypedFitsTypeParam(y, t)) return Operand{};
    if (y.mode == Operand::Constant && !Assignable(y, t)) {
      if (KindMismatch(y, t))
        Err(x.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(t) + " and " +
                       TypeString(y.type) + ")");
      else
        Err(y.pos, "cannot convert " + Describe(y) + " to type " + TypeString(t));
      return Operand{};
    }
    if (!UntypedFits(y, t)) return Operand{};
    a = ValueOf(x);
    b = AssignTo(y, t, "operation");
  } else {
    if (!Identical(x.type, y.type)) {
      Err(x.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(x.type) + " and " +
                     TypeString(y.type) + ")");
      return Operand{};
    }
    t = x.type;
    a = ValueOf(x);
    b = ValueOf(y);
  }
  if (x.mode == Operand::Bad || y.mode == Operand::Bad) return Operand{};
  bool ok = IsNumeric(t) || (IsString(t) && op == Token::ADD);
  if (ok && (IsFloat(t) || IsComplex(t)) && (op == Token::REM || op == Token::AND || op == Token::OR || op == Token::XOR || op == Token::AND_NOT))
    ok = false;
  if (!ok) {
    Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(x));
    return Operand{};
  }
  if ((op == Token::QUO || op == Token::REM) && y.mode == Operand::Val && IsInteger(t)) {
    // A constant zero divisor is a compile-time error.
    if (auto* bl = be->y->As<ast::BasicLit>(); bl && bl->value == "0") {
      Err(y.pos, "invalid operation: division by zero");
      return Operand{};
    }
  }
  Operand r = ArithNode(pos, op, t, a, b);
  r.expr = be;
  r.pos = x.pos;
  r.untyped_shift = loose;
  r.float_shift = open_shift != nullptr;
  r.shift = open_shift ? open_shift : x.untyped_shift ? x.shift : y.shift;
  return r;
}

Operand Compiler::Unary(const ast::UnaryExpr* ue, const Type* hint) {
  int32_t pos = ue->op_pos;
  if (ue->op == Token::AND) {
    const ast::Expr* inner = ue->x;
    while (auto* p = inner->As<ast::ParenExpr>()) inner = p->x;
    if (auto* cl = inner->As<ast::CompositeLit>()) {
      const Type* h = hint && UKind(hint) == Kind::Pointer ? Under(hint)->elem : nullptr;
      Operand x = Composite(cl, h);
      if (x.mode != Operand::Val) return x;
      ExprNode* n = x.node;
      x.node = Ex(pos, [n](Frame& f) {
        auto* cell = new ArrObj(1);
        cell->v[0] = n->Eval(f);
        return Value::Obj(Ref<Object>(cell), 0);
      });
      x.type = in.types.Pointer(x.type);
      x.expr = ue;
      x.pos = pos;
      return x;
    }
    Operand x = Expr(ue->x);
    if (x.mode == Operand::Bad) return x;
    if (!x.addressable || !PlaceOf(x)) {
      Err(pos, "invalid operation: cannot take address of " + Describe(x));
      return Operand{};
    }
    MarkAddressed(ue->x);
    PlaceNode* p = x.place;
    Operand r;
    r.pos = pos;
    r.expr = ue;
    r.mode = Operand::Val;
    r.type = in.types.Pointer(x.type);
    r.fresh = true;
    r.node = Ex(pos, [p](Frame& f) { return p->Pointer(f); });
    return r;
  }
  if (ue->op == Token::ARROW) {
    Err(pos, "channels are not supported");
    return Operand{};
  }
  Operand x = Expr(ue->x, hint);
  if (x.mode == Operand::Bad) return x;
  Token op = ue->op;
  if (x.mode == Operand::Constant) {
    Operand r = x;
    r.pos = pos;
    r.expr = ue;
    switch (op) {
      case Token::ADD:
        if (!x.cval.IsNumber()) break;
        return r;
      case Token::SUB:
        if (!x.cval.IsNumber()) break;
        r.cval = x.cval.Negated();
        if (!IsUntyped(r.type) && !Representable(r.cval, r.type)) {
          Err(pos, "constant " + r.cval.Text() + " overflows " + TypeString(r.type));
          return Operand{};
        }
        return r;
      case Token::NOT:
        if (x.cval.k != Const::Bool) break;
        r.cval.b = !r.cval.b;
        return r;
      case Token::XOR:
        if (x.cval.k != Const::Int) break;
        if (IsUnsigned(x.type)) {
          int bits = IntBits(UKind(x.type));
          mpz_class mask;
          mpz_ui_pow_ui(mask.get_mpz_t(), 2, static_cast<unsigned long>(bits));
          mask -= 1;
          r.cval = Const::MakeInt(mpz_class(~x.cval.IntValue() & mask));
        } else if (x.cval.IsSmallInt()) {
          r.cval = Const::MakeInt(~x.cval.SmallInt());
        } else {
          r.cval = Const::MakeInt(mpz_class(~x.cval.IntValue()));
        }
        return r;
      default: break;
    }
    Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(x));
    return Operand{};
  }
  ExprNode* n = ValueOf(x);
  const Type* t = x.type;
  Operand r;
  r.pos = pos;
  r.expr = ue;
  r.mode = Operand::Val;
  r.type = t;
  r.fresh = true;
  r.untyped_shift = x.untyped_shift;
  Kind k = UKind(t);
  switch (op) {
    case Token::ADD:
      if (!IsNumeric(t)) break;
      r.node = n;
      return r;
    case Token::SUB:
      if (IsFloat(t)) {
        r.node = ExF(pos, [n](Frame& f) { return -n->EvalFloat(f); });
        return r;
      }
      if (IsComplex(t)) {
        r.node = Ex(pos, [n](Frame& f) {
          ComplexParts c = Cplx(n->Eval(f));
          return MakeComplex(-c.re, -c.im);
        });
        return r;
      }
      if (!IsInteger(t)) break;
      r.node = IntUnaryNode(pos, false, k, n);
      return r;
    case Token::NOT:
      if (!IsBoolean(t)) break;
      {
        auto* x = Own(pos, NewNode<LogicNot>());
        x->a = n;
        r.node = x;
      }
      return r;
    case Token::XOR:
      if (!IsInteger(t)) break;
      r.node = IntUnaryNode(pos, true, k, n);
      return r;
    default: break;
  }
  Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(x));
  return Operand{};
}

Operand Compiler::Star(const ast::StarExpr* se) {
  Operand x = ExprOrType(se->x);
  if (x.mode == Operand::Bad) return x;
  if (x.mode == Operand::TypeX) {
    x.type = in.types.Pointer(x.type);
    x.expr = se;
    return x;
  }
  if (x.IsNil()) {
    Err(se->pos(), "invalid operation: cannot indirect nil");
    return Operand{};
  }
  if (x.mode == Operand::BuiltinX) {
    Err(se->x->pos(), "invalid operation: cannot indirect " + Source(se->x) + " (built-in)");
    return Operand{};
  }
  ExprNode* p = ValueOf(x);
  if (UKind(x.type) != Kind::Pointer) {
    Err(se->pos(), "invalid operation: cannot indirect " + Describe(x));
    return Operand{};
  }
  const Type* et = Under(x.type)->elem;
  if (et->opaque) {
    Err(se->pos(), "invalid operation: cannot indirect " + Describe(x) + " (opaque host type)");
    return Operand{};
  }
  int32_t pos = se->pos();
  Operand r;
  r.pos = pos;
  r.expr = se;
  r.mode = Operand::Val;
  r.type = et;
  r.addressable = true;
  struct DerefPlace : PlaceNode {
    ExprNode* p;
    Value Load(Frame& f) override { return Deref(p->Eval(f), pos); }
    void Store(Frame& f, Value v) override { Deref(p->Eval(f), pos) = std::move(v); }
    Value* Addr(Frame& f) override { return &Deref(p->Eval(f), pos); }
    Value Pointer(Frame& f) override { return NonNilPointer(p, f, pos); }
    void Bind(Frame& f, BoundPlace& b) override { b.ref = p->Eval(f); }
    Value* AddrBound(BoundPlace& b) override {
      if (!b.ref.obj) NilDeref(pos);
      return &Arr(b.ref)->v[static_cast<size_t>(b.ref.i)];
    }
  };
  if (ByteElemsOf(et) != ByteElems::No) {
    // The variable may be an element of a compact array.
    struct DerefBytePlace : PlaceNode {
      ExprNode* p;
      Value Load(Frame& f) override {
        Value v = NonNilPointer(p, f, pos);
        return Arr(v)->Get(static_cast<size_t>(v.i));
      }
      void Store(Frame& f, Value x) override {
        Value v = NonNilPointer(p, f, pos);
        Arr(v)->Set(static_cast<size_t>(v.i), std::move(x));
      }
      Value* Addr(Frame& f) override {
        Value v = NonNilPointer(p, f, pos);
        return Arr(v)->Slot(static_cast<size_t>(v.i));
      }
      Value Pointer(Frame& f) override { return NonNilPointer(p, f, pos); }
      void Bind(Frame& f, BoundPlace& b) override { b.ref = p->Eval(f); }
      Value* AddrBound(BoundPlace& b) override {
        if (!b.ref.obj) NilDeref(pos);
        return Arr(b.ref)->Slot(static_cast<size_t>(b.ref.i));
      }
      Value LoadBound(BoundPlace& b) override {
        if (!b.ref.obj) NilDeref(pos);
        return Arr(b.ref)->Get(static_cast<size_t>(b.ref.i));
      }
      void StoreBound(BoundPlace& b, Value x) override {
        if (!b.ref.obj) NilDeref(pos);
        Arr(b.ref)->Set(static_cast<size_t>(b.ref.i), std::move(x));
      }
    };
    auto* pl = Place(pos, NewNode<DerefBytePlace>());
    pl->p = p;
    r.place = pl;
    r.node = Ex(pos, [p, pos](Frame& f) {
      Value v = NonNilPointer(p, f, pos);
      return Arr(v)->Get(static_cast<size_t>(v.i));
    });
    return r;
  }
  auto* pl = Place(pos, NewNode<DerefPlace>());
  pl->p = p;
  r.place = pl;
  r.node = Ex(pos, [p, pos](Frame& f) { return Deref(p->Eval(f), pos); });
  return r;
}

// --- Selectors -------------------------------------------------------------

namespace {

// Follows embedded fields to the value holding the selected field or the
// receiver of a promoted method.
Value Follow(Value v, const std::vector<int>& path, const std::vector<bool>& deref, size_t steps, int32_t pos) {
  for (size_t i = 0; i < steps; ++i) {
    if (deref[i]) {
      if (!v.obj) NilDeref(pos);
      Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
      v = std::move(inner);
    }
    Value next = Arr(v)->v[static_cast<size_t>(path[i])];
    v = std::move(next);
  }
  return v;
}

}  // namespace

Operand Compiler::Selector(const ast::SelectorExpr* se) {
  const std::string name(se->sel->name);
  int32_t pos = se->sel->pos();
  // Qualified identifiers.
  if (auto* id = se->x->As<ast::Ident>()) {
    Entity* e = scope->Find(id->name);
    if (e && e->k == Entity::Package) {
      PackageInfo* p = e->pkg;
      auto it = p->scope.names.find(name);
      if (it == p->scope.names.end() || !(name[0] >= 'A' && name[0] <= 'Z')) {
        Err(pos, it == p->scope.names.end() ? "undefined: " + std::string(id->name) + "." + name
                                            : "name " + name + " not exported by package " + p->name);
        return Operand{};
      }
      Scope tmp;
      tmp.names[it->first] = it->second;
      Scope* saved = scope;
      scope = &tmp;
      ast::Ident fake;
      fake.name = name;
      fake.name_pos = se->x->pos();
      Operand x = Ident(&fake);
      scope = saved;
      x.expr = se;
      x.pos = se->x->pos();
      return x;
    }
  }
  Operand x = ExprOrType(se->x);
  if (x.mode == Operand::Bad) return x;
  if (x.mode == Operand::BuiltinX) {
    Err(se->x->pos(), "cannot select on " + Source(se->x) + " (built-in)");
    return Operand{};
  }
  if (x.mode == Operand::Constant) Materialize(x);
  if (x.mode == Operand::TypeX) {
    // Method expression T.M / (*T).M.
    Selection s = LookupFieldOrMethod(x.type, name);
    // A function value that selects the method on its first argument, as a
    // method value would, and calls it with the rest. An interface receiver
    // keeps its dynamic type (nil panics); any other receiver is given the
    // static type of the expression, so promotion follows that type.
    auto select_and_call = [&](bool interface_recv) {
      auto h = std::make_shared<HostFunction>();
      h->name = TypeString(x.type) + "." + name;
      Runtime* rt = &in.rt;
      const Type* recv_type = x.type;
      h->fn = [name, rt, recv_type, interface_recv](HostContext&,
                                                    std::vector<Value>& a) -> Result<std::vector<Value>> {
        if (a.empty() || (interface_recv && !a[0].type))
          RuntimePanic("invalid memory address or nil pointer dereference");
        Value recv = a[0];
        if (!interface_recv) recv.type = recv_type;
        Value fn = BindDynamic(recv, name, 0);
        std::vector<Value> rest(a.begin() + 1, a.end()), res;
        CallFunction(*rt, fn, rest, res, 0);
        return res;
      };
      auto* fo = new FuncObj;
      fo->host = h;
      return ConstNode(pos, Value::Obj(Ref<Object>(fo)));
    };
    if (s.kind == Selection::InterfaceMethodSel && IsInterface(x.type)) {
      // I.M: a function taking the interface value first.
      std::vector<const Type*> params{x.type};
      for (auto* p : s.type->params) params.push_back(p);
      Operand r;
      r.pos = x.pos;
      r.expr = se;
      r.mode = Operand::Val;
      r.type = in.types.Func(params, s.type->results, s.type->variadic);
      r.node = select_and_call(true);
      return r;
    }
    bool promoted_imethod = s.kind == Selection::InterfaceMethodSel && !s.path.empty();
    if (s.kind != Selection::MethodSel && !promoted_imethod) {
      Err(pos, TypeString(x.type) + "." + name + " undefined (type " + TypeString(x.type) + " has no method " + name + ")");
      return Operand{};
    }
    NoteMethod(s);
    const Method* m = s.method;
    bool recv_ptr = x.type->kind == Kind::Pointer;
    if (m && m->pointer_receiver) {
      bool have_ptr = false;
      for (bool d : s.deref) have_ptr |= d;
      if (!have_ptr) {
        Err(pos, "cannot call pointer method " + name + " on " + TypeString(x.type));
        return Operand{};
      }
    }
    const Type* sig = s.type;
    std::vector<const Type*> params{x.type};
    for (auto* p : sig->params) params.push_back(p);
    Operand r;
    r.pos = x.pos;
    r.expr = se;
    r.mode = Operand::Val;
    r.type = in.types.Func(params, sig->results, sig->variadic);
    if (m && s.path.empty() && recv_ptr == m->pointer_receiver) {
      // The method's own function, the receiver as first argument.
      r.node = Ex(pos, [m](Frame&) {
        auto* fo = new FuncObj;
        Value fv = Value::Obj(Ref<Object>(fo));
        if (m->host) {
          fo->host = m->host;
        } else {
          fo->code = m->code;
        }
        return fv;
      });
      return r;
    }
    // (*T).M of a value method, a promoted method, a method of an unnamed
    // struct type: the method is selected on the receiver as a method
    // value would select it, then called.
    r.node = select_and_call(false);
    return r;
  }
  if (x.mode != Operand::Val) {
    ValueOf(x);
    return Operand{};
  }
  if (x.IsNil()) {
    Err(x.pos, "use of untyped nil");
    return Operand{};
  }
  Selection s = LookupFieldOrMethod(x.type, name);
  // A type parameter has the methods of its constraint and no fields; a
  // pointer to one has neither.
  if (x.type->kind == Kind::Pointer && IsTypeParam(x.type->elem)) {
    Err(pos, Source(se) + " undefined (type " + TypeString(x.type) +
                 " is pointer to type parameter, not type parameter)");
    return Operand{};
  }
  if (IsTypeParam(x.type) && s.kind == Selection::FieldSel) s.kind = Selection::None;
  if (s.kind == Selection::None || s.kind == Selection::Ambiguous) {
    std::string what = s.kind == Selection::Ambiguous ? "ambiguous selector " + Source(se)
                                                      : Source(se) + " undefined (type " + TypeString(x.type) +
                                                            " has no field or method " + name + ")";
    Err(pos, what);
    return Operand{};
  }
  ExprNode* base = ValueOf(x);
  if (s.kind == Selection::FieldSel) {
    const Type* holder = x.type;
    // Opaque host types show no fields.
    (void)holder;
    Operand r;
    r.pos = x.pos;
    r.expr = se;
    r.mode = Operand::Val;
    r.type = s.type;
    bool through_ptr = false;
    for (bool d : s.deref) through_ptr |= d;
    r.addressable = x.addressable || through_ptr;
    auto path = s.path;
    auto deref = s.deref;
    size_t last = path.size() - 1;
    int idx = path[last];
    bool last_deref = deref[last];
    // The struct value holding the field.
    ExprNode* holder_node = Ex(pos, [base, path, deref, last, last_deref, pos](Frame& f) {
      Value v = Follow(base->Eval(f), path, deref, last, pos);
      if (last_deref) {
        if (!v.obj) NilDeref(pos);
        Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
        return inner;
      }
      return v;
    });
    // A field one step through the base pointer needs no walk of the path.
    ExprNode* from = path.size() == 1 && !last_deref ? base : holder_node;
    r.node = Ex(pos, [from, idx, pos](Frame& f) { return Arr(NonNilPointer(from, f, pos))->v[idx]; });
    if (r.addressable) {
      struct FieldPlace final : PlaceNode {
        ExprNode* holder;
        int idx;
        // For assignments: the location is reached from the last pointer
        // on the path (`before` leads to it, `steps` are the fields after
        // it), or, without one, from the place of the operand itself.
        ExprNode* before = nullptr;
        PlaceNode* inner = nullptr;
        std::vector<int> steps;
        Value Load(Frame& f) override { return Arr(holder->Eval(f))->v[idx]; }
        void Store(Frame& f, Value v) override { Arr(holder->Eval(f))->v[idx] = std::move(v); }
        Value* Addr(Frame& f) override {
          Value h = holder->Eval(f);
          return &Arr(h)->v[idx];  // the holder is kept alive by its owner
        }
        Value Pointer(Frame& f) override { return Value::Obj(holder->Eval(f).obj, idx); }
        void Bind(Frame& f, BoundPlace& b) override {
          if (before) b.ref = before->Eval(f);
          else if (inner) inner->Bind(f, b);
          else PlaceNode::Bind(f, b);
        }
        Value* AddrBound(BoundPlace& b) override {
          Value* h;
          if (before) {
            if (!b.ref.obj) NilDeref(pos);
            h = &Arr(b.ref)->v[static_cast<size_t>(b.ref.i)];
          } else if (inner) {
            h = inner->AddrBound(b);
          } else {
            return b.addr;
          }
          for (int k : steps) h = &Arr(*h)->v[static_cast<size_t>(k)];
          return h;
        }
      };
      auto* pl = Place(pos, NewNode<FieldPlace>());
      pl->holder = holder_node;
      pl->idx = idx;
      size_t last_ptr = path.size();
      for (size_t k = 0; k < path.size(); ++k)
        if (deref[k]) last_ptr = k;
      size_t from = 0;
      if (last_ptr < path.size()) {
        pl->before = Ex(pos, [base, path, deref, last_ptr, pos](Frame& f) {
          return Follow(base->Eval(f), path, deref, last_ptr, pos);
        });
        from = last_ptr;
      } else {
        pl->inner = PlaceOf(x);
      }
      if (pl->before || pl->inner) pl->steps.assign(path.begin() + static_cast<std::ptrdiff_t>(from), path.end());
      r.place = pl;
    }
    return r;
  }
  // Method value.
  Operand r;
  r.pos = x.pos;
  r.expr = se;
  r.mode = Operand::Val;
  r.type = s.type;
  r.fresh = true;
  ExprNode* recv = MethodRecv(x, s, base, pos);
  if (!recv) return Operand{};
  if (s.kind == Selection::InterfaceMethodSel) {
    std::string mname = name;
    r.node = Ex(pos, [recv, mname, pos](Frame& f) {
      Value iv = recv->Eval(f);
      if (!iv.type) NilDeref(pos);
      return BindDynamic(iv, mname, pos);
    });
    return r;
  }
  NoteMethod(s);
  const Method* m = s.method;
  r.node = Ex(pos, [recv, m](Frame& f) {
    auto* fo = new FuncObj;
    Value fv = Value::Obj(Ref<Object>(fo));
    fo->code = m->code;
    fo->host = m->host;
    fo->bound = true;
    fo->recv = recv->Eval(f);
    return fv;
  });
  return r;
}

// The receiver value to pass for a selected method: a pointer for pointer
// receivers (the address of an addressable operand), a copy otherwise.
ExprNode* Compiler::MethodRecv(Operand& x, const Selection& s, ExprNode* base, int32_t pos) {
  auto path = s.path;
  auto deref = s.deref;
  size_t n = path.size();
  bool at_ptr = deref[n];  // value reached is a pointer
  if (s.kind == Selection::InterfaceMethodSel) {
    if (n == 0) return base;
    return Ex(pos, [base, path, deref, n, pos](Frame& f) { return Follow(base->Eval(f), path, deref, n, pos); });
  }
  const Method* m = s.method;
  const Type* named = s.recv_named;
  if (m->pointer_receiver) {
    if (at_ptr) {
      if (n == 0) return base;
      return Ex(pos, [base, path, deref, n, pos](Frame& f) { return Follow(base->Eval(f), path, deref, n, pos); });
    }
    // Need the address of the receiver.
    if (n == 0) {
      if (!x.addressable || !PlaceOf(x)) {
        Err(pos, "cannot call pointer method " + m->name + " on " + TypeString(named));
        return nullptr;
      }
      MarkAddressed(x.expr);
      PlaceNode* p = x.place;
      return Ex(pos, [p](Frame& f) { return p->Pointer(f); });
    }
    bool through_ptr = false;
    for (size_t i = 0; i < n; ++i) through_ptr |= deref[i];
    if (!x.addressable && !through_ptr) {
      Err(pos, "cannot call pointer method " + m->name + " on " + TypeString(named));
      return nullptr;
    }
    if (x.addressable && !through_ptr) MarkAddressed(x.expr);
    int idx = path[n - 1];
    bool last_deref = deref[n - 1];
    return Ex(pos, [base, path, deref, n, idx, last_deref, pos](Frame& f) {
      Value h = Follow(base->Eval(f), path, deref, n - 1, pos);
      if (last_deref) {
        if (!h.obj) NilDeref(pos);
        Value inner = Arr(h)->v[static_cast<size_t>(h.i)];
        h = std::move(inner);
      }
      return Value::Obj(h.obj, idx);
    });
  }
  const Type* rt = named;
  return Ex(pos, [base, path, deref, n, at_ptr, rt, pos](Frame& f) {
    Value v = Follow(base->Eval(f), path, deref, n, pos);
    if (at_ptr) {
      if (!v.obj) NilDeref(pos);
      if (rt->opaque) return v;
      Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
      v = std::move(inner);
    }
    return CopyIfAggregate(rt, v);
  });
}

// A bound method value for an interface value's dynamic method `name`.
Value BindDynamic(const Value& iv, const std::string& name, int32_t pos) {
  Selection s = LookupFieldOrMethod(iv.type, name);
  if (s.kind == Selection::InterfaceMethodSel && !s.path.empty()) {
    // Promoted from an embedded interface field.
    Value v = iv;
    v.type = nullptr;
    Value inner = Follow(v, s.path, s.deref, s.path.size(), pos);
    if (!inner.type) NilDeref(pos);
    return BindDynamic(inner, name, pos);
  }
  if (s.kind != Selection::MethodSel) RuntimePanic("method " + name + " not found", pos);
  const Method* m = s.method;
  size_t n = s.path.size();
  Value v = iv;
  v.type = nullptr;
  bool at_ptr = s.deref[n];
  if (m->pointer_receiver && !at_ptr && n > 0) {
    // A promoted pointer method of an embedded value: the receiver is the
    // address of that field (the method set put a pointer on the way).
    v = Follow(v, s.path, s.deref, n - 1, pos);
    if (s.deref[n - 1]) {
      if (!v.obj) NilDeref(pos);
      Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
      v = std::move(inner);
    }
    v = Value::Obj(v.obj, s.path[n - 1]);
  } else {
    v = Follow(v, s.path, s.deref, n, pos);
  }
  if (m->pointer_receiver) {
    // Only reachable through a pointer (method sets).
  } else if (at_ptr && !s.recv_named->opaque) {
    if (!v.obj) NilDeref(pos);
    Value inner = Arr(v)->v[static_cast<size_t>(v.i)];
    v = std::move(inner);
  }
  auto* fo = new FuncObj;
  Value fv = Value::Obj(Ref<Object>(fo));
  fo->code = m->code;
  fo->host = m->host;
  fo->bound = true;
  fo->recv = std::move(v);
  return fv;
}

// --- Index and slice ---------------------------------------------------------

namespace {

// The run-time bounds errors, as Go's runtime words them: which index
// failed against which bound.
enum class Bounds : uint8_t {
  Index,       // x[i]: i against the length
  SliceAlen,   // s[:h] of a string or an array: h against the length
  SliceAcap,   // s[:h] of a slice: h against the capacity
  SliceB,      // s[l:h]: l against h
  Slice3Alen,  // a[::m] of an array: m against the length
  Slice3Acap,  // s[::m] of a slice: m against the capacity
  Slice3B,     // s[:h:m]: h against m
  Slice3C,     // s[l:h:]: l against h
};

// Panics with the text of a failed bounds check: x the index (read as
// unsigned when its type is), y the bound. A negative index names no
// bound, since any bound would have refused it.
[[noreturn]] void BoundsPanic(Bounds kind, int64_t x, bool x_unsigned, int64_t y, int32_t pos) {
  bool neg = !x_unsigned && x < 0;
  std::string xs = x_unsigned ? std::to_string(static_cast<uint64_t>(x)) : std::to_string(x);
  std::string ys = neg ? std::string() : std::to_string(y);
  std::string t;
  switch (kind) {
    case Bounds::Index: t = "index out of range [" + xs + "]" + (neg ? "" : " with length " + ys); break;
    case Bounds::SliceAlen: t = "slice bounds out of range [:" + xs + "]" + (neg ? "" : " with length " + ys); break;
    case Bounds::SliceAcap: t = "slice bounds out of range [:" + xs + "]" + (neg ? "" : " with capacity " + ys); break;
    case Bounds::SliceB: t = "slice bounds out of range [" + xs + ":" + ys + "]"; break;
    case Bounds::Slice3Alen: t = "slice bounds out of range [::" + xs + "]" + (neg ? "" : " with length " + ys); break;
    case Bounds::Slice3Acap: t = "slice bounds out of range [::" + xs + "]" + (neg ? "" : " with capacity " + ys); break;
    case Bounds::Slice3B: t = "slice bounds out of range [:" + xs + ":" + ys + "]"; break;
    case Bounds::Slice3C: t = "slice bounds out of range [" + xs + ":" + ys + ":]"; break;
  }
  RuntimePanic(t, pos);
}

[[noreturn]] void IndexPanic(int64_t i, bool i_unsigned, int64_t n, int32_t pos) {
  BoundsPanic(Bounds::Index, i, i_unsigned, n, pos);
}

// Whether index i is outside [0, bound] (bound is not negative).
inline bool PastBound(int64_t i, int64_t bound) { return static_cast<uint64_t>(i) > static_cast<uint64_t>(bound); }

}  // namespace

Operand Compiler::Index(const ast::IndexExpr* ix) {
  if (GenericOf(ix->x)) return GenericIndex(ix);
  Operand x = ExprOrType(ix->x);
  int32_t pos = ix->lbrack;
  if (x.mode == Operand::Bad) return x;
  if (x.mode == Operand::TypeX) {
    Err(x.pos, TypeString(x.type) + " is not a generic type");
    return Operand{};
  }
  if (x.mode == Operand::BuiltinX) {
    Err(pos, "invalid operation: cannot index " + Source(x.expr) + " (built-in)");
    return Operand{};
  }
  if (x.mode != Operand::Val && x.mode != Operand::Constant) {
    ValueOf(x);  // says why it is no value
    return Operand{};
  }
  // A function that is not generic takes no type arguments (nor indices).
  if (UKind(x.type) == Kind::Func) {
    Err(pos, "invalid operation: cannot index " + Describe(x));
    return Operand{};
  }
  // Every type of a type parameter's set must index alike: all maps with
  // one key type or no map at all, and one element type.
  if (IsTypeParam(x.type)) {
    const Type* c = Under(x.type->constraint);
    bool ok = c->has_terms && !c->terms.empty();
    const Type *key = nullptr, *elem = nullptr;
    for (size_t i = 0; ok && i < c->terms.size(); ++i) {
      const Type* u = Under(c->terms[i].type);
      const Type *k = nullptr, *e = nullptr;
      if (u->kind == Kind::String) e = Basic(Kind::Uint8);
      else if (u->kind == Kind::Array || u->kind == Kind::Slice) e = u->elem;
      else if (u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array) e = Under(u->elem)->elem;
      else if (u->kind == Kind::Map) k = u->key, e = u->elem;
      if (!e || (i > 0 && (!Identical(key, k) || !Identical(elem, e)))) ok = false;
      key = k;
      elem = e;
    }
    if (!ok) {
      Err(pos, "invalid operation: cannot index " + Describe(x));
      return Operand{};
    }
  }
  if (x.mode == Operand::Constant && x.cval.k == Const::String) {
    Operand i = Expr(ix->index);
    if (i.mode == Operand::Constant) {
      auto iv = i.cval.AsExactInt();
      if (iv && *iv >= 0 && *iv < static_cast<int64_t>(x.cval.Str().size())) {
        Operand r;
        r.pos = x.pos;
        r.expr = ix;
        r.mode = Operand::Constant;
        r.type = Basic(Kind::Uint8);
        r.cval = Const::MakeInt(static_cast<unsigned char>(x.cval.Str()[static_cast<size_t>(*iv)]));
        Materialize(r);
        return r;
      }
      Err(i.pos, "invalid argument: index " + Source(i.expr) + " out of bounds");
      return Operand{};
    }
    Materialize(x);
  }
  ExprNode* base = ValueOf(x);
  const Type* u = Under(x.type);
  bool ptr_array = u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array;
  if (ptr_array) u = Under(u->elem);
  Operand r;
  r.pos = x.pos;
  r.expr = ix;
  r.mode = Operand::Val;
  if (u->kind == Kind::Map) {
    Operand k = Expr(ix->index, u->key);
    ExprNode* kn = AssignTo(k, u->key, "map index");
    const Type* et = u->elem;
    const Type* kt = u->key;
    r.type = et;
    // A key of interface type is hashed even where the lookup needs no
    // hash (nil or small maps), so an unhashable one always panics.
    bool chk = MayBeUnhashable(kt);
    if (chk) {
      r.node = Ex(pos, [base, kn, et, kt](Frame& f) {
        Value m = base->Eval(f);
        Value key = kn->Eval(f);
        CheckHashable(kt, key);
        Value* v = m.obj ? MapOf(m)->Find(key) : nullptr;
        return v ? *v : Zero(et);
      });
    } else {
      r.node = Ex(pos, [base, kn, et](Frame& f) {
        Value m = base->Eval(f);
        Value key = kn->Eval(f);
        if (!m.obj) return Zero(et);
        Value* v = MapOf(m)->Find(key);
        return v ? *v : Zero(et);
      });
    }
    r.comma_ok = Mx(pos, 2, [base, kn, et, kt, chk](Frame& f, Value* out) {
      Value m = base->Eval(f);
      Value key = kn->Eval(f);
      if (chk) CheckHashable(kt, key);
      Value* v = m.obj ? MapOf(m)->Find(key) : nullptr;
      out[0] = v ? *v : Zero(et);
      out[1] = Value::Bool(v != nullptr);
    });
    struct MapPlace : PlaceNode {
      ExprNode* base;
      ExprNode* key;
      const Type* et;
      const Type* kt;
      bool chk;
      Value Find(const Value& m, const Value& k) {
        if (chk) CheckHashable(kt, k);
        Value* v = m.obj ? MapOf(m)->Find(k) : nullptr;
        return v ? *v : Zero(et);
      }
      void Put(const Value& m, const Value& k, Value v) {
        if (!m.obj) PlainRuntimePanic("assignment to entry in nil map", pos);
        MapOf(m)->Insert(k, Value()) = std::move(v);
      }
      Value Load(Frame& f) override {
        Value m = base->Eval(f);
        Value k = key->Eval(f);
        return Find(m, k);
      }
      void Store(Frame& f, Value v) override {
        Value m = base->Eval(f);
        Value k = key->Eval(f);
        Put(m, k, std::move(v));
      }
      void Bind(Frame& f, BoundPlace& b) override {
        b.ref = base->Eval(f);
        b.key = key->Eval(f);
      }
      Value LoadBound(BoundPlace& b) override { return Find(b.ref, b.key); }
      void StoreBound(BoundPlace& b, Value v) override { Put(b.ref, b.key, std::move(v)); }
    };
    auto* pl = Place(pos, NewNode<MapPlace>());
    pl->base = base;
    pl->key = kn;
    pl->et = et;
    pl->kt = kt;
    pl->chk = chk;
    r.place = pl;
    return r;
  }
  Operand i = Expr(ix->index, Basic(Kind::Int));
  if (i.mode == Operand::Bad) return Operand{};
  if (!IsInteger(i.type) && !(i.mode == Operand::Constant && IsUntyped(i.type) && i.cval.IsNumber())) {
    Err(i.pos, "invalid argument: index " + Describe(i) + " must be integer");
    return Operand{};
  }
  if (!UntypedFits(i, Basic(Kind::Int))) return Operand{};
  if (i.mode == Operand::Constant) {
    auto iv = i.cval.AsExactInt();
    if (!iv || *iv < 0) {
      Err(i.pos, "invalid argument: index " + Source(i.expr) + " (constant of type int) must not be negative");
      return Operand{};
    }
    if (u->kind == Kind::Array && *iv >= u->len) {
      Err(i.pos, "invalid argument: index " + Source(i.expr) + " out of bounds [0:" + std::to_string(u->len) + "]");
      return Operand{};
    }
    Materialize(i, Basic(Kind::Int));
  }
  ExprNode* in_ = ValueOf(i);
  bool iu = IsUnsigned(i.type);
  if (u->kind == Kind::String) {
    r.type = Basic(Kind::Uint8);
    r.node = Ex(pos, [base, in_, pos, iu](Frame& f) {
      Value s = base->Eval(f);
      Value iv = in_->Eval(f);
      std::string_view sv = Str(s);
      if ((iu ? iv.u >= sv.size() : (iv.i < 0 || iv.i >= static_cast<int64_t>(sv.size()))))
        IndexPanic(iv.i, iu, static_cast<int64_t>(sv.size()), pos);
      return Value::Int(static_cast<unsigned char>(sv[static_cast<size_t>(iv.i)]));
    });
    return r;
  }
  if (u->kind == Kind::Slice) {
    r.type = u->elem;
    r.addressable = true;
    auto at = [base, in_, pos, iu](Frame& f) -> std::pair<Value, int64_t> {
      Value s = base->Eval(f);
      int64_t k = in_->Eval(f).i;
      int64_t n = SliceLen(s);
      if (k < 0 || k >= n) IndexPanic(k, iu, n, pos);
      return {s, k};
    };
    r.node = Ex(pos, [at](Frame& f) {
      auto [s, k] = at(f);
      return Slc(s)->Get(k);
    });
    struct SlicePlace final : PlaceNode {
      std::function<std::pair<Value, int64_t>(Frame&)> at;
      Value Load(Frame& f) override {
        auto [s, k] = at(f);
        return Slc(s)->Get(k);
      }
      void Store(Frame& f, Value v) override {
        auto [s, k] = at(f);
        Slc(s)->Set(k, std::move(v));
      }
      Value* Addr(Frame& f) override {
        auto [s, k] = at(f);
        SliceObj* so = Slc(s);
        return so->arr->Slot(static_cast<size_t>(so->off + k));
      }
      Value Pointer(Frame& f) override {
        auto [s, k] = at(f);
        SliceObj* so = Slc(s);
        return Value::Obj(Ref<Object>(so->arr.get()), so->off + k);
      }
      ExprNode* base;
      ExprNode* index;
      bool iu;
      void Bind(Frame& f, BoundPlace& b) override {
        b.ref = base->Eval(f);
        b.key = index->Eval(f);
      }
      int64_t IndexBound(BoundPlace& b) {
        int64_t k = b.key.i, n = SliceLen(b.ref);
        if (k < 0 || k >= n) IndexPanic(k, iu, n, pos);
        return k;
      }
      Value* AddrBound(BoundPlace& b) override {
        int64_t k = IndexBound(b);
        SliceObj* so = Slc(b.ref);
        return so->arr->Slot(static_cast<size_t>(so->off + k));
      }
      Value LoadBound(BoundPlace& b) override { return Slc(b.ref)->Get(IndexBound(b)); }
      void StoreBound(BoundPlace& b, Value v) override { Slc(b.ref)->Set(IndexBound(b), std::move(v)); }
    };
    auto* pl = Place(pos, NewNode<SlicePlace>());
    pl->at = at;
    pl->base = base;
    pl->index = in_;
    pl->iu = iu;
    r.place = pl;
    return r;
  }
  if (u->kind == Kind::Array) {
    r.type = u->elem;
    r.addressable = x.addressable || ptr_array;
    int64_t n = u->len;
    bool pa = ptr_array;
    auto at = [base, in_, pos, n, pa, iu](Frame& f) -> std::pair<Value, int64_t> {
      Value a = base->Eval(f);
      if (pa) {
        if (!a.obj) NilDeref(pos);
        Value inner = Arr(a)->v[static_cast<size_t>(a.i)];
        a = std::move(inner);
      }
      int64_t k = in_->Eval(f).i;
      if (k < 0 || k >= n) IndexPanic(k, iu, n, pos);
      // The element's index in the array's storage.
      return {a, k + static_cast<int64_t>(ArrayStart(a))};
    };
    r.node = Ex(pos, [at](Frame& f) {
      auto [a, k] = at(f);
      return Arr(a)->Get(static_cast<size_t>(k));
    });
    struct ArrayPlace final : PlaceNode {
      std::function<std::pair<Value, int64_t>(Frame&)> at;
      Value Load(Frame& f) override {
        auto [a, k] = at(f);
        return Arr(a)->Get(static_cast<size_t>(k));
      }
      void Store(Frame& f, Value v) override {
        auto [a, k] = at(f);
        Arr(a)->Set(static_cast<size_t>(k), std::move(v));
      }
      Value* Addr(Frame& f) override {
        auto [a, k] = at(f);
        return Arr(a)->Slot(static_cast<size_t>(k));
      }
      Value Pointer(Frame& f) override {
        auto [a, k] = at(f);
        return Value::Obj(a.obj, k);
      }
      ExprNode* base;
      ExprNode* index;
      bool by_pointer;
      PlaceNode* inner;  // of the array itself, when not reached by a pointer
      int64_t n;
      bool iu;
      void Bind(Frame& f, BoundPlace& b) override {
        if (by_pointer) {
          b.ref = base->Eval(f);
        } else if (inner) {
          // The array's own place is reached now (its key is free again).
          inner->Bind(f, b);
          b.addr = inner->AddrBound(b);
        } else {
          PlaceNode::Bind(f, b);
          return;
        }
        b.key = index->Eval(f);
      }
      // The array holding the bound element, and the element's index in *k.
      ArrObj* ArrayBound(BoundPlace& b, size_t* k) {
        Value* a = b.addr;
        if (by_pointer) {
          if (!b.ref.obj) NilDeref(pos);
          a = &Arr(b.ref)->v[static_cast<size_t>(b.ref.i)];
        }
        int64_t i = b.key.i;
        if (i < 0 || i >= n) IndexPanic(i, iu, n, pos);
        *k = static_cast<size_t>(i) + ArrayStart(*a);
        return Arr(*a);
      }
      Value* AddrBound(BoundPlace& b) override {
        if (!by_pointer && !inner) return b.addr;
        size_t k;
        return ArrayBound(b, &k)->Slot(k);
      }
      Value LoadBound(BoundPlace& b) override {
        if (!by_pointer && !inner) return PlaceNode::LoadBound(b);
        size_t k;
        return ArrayBound(b, &k)->Get(k);
      }
      void StoreBound(BoundPlace& b, Value v) override {
        if (!by_pointer && !inner) return PlaceNode::StoreBound(b, std::move(v));
        size_t k;
        ArrayBound(b, &k)->Set(k, std::move(v));
      }
    };
    if (r.addressable) {
      auto* pl = Place(pos, NewNode<ArrayPlace>());
      pl->at = at;
      pl->base = base;
      pl->index = in_;
      pl->by_pointer = pa;
      pl->inner = pa ? nullptr : PlaceOf(x);
      pl->n = n;
      pl->iu = iu;
      r.place = pl;
    }
    return r;
  }
  Err(x.pos, "invalid operation: cannot index " + Describe(x));
  return Operand{};
}

Operand Compiler::Slice(const ast::SliceExpr* sx) {
  Operand x = Expr(sx->x);
  if (x.mode == Operand::Bad) return x;
  if (IsTypeParam(x.type) && !CoreType(x.type, true)) {
    Err(x.pos, "invalid operation: cannot slice " + Describe(x) + ": " + TypeString(x.type) + " has no core type");
    return Operand{};
  }
  // The length is known before running for arrays, pointers to arrays
  // and constant strings: constant indices past it are refused.
  int64_t known_len = -1;
  if (const Type* xu = Under(x.type)) {
    if (xu->kind == Kind::Array) known_len = xu->len;
    else if (xu->kind == Kind::Pointer && UKind(xu->elem) == Kind::Array) known_len = Under(xu->elem)->len;
    else if (x.mode == Operand::Constant && x.cval.k == Const::String) known_len = static_cast<int64_t>(x.cval.Str().size());
  }
  if (x.mode == Operand::Constant) Materialize(x);
  if (UKind(x.type) == Kind::Array) NoteAddressed(sx->x);
  int32_t pos = sx->lbrack;
  ExprNode* base = ValueOf(x);
  ExprNode* idx[3] = {nullptr, nullptr, nullptr};
  const ast::Expr* es[3] = {sx->low, sx->high, sx->max};
  int64_t cidx[3] = {-1, -1, -1};  // constant index values, -1 where not constant
  bool uidx[3] = {false, false, false};  // indices of unsigned types
  for (int k = 0; k < 3; ++k) {
    if (!es[k]) continue;
    Operand i = Expr(es[k], Basic(Kind::Int));
    if (i.mode == Operand::Bad) return Operand{};
    uidx[k] = IsUnsigned(i.type);
    if (i.mode == Operand::Constant) {
      auto v = i.cval.AsExactInt();
      if (!v || *v < 0) {
        Err(i.pos, "invalid argument: index " + Source(i.expr) + " must not be negative");
        return Operand{};
      }
      if (known_len >= 0 && *v > known_len) {
        Err(i.pos, "invalid argument: index " + std::to_string(*v) + " out of bounds [0:" + std::to_string(known_len + 1) + "]");
        return Operand{};
      }
      cidx[k] = *v;
      Materialize(i, Basic(Kind::Int));
    } else if (!IsInteger(i.type)) {
      Err(i.pos, "invalid argument: index " + Describe(i) + " must be integer");
      return Operand{};
    }
    idx[k] = ValueOf(i);
  }
  // Constant indices must not decrease (an omitted high or max index is the
  // known length).
  if (!es[0]) cidx[0] = 0;
  if (!es[1] && known_len >= 0) cidx[1] = known_len;
  if (!es[2] && sx->slice3 && known_len >= 0) cidx[2] = known_len;
  for (int a = 0; a < 2; ++a) {
    if (cidx[a] <= 0) continue;
    for (int b = a + 1; b < 3; ++b)
      if (cidx[b] >= 0 && cidx[b] < cidx[a]) {
        Err(es[b] ? es[b]->pos() : sx->pos(), "invalid slice indices: " + std::to_string(cidx[b]) + " < " + std::to_string(cidx[a]));
        return Operand{};
      }
  }
  const Type* u = Under(x.type);
  Operand r;
  r.pos = x.pos;
  r.expr = sx;
  r.mode = Operand::Val;
  r.fresh = true;
  ExprNode *lo = idx[0], *hi = idx[1], *mx = idx[2];
  if (u->kind == Kind::String) {
    if (sx->slice3) {
      Err(pos, "invalid operation: 3-index slice of string");
      return Operand{};
    }
    r.type = x.type->kind == Kind::UntypedString ? Basic(Kind::String) : x.type;
    bool lu = uidx[0], hu = uidx[1];
    r.node = Ex(pos, [base, lo, hi, pos, lu, hu](Frame& f) {
      Value s = base->Eval(f);
      std::string_view sv = Str(s);
      int64_t n = static_cast<int64_t>(sv.size());
      int64_t l = lo ? lo->Eval(f).i : 0;
      int64_t h = hi ? hi->Eval(f).i : n;
      if (PastBound(h, n)) BoundsPanic(Bounds::SliceAlen, h, hu, n, pos);
      if (PastBound(l, h)) BoundsPanic(Bounds::SliceB, l, lu, h, pos);
      return MakeString(std::string(sv.substr(static_cast<size_t>(l), static_cast<size_t>(h - l))));
    });
    return r;
  }
  bool is_array = u->kind == Kind::Array || (u->kind == Kind::Pointer && UKind(u->elem) == Kind::Array);
  if (u->kind != Kind::Slice && !is_array) {
    Err(x.pos, "cannot slice " + Describe(x));
    return Operand{};
  }
  if (u->kind == Kind::Array && !x.addressable) {
    Err(x.pos, "invalid operation: " + Source(sx) + " (slice of unaddressable value)");
    return Operand{};
  }
  bool ptr = u->kind == Kind::Pointer;
  const Type* elem = ptr ? Under(u->elem)->elem : u->elem;
  r.type = u->kind == Kind::Slice ? x.type : in.types.Slice(elem);
  int64_t alen = !is_array ? 0 : ptr ? Under(u->elem)->len : u->len;
  // The bounds are checked from the last index to the first, each against
  // the one after it; a slice's own bound is its capacity, an array's its
  // length.
  uint8_t unsigned_idx = (uidx[0] ? 1 : 0) | (uidx[1] ? 2 : 0) | (uidx[2] ? 4 : 0);
  r.node = Ex(pos, [base, lo, hi, mx, is_array, ptr, alen, pos, unsigned_idx](Frame& f) {
    Value s = base->Eval(f);
    Ref<ArrObj> arr;
    int64_t off = 0, len = 0, cap = 0;
    if (is_array) {
      if (ptr) {
        if (!s.obj) NilDeref(pos);
        Value inner = Arr(s)->v[static_cast<size_t>(s.i)];
        s = std::move(inner);
      }
      arr = Ref<ArrObj>(Arr(s));
      off = static_cast<int64_t>(ArrayStart(s));
      len = cap = alen;
    } else if (s.obj) {
      SliceObj* so = Slc(s);
      arr = so->arr;
      off = so->off;
      len = so->len;
      cap = so->cap;
    }
    int64_t l = lo ? lo->Eval(f).i : 0;
    int64_t h = hi ? hi->Eval(f).i : len;
    int64_t m = mx ? mx->Eval(f).i : cap;
    if (mx) {
      if (PastBound(m, cap)) BoundsPanic(is_array ? Bounds::Slice3Alen : Bounds::Slice3Acap, m, unsigned_idx & 4, cap, pos);
      if (PastBound(h, m)) BoundsPanic(Bounds::Slice3B, h, unsigned_idx & 2, m, pos);
      if (PastBound(l, h)) BoundsPanic(Bounds::Slice3C, l, unsigned_idx & 1, h, pos);
    } else {
      if (PastBound(h, cap)) BoundsPanic(is_array ? Bounds::SliceAlen : Bounds::SliceAcap, h, unsigned_idx & 2, cap, pos);
      if (PastBound(l, h)) BoundsPanic(Bounds::SliceB, l, unsigned_idx & 1, h, pos);
    }
    if (!arr) return Value();
    return Value::Obj(Ref<Object>(new SliceObj(arr, off + l, h - l, m - l)));
  });
  return r;
}

// --- Type assertions -------------------------------------------------------

Operand Compiler::TypeAssert(const ast::TypeAssertExpr* ta) {
  Operand x = Expr(ta->x);
  if (x.mode == Operand::Bad) return x;
  int32_t pos = ta->lparen;
  if (!ta->type) {
    Err(x.pos, "invalid syntax tree: use of .(type) outside type switch");
    return Operand{};
  }
  if (x.mode == Operand::Val && x.type->kind == Kind::Named && x.type->constraint) {
    Err(x.pos, "invalid operation: cannot use type assertion on type parameter value " + Describe(x));
    return Operand{};
  }
  if (!IsInterface(x.type) || x.mode != Operand::Val) {
    Err(x.pos, "invalid operation: " + Source(ta->x) + " (" + (x.mode == Operand::Constant ? "constant" : "variable") +
                   " of type " + TypeString(x.type) + ") is not an interface");
    return Operand{};
  }
  const Type* t = ResolveType(ta->type);
  if (t == InvalidType()) return Operand{};
  if (!IsInterface(t)) {
    std::string missing;
    bool wrong = false;
    if (!Implements(t, x.type, &missing, &wrong) && !in_instance && !t->constraint) {
      Err(ta->pos(), "impossible type assertion: " + Source(ta) + "\n\t" + TypeString(t) + " does not implement " +
                         TypeString(x.type) + " " + MissingMethod(t, x.type, missing, wrong));
      return Operand{};
    }
  }
  ExprNode* n = ValueOf(x);
  bool to_iface = IsInterface(t);
  const Type* src = x.type;
  auto check = [t, to_iface](const Value& v) {
    if (!v.type) return false;
    if (to_iface) return Implements(v.type, t);
    return Identical(v.type, t);
  };
  Operand r;
  r.pos = x.pos;
  r.expr = ta;
  r.mode = Operand::Val;
  r.type = t;
  r.fresh = true;
  r.node = Ex(pos, [n, check, t, src, to_iface, pos](Frame& f) {
    Value v = n->Eval(f);
    if (!check(v)) {
      std::string msg = "interface conversion: ";
      if (!v.type) {
        // Go names the asserted-from interface type when asserting a
        // concrete type (interface {} is nil, not int), not when asserting
        // an interface type.
        msg += (to_iface ? std::string("interface") : TypeString(src)) + " is nil, not " + TypeString(t);
      } else if (to_iface) {
        std::string missing;
        Implements(v.type, t, &missing);
        msg += TypeString(v.type) + " is not " + TypeString(t) + ": missing method " + missing;
      } else {
        msg += TypeString(src) + " is " + TypeString(v.type) + ", not " + TypeString(t);
      }
      GoPanic p;
      p.value = MakeString(msg);
      p.type = RuntimeErrorType();
      p.runtime_error = true;
      p.pos = pos;
      ThrowPanic(std::move(p));
    }
    if (!to_iface) v.type = nullptr;
    return v;
  });
  r.comma_ok = Mx(pos, 2, [n, check, t, to_iface](Frame& f, Value* out) {
    Value v = n->Eval(f);
    bool ok = check(v);
    if (ok) {
      if (!to_iface) v.type = nullptr;
      out[0] = std::move(v);
    } else {
      out[0] = Zero(t);
    }
    out[1] = Value::Bool(ok);
  });
  return r;
}

void Compiler::MarkAddressed(const ast::Expr* e) {
  NoteAddressed(e);
  while (e) {
    if (auto* p = e->As<ast::ParenExpr>()) {
      e = p->x;
      continue;
    }
    if (auto* id = e->As<ast::Ident>()) {
      Entity* en = scope->Find(id->name);
      if (en && en->local) en->local->boxed = true;
      return;
    }
    if (auto* s = e->As<ast::SelectorExpr>()) {
      // Fields of struct values live in the struct's own storage.
      (void)s;
      return;
    }
    return;
  }
}

}  // namespace drovan::gointerp
