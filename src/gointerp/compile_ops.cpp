// Checking and lowering of operators: arithmetic, comparison, shifts and
// the unary operators.
#include <cmath>

#include "gointerp/compiler.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

std::string OpString(Token t) { return std::string(golang::TokenString(t)); }

// 1 with the sign of an infinite f, else 0 with the sign of f.
double InfToOne(double f) { return std::copysign(std::isinf(f) ? 1.0 : 0.0, f); }

// Why values of the incomparable type t cannot be compared, in Go's words.
std::string IncomparableCause(const Type* t) {
  // The switch looks at the underlying type, so a named slice type gets the slice message; the
  // last return prints t itself and so keeps the declared name. A struct is blamed on its first
  // incomparable field: struct{ a int; b []int } gives "struct containing []int cannot be
  // compared".
  const Type* u = Under(t);
  switch (u->kind) {
    case Kind::Slice: return "slice can only be compared to nil";
    case Kind::Func: return "func can only be compared to nil";
    case Kind::Map: return "map can only be compared to nil";
    case Kind::Struct:
      for (const Field& f : u->fields)
        if (!Comparable(f.type)) return "struct containing " + TypeString(f.type) + " cannot be compared";
      break;
    case Kind::Array: return TypeString(u) + " cannot be compared";
    default: break;
  }
  return TypeString(t) + " cannot be compared";
}

}  // namespace

// Complex division as Go's runtime does it: Smith's algorithm, then the
// infinities and zeros C99 gives where that yields NaN in both parts.
ComplexParts ComplexDiv(ComplexParts n, ComplexParts m) {
  double e, f;
  // Dividing by the larger part of m keeps |ratio| at most 1, so neither part is squared, which
  // could overflow. For (1+2i)/(3+4i) the second branch runs: ratio 0.75, denom 6.25, e =
  // 2.75/6.25 = 0.44 and f = 0.5/6.25 = 0.08. A zero divisor takes the first branch, where 0/0
  // makes both parts NaN and so leads to the repair below.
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
  // A NaN in just one part is a proper result and stays. Only when both are NaN is the quotient
  // worked out again from the operands, and if none of the three cases applies the NaNs stand.
  if (std::isnan(e) && std::isnan(f)) {
    double a = n.re, b = n.im, c = m.re, d = m.im;
    auto finite = [](double v) { return std::isfinite(v); };
    // A zero divisor gives an infinity with the sign of its real part, scaled by each part of n.
    // So 1/0 comes out as +Inf in e, and as Inf * 0 = NaN in f.
    if (c == 0 && d == 0 && (!std::isnan(a) || !std::isnan(b))) {
      e = std::copysign(HUGE_VAL, c) * a;
      f = std::copysign(HUGE_VAL, c) * b;
    } else if ((std::isinf(a) || std::isinf(b)) && finite(c) && finite(d)) {
      // An infinite part shrinks to 1 and any other part to 0, signs kept, so the products only
      // settle the direction of the result. (Inf+NaN i)/(1+1i) becomes a = 1, b = 0, giving e =
      // +Inf and f = -Inf.
      a = InfToOne(a);
      b = InfToOne(b);
      e = HUGE_VAL * (a * c + b * d);
      f = HUGE_VAL * (b * c - a * d);
    } else if ((std::isinf(c) || std::isinf(d)) && finite(a) && finite(b)) {
      // The mirror case, finite over infinite: the same reduction is applied to the divisor, and
      // multiplying by 0 leaves zeros that carry the right signs.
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
  // Builds the run-time node for a op b. Both nodes must already yield type t: the caller does the
  // conversions, and t alone selects the string, complex, float or integer form. An operator the
  // chosen form lacks is reported here and comes back as a Bad operand without a node.
  Operand x;
  x.pos = pos;
  x.mode = Operand::Val;
  x.type = t;
  x.fresh = true;
  Kind k = UKind(t);
  if (k == Kind::String) {
    // No look at op: Binary lets strings through for + alone, so every string operation reaching
    // this point is a concatenation.
    x.node = Ex(pos, [a, b](Frame& f) {
      Value l = a->Eval(f);
      Value r = b->Eval(f);
      // A string value without an obj joins as the empty string, so the other operand is returned
      // as it is and JoinStrings is skipped. If both lack one, l is returned.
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
    // Each closure captures fin by value along with the two nodes, because it runs long after this
    // call has returned.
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
    // float32 operations are done in double and rounded once. That gives the same answer as
    // float32 arithmetic for these four operators, since a double has more than twice the
    // precision: 16777216 + 1 is 16777217 in double and rounds to 16777216. Dropping the rounding
    // would let extra digits leak into later operations.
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
  // From here t is taken to be an integer type, as Binary refuses other non-numeric types before
  // calling. IntArith gets the first try, and a null from it means it has no node for op; / and %
  // then go to IntDivision, and what is left is an error.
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

// Folds two constants at compile time. It fixes the result type, converts typed operands, then
// tries the representations in order: string, bool, complex, int64, big integer and last Real.
// Each failure is reported here and returned as Bad, so a caller only has to pass the operand on.
// whole is the complete expression, used to word overflow errors; it may be null, as in Binary's
// call for && and ||.
Operand Compiler::ConstBinary(int32_t pos, Token op, const Operand& x, const Operand& y, const ast::Expr* whole) {
  // A typed result that does not fit its type, said as Go says it.
  auto OverflowErr = [&](const Operand& res, const Type* t, int32_t at) {
    // Without the whole expression the message can only quote the value and stands at the position
    // given. With it, the expression itself is described, and the error moves to where that
    // expression starts.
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
  // A typed operand decides the type even when it stands on the right. Between two untyped ones
  // the order of the Kind enumerators is the ranking, so moving an untyped kind in that enum would
  // change the types of constant expressions; on a tie x's type stays.
  if (IsUntyped(x.type) && !IsUntyped(y.type)) t = y.type;
  if (IsUntyped(x.type) && IsUntyped(y.type) && y.type->kind > x.type->kind) t = y.type;
  r.type = t;
  // An untyped operand of a typed float operation is first converted (and
  // so rounded) to that type.
  const Const& a = IsUntyped(t) ? x.cval : RoundToType(x.cval, t);
  const Const& b = IsUntyped(t) ? y.cval : RoundToType(y.cval, t);
  bool cmp = op == Token::EQL || op == Token::NEQ || op == Token::LSS || op == Token::LEQ || op == Token::GTR ||
             op == Token::GEQ;
  // Only + and the six comparisons return from this block. Any other operator on two strings falls
  // through to the number test below, which rejects it.
  if (a.k == Const::String && b.k == Const::String) {
    if (op == Token::ADD) {
      r.cval = Const::MakeString(std::string(a.Str()).append(b.Str()));
      return r;
    }
    if (cmp) {
      // One three-way comparison serves all six operators: c is negative, zero or positive, and
      // the chain picks the test for op.
      int c = a.Str().compare(b.Str());
      bool v = op == Token::EQL ? c == 0 : op == Token::NEQ ? c != 0
                                       : op == Token::LSS   ? c < 0
                                       : op == Token::LEQ   ? c <= 0
                                       : op == Token::GTR   ? c > 0
                                                            : c >= 0;
      r.cval = Const::MakeBool(v);
      // A comparison gives an untyped bool even between typed constants, so the result can still
      // become any named boolean type.
      r.type = Basic(Kind::UntypedBool);
      return r;
    }
  }
  if (a.k == Const::Bool && b.k == Const::Bool) {
    bool v;
    // && and || keep the operands' type, so two constants of a named boolean type give that type
    // again, while == and != replace it with untyped bool.
    switch (op) {
      case Token::LAND: v = a.b && b.b; break;
      case Token::LOR: v = a.b || b.b; break;
      case Token::EQL:
        v = a.b == b.b;
        r.type = Basic(Kind::UntypedBool);
        break;
      case Token::NEQ:
        v = a.b != b.b;
        r.type = Basic(Kind::UntypedBool);
        break;
      default:
        Err(pos, "invalid operation: operator " + OpString(op) + " not defined on bool");
        r.mode = Operand::Bad;
        return r;
    }
    r.cval = Const::MakeBool(v);
    return r;
  }
  if (!a.IsNumber() || !b.IsNumber()) {
    Err(pos, "invalid operation: mismatched constant types");
    r.mode = Operand::Bad;
    return r;
  }
  // One complex value, or a complex type, pulls both operands into complex arithmetic; an untyped
  // result is retyped to match, and so are the error messages built from t.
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
      // Comparing eq with "is this ==" flips the answer for !=: for unequal values under != both
      // sides are false, which gives true.
      r.cval = Const::MakeBool(eq == (op == Token::EQL));
      r.type = Basic(Kind::UntypedBool);
      return r;
    }
    switch (op) {
      // Each part of a sum or difference depends on that part of the operands alone, so its int
      // mark survives when both operands have it there.
      case Token::ADD: r.cval = Const::MakeComplex(p.Re() + q.Re(), p.Imag() + q.Imag(), p.re_int && q.re_int, p.im_int && q.im_int); break;
      case Token::SUB: r.cval = Const::MakeComplex(p.Re() - q.Re(), p.Imag() - q.Imag(), p.re_int && q.re_int, p.im_int && q.im_int); break;
      case Token::MUL: {
        // Each part of a product mixes all four input parts, so a single unmarked one costs both
        // results their mark. A quotient passes no marks at all.
        bool ints = p.re_int && p.im_int && q.re_int && q.im_int;
        r.cval = Const::MakeComplex(p.Re() * q.Re() - p.Imag() * q.Imag(), p.Re() * q.Imag() + p.Imag() * q.Re(), ints, ints);
        break;
      }
      case Token::QUO: {
        // The divisor's squared magnitude is zero when both its parts are, so one sign test covers
        // division by zero. For (1+2i)/(3+4i), d is 25 and the parts are 11/25 and 2/25.
        Real d = q.Re() * q.Re() + q.Imag() * q.Imag();
        if (d.Sign() == 0) {
          // Reported at the divisor's own expression where there is one, not at the operator.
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
    // Checked for untyped results as well, which have no type to overflow but still must not
    // become infinite.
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
  // The type counts as well as the representation: float64(7)/2 may hold two integer values, yet
  // must give 3.5 and not 3, so a float type leaves the integer paths.
  bool integer = a.k == Const::Int && b.k == Const::Int && !IsFloat(t);
  if (cmp) {
    // The cheapest exact comparison that fits: int64 values, then big integers, then rationals.
    // The difference of the two tests gives -1, 0 or 1, so 3 against 5 is 0 - 1 = -1. GMP's cmp
    // needs the leading :: because the local bool cmp hides it.
    int c = a.IsSmallInt() && b.IsSmallInt() ? (a.SmallInt() > b.SmallInt()) - (a.SmallInt() < b.SmallInt())
            : integer                        ? ::cmp(a.IntValue(), b.IntValue())
                                             : Cmp(a.Rat(), b.Rat());
    bool v = op == Token::EQL ? c == 0 : op == Token::NEQ ? c != 0
                                     : op == Token::LSS   ? c < 0
                                     : op == Token::LEQ   ? c <= 0
                                     : op == Token::GTR   ? c > 0
                                                          : c >= 0;
    r.cval = Const::MakeBool(v);
    r.type = Basic(Kind::UntypedBool);
    return r;
  }
  // The last part of the condition keeps / out of here when the result type is an untyped
  // non-integer kind: 1/2 must then be 0.5, and the word division would cut it to 0.
  if (integer && a.IsSmallInt() && b.IsSmallInt() && (op != Token::QUO || !IsUntyped(t) || t->kind == Kind::UntypedInt || t->kind == Kind::UntypedRune)) {
    // Both operands within int64: the word result when it stays there (a
    // division by zero or a result past int64 takes the exact path below).
    int64_t l = a.SmallInt(), m = b.SmallInt(), v = 0;
    bool done = true;
    switch (op) {
      case Token::ADD: done = !__builtin_add_overflow(l, m, &v); break;
      case Token::SUB: done = !__builtin_sub_overflow(l, m, &v); break;
      case Token::MUL: done = !__builtin_mul_overflow(l, m, &v); break;
      case Token::QUO:
        // INT64_MIN / -1 is 2^63, one more than int64 holds, and the machine division may trap, so
        // it is left to the big integers.
        done = m != 0 && !(l == INT64_MIN && m == -1);
        if (done) v = l / m;
        break;
      case Token::REM:
        done = m != 0;
        // Any remainder by -1 is 0. It is answered without dividing because INT64_MIN % -1 is
        // undefined in C++.
        if (done) v = m == -1 ? 0 : l % m;
        break;
      // The bitwise operators cannot leave int64, so done stays true for them.
      case Token::AND: v = l & m; break;
      case Token::OR: v = l | m; break;
      case Token::XOR: v = l ^ m; break;
      case Token::AND_NOT: v = l & ~m; break;
      // An operator unknown here is passed to the exact path, which reports it.
      default: done = false; break;
    }
    if (done) {
      r.cval = Const::MakeInt(v);
      // Fitting in int64 is not enough for a narrower type: int8(100) + 100 gives 200 without
      // overflowing the word, and is refused here.
      if (!IsUntyped(t) && !Representable(r.cval, t)) {
        OverflowErr(r, t, pos);
        r.mode = Operand::Bad;
      }
      return r;
    }
  }
  // The second half admits values of an integer type that are not stored as Int but are whole
  // numbers, so they too divide and mask as integers.
  if (integer || (IsInteger(t) && a.IsIntegral() && b.IsIntegral())) {
    mpz_class l = a.IntValue(), m = b.IntValue(), v;
    // Stays null for the operators that set no name, and the message is then a plain "constant
    // overflow".
    const char* what = nullptr;  // the operation, for overflow messages
    switch (op) {
      case Token::ADD:
        v = l + m;
        what = "addition";
        break;
      case Token::SUB:
        v = l - m;
        what = "subtraction";
        break;
      case Token::MUL:
        v = l * m;
        what = "multiplication";
        break;
      case Token::QUO:
        if (sgn(m) == 0) {
          Err(y.expr ? y.expr->pos() : y.pos, "invalid operation: division by zero");
          r.mode = Operand::Bad;
          return r;
        }
        if (IsUntyped(t) && t->kind != Kind::UntypedInt && t->kind != Kind::UntypedRune) {
          // An untyped float quotient of two whole numbers is kept as a fraction and leaves at
          // once, since the bit limit and type check below are for integer results.
          r.cval = Const::MakeFloat(Real(mpq_class(l, m)));
          return r;
        }
        // Truncates toward zero, as Go requires: -7 / 2 is -3, and the matching remainder below is
        // -1. A floor division would give -4 and 1.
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
      // GMP treats negative numbers as two's complement of unlimited width, so -1 & 255 is 255,
      // the same as on the int64 path.
      case Token::AND: v = l & m; break;
      case Token::OR: v = l | m; break;
      case Token::XOR:
        v = l ^ m;
        what = "bitwise XOR";
        break;
      case Token::AND_NOT: v = l & ~m; break;
      default:
        Err(pos, "invalid operation: operator " + OpString(op) + " not defined on integer constant");
        r.mode = Operand::Bad;
        return r;
    }
    // The size limit comes before the type check, so a huge result is called a constant overflow
    // even when it has a type. The size ignores the sign, so both directions have the same limit.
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
  // What remains has a fractional value or a float type. Only the four basic operations exist for
  // it; %, the bitwise operators and the rest are refused, with the error placed at the left
  // operand.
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
    default:
      Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(x));
      r.mode = Operand::Bad;
      return r;
  }
  r.cval = Const::MakeFloat(v);
  if (r.cval.IsInf()) {
    Err(pos, "constant result is not representable");
    r.mode = Operand::Bad;
    return r;
  }
  // The result is now stored as a float, so another untyped kind taken from the operands gives way
  // to untyped float.
  if (IsUntyped(t) && t->kind != Kind::UntypedFloat) r.type = Basic(Kind::UntypedFloat);
  if (!IsUntyped(t) && IsFloat(t)) {
    // A typed float constant holds its type's precision.
    if (!Representable(r.cval, t)) {
      OverflowErr(r, t, pos);
      r.mode = Operand::Bad;
      return r;
    }
    // Range is tested on the unrounded value first, then the value is rounded. float32(1)/3
    // therefore becomes the nearest float32 to one third, and later constant expressions start
    // from that value.
    r.cval = RoundToType(r.cval, t);
  }
  return r;
}

// Compares two operands, not both constant when Binary calls it. Type parameters and nil are
// settled first, then both sides are brought to one type t with nodes a and b, and last the node
// is chosen by t's kind. With switch_case, x is the case value and y the switch's tag, which
// changes only the error messages. x and y are copies because the conversions modify them.
Operand Compiler::Compare(int32_t pos, Token op, Operand x, Operand y, bool switch_case) {
  Operand r;
  r.pos = pos;
  r.mode = Operand::Val;
  r.type = Basic(Kind::UntypedBool);
  r.fresh = true;
  // An invalid comparison, with its cause, reported at operand `at` (at a
  // switch's case value, always).
  auto fail = [&](const Operand& at, const std::string& cause) {
    if (switch_case)
      Err(x.pos, "invalid case " + Source(x.expr) + " in switch on " + Source(y.expr) + " (" + cause + ")");
    else
      Err(at.pos, "invalid operation: " + Source(x.expr) + " " + OpString(op) + " " + Source(y.expr) + " (" + cause +
                      ")");
    r.mode = Operand::Bad;
    return r;
  };
  // An untyped operand that cannot take the type t of the other operand:
  // the implicit conversion fails, as Go reports it.
  auto unconvertible = [&](const Operand& c, const Type* t) {
    Err(c.pos, "cannot convert " + Describe(c) + " to " + TypeString(IsTypeParam(t) ? t : Under(t)));
    r.mode = Operand::Bad;
    return r;
  };
  // Bring both to one type.
  const Type* t = nullptr;
  // A type parameter appears as a named type that has a constraint.
  auto tparam = [](const Operand& o) { return o.type && o.type->kind == Kind::Named && o.type->constraint; };
  if (tparam(x) || tparam(y)) {
    const Operand& p = tparam(x) ? x : y;
    auto nilable = [](const Type* u) {
      Kind k = u->kind;
      return k == Kind::Pointer || k == Kind::Slice || k == Kind::Map || k == Kind::Func || k == Kind::Interface;
    };
    // nil is accepted beside a type parameter only if every type of its set can be nil; a single
    // int in the set is enough for a mismatch. The nil side is printed through the untyped nil
    // type, whatever its operand holds.
    if ((x.IsNil() || y.IsNil()) && !EveryTerm(p.type, nilable))
      return fail(x.IsNil() ? x : y, "mismatched types " + TypeString(x.IsNil() ? Basic(Kind::UntypedNil) : x.type) +
                                         " and " + TypeString(y.IsNil() ? Basic(Kind::UntypedNil) : y.type));
    bool eq = op == Token::EQL || op == Token::NEQ;
    if (eq && !x.IsNil() && !y.IsNil() && !TypeParamComparable(p.type))
      return fail(p, EmptyTypeSet(p.type) ? "empty type set" : "incomparable types in type set");
    if (!eq && IsInterface(p.type))
      return fail(p, "type parameter " + TypeString(p.type) + " is not comparable with " + OpString(op));
  }
  if (x.IsNil() && y.IsNil()) {
    Err(pos, "invalid operation: nil " + OpString(op) + " nil (operator " + OpString(op) + " not defined on nil)");
    r.mode = Operand::Bad;
    return r;
  }
  if (x.IsNil() || y.IsNil()) {
    // Exactly one side is nil here, since nil against nil has just been refused. Only the other
    // side is evaluated at run time.
    Operand& other = x.IsNil() ? y : x;
    Kind k = UKind(other.type);
    if (k != Kind::Pointer && k != Kind::Slice && k != Kind::Map && k != Kind::Func && k != Kind::Interface) {
      // A nil case converts to the tag's type first.
      if (switch_case && x.IsNil()) return unconvertible(x, y.type);
      return fail(y, "mismatched types " + TypeString(x.type) + " and " + TypeString(y.type));
    }
    ExprNode* n = ValueOf(other);
    bool iface = k == Kind::Interface;
    bool eq = op == Token::EQL;
    if (op != Token::EQL && op != Token::NEQ) {
      Err(pos, "invalid operation: operator " + OpString(op) + " not defined on nil");
      r.mode = Operand::Bad;
      return r;
    }
    // An interface is nil when it has no dynamic type, while the other kinds are nil when they
    // have no obj. The two tests must stay apart: an interface holding a nil *T has a type, so it
    // is not equal to nil.
    r.node = ExB(pos, [n, iface, eq](Frame& f) {
      Value v = n->Eval(f);
      bool isnil = iface ? v.type == nullptr : !v.obj;
      return isnil == eq;
    });
    return r;
  }
  // Whether operand c (untyped, or not an interface compared with one)
  // can take t, the other operand's type (reported when not).
  auto TakesType = [&](const Operand& c) {
    // t is captured by reference, so a branch has to set it before calling this, as the two users
    // below do.
    if (KindMismatch(c, t)) {
      // A case value is converted to the tag's type whatever its kind.
      if (switch_case) unconvertible(c, t);
      else fail(y, "mismatched types " + TypeString(x.type) + " and " + TypeString(y.type));
      return false;
    }
    if (!UntypedFitsTypeParam(c, t) || !UntypedFits(c, t)) return false;
    // An untyped constant takes a pointer, slice, map or function type (or
    // a non-empty interface) only as nil, which is handled above.
    if (Operand probe = c; IsUntyped(c.type) && !IsTypeParam(t) && !Assignable(probe, t)) {
      unconvertible(c, t);
      return false;
    }
    return true;
  };
  ExprNode *a, *b;
  if (Identical(x.type, y.type) || (IsUntyped(x.type) && IsUntyped(y.type))) {
    // Two untyped operands that are not both constants, such as (a < b) == true. x takes its
    // default type first and y is then converted to that, so they cannot end up with different
    // types.
    if (IsUntyped(x.type)) {
      Materialize(x);
      Materialize(y, x.type);
    }
    t = x.type;
    a = ValueOf(x);
    b = ValueOf(y);
  } else if (IsUntyped(x.type) || (IsInterface(y.type) && !IsInterface(x.type) && Assignable(x, y.type))) {
    // An interface compared with a concrete value: the concrete side is converted to the interface
    // type, so both nodes yield interface values. In every branch a stays the left operand and b
    // the right, whichever one is converted.
    t = y.type;
    if (!TakesType(x)) {
      r.mode = Operand::Bad;
      return r;
    }
    a = AssignTo(x, t, "comparison");
    b = ValueOf(y);
  } else if (IsUntyped(y.type) || (IsInterface(x.type) && !IsInterface(y.type) && Assignable(y, x.type))) {
    t = x.type;
    if (!TakesType(y)) {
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
    return fail(y, "mismatched types " + TypeString(x.type) + " and " + TypeString(y.type));
  }
  // A conversion that failed shows in the operand's mode, so it has to be read before a or b is
  // built into a node.
  if (x.mode == Operand::Bad || y.mode == Operand::Bad) {
    r.mode = Operand::Bad;
    return r;
  }
  bool ordered = op != Token::EQL && op != Token::NEQ;
  Kind k = UKind(t);
  if (ordered) {
    // Only non-complex numbers and strings have an order. Booleans, pointers, structs and
    // interfaces end here under < and its relatives.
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
        // Compared rather than subtracted, because l - m can overflow: INT64_MIN - 1 would wrap to
        // a positive number and reverse the answer.
        int64_t l = a->EvalInt(f), m = b->EvalInt(f);
        return pick(l < m ? -1 : l > m ? 1
                                       : 0);
      });
    return r;
  }
  // Each operand's own type must be comparable: an interface compared with
  // a slice is not. An untyped operand has taken its default type, which
  // always is.
  const Type* bad_type = nullptr;
  const Operand* bad = nullptr;
  for (const Operand* o : {&x, &y})
    if (!bad && !IsUntyped(o->type) && !Comparable(o->type)) bad = o, bad_type = o->type;
  if (!bad && !Comparable(t)) bad = &x, bad_type = t;
  if (bad) return fail(*bad, IncomparableCause(bad_type));
  bool eq = op == Token::EQL;
  // The empty body is intended: the condition itself stores the node. A null from ScalarCompare
  // makes the condition false, and one of the branches below builds a node instead.
  if ((IsInteger(t) || IsBoolean(t) || IsFloat(t)) && (r.node = ScalarCompare(pos, op, t, a, b))) {
  } else if (k == Kind::String) {
    r.node = ExB(pos, [a, b, eq](Frame& f) { return (Str(a->Eval(f)) == Str(b->Eval(f))) == eq; });
  } else {
    r.node = Ex(pos, [a, b, eq, t, pos](Frame& f) {
      Value l = a->Eval(f);
      Value m = b->Eval(f);
      // Compile-time checks cannot see what an interface holds. Two any values that both hold a
      // []int compile, but Equal then hands back the offending type through bad, and the
      // comparison panics at the operator's position.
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

// Settles a float shift that no context turned into an integer one, such as 1.0<<s. It returns
// false when nothing was open; otherwise it reports the error at the shifted operand and marks x
// Bad. The flag is cleared first, so a second call on the same operand stays silent. x.shift is
// read here, so an operand with the flag has to carry its shift as well.
bool Compiler::FloatShift(Operand& x) {
  if (!x.float_shift) return false;
  x.float_shift = false;
  Err(x.shift->x->pos(), ShiftOfType(x.shift, Basic(Kind::Float64)));
  x.mode = Operand::Bad;
  return true;
}

// Checks the count first, then folds two constants or builds a run-time node. Early errors return
// r in its default mode, the same failed operand as Operand{}; once the mode is Constant, a
// failure has to set Bad itself. hint is the type the context offers, used only when the left
// operand is an untyped constant.
Operand Compiler::Shift(const ast::BinaryExpr* be, Operand x, Operand y, const Type* hint) {
  int32_t pos = be->op_pos;
  Operand r;
  r.pos = x.pos;
  r.expr = be;
  if (y.mode == Operand::Constant) {
    // Any non-negative count will do, beyond int64 too (x << uint64(1<<63)).
    if (y.cval.IsNumber() && y.cval.IsIntegral() && sgn(y.cval.IntValue()) < 0) {
      Err(y.pos, "invalid operation: negative shift count " + Describe(y));
      return r;
    }
    // An untyped count must be a uint; a typed one must be of an integer
    // type, whatever its value.
    if (IsUntyped(y.type)) {
      if (!y.cval.IsNumber()) {
        Err(y.pos, "cannot convert " + Describe(y) + " to uint");
        return r;
      }
      // Reports by itself when the count does not fit: a count of 1.5 is said to be truncated to
      // uint.
      if (!UntypedFits(y, Basic(Kind::Uint))) return r;
    } else if (!AllInteger(y.type)) {
      Err(y.pos, "invalid operation: shift count " + Describe(y) + " must be integer");
      return r;
    }
    if (!y.cval.IsIntegral()) {
      Err(y.pos, "invalid shift count " + Source(y.expr));
      return r;
    }
  } else if (!IsInteger(y.type)) {
    Err(y.pos, "invalid operation: shift count " + Describe(y) + " must be integer");
    return r;
  }
  if (x.mode == Operand::Constant && y.mode == Operand::Constant) {
    // An untyped 1.0 is accepted since its value is whole, whereas a float64 constant is refused
    // whatever its value.
    if (!x.cval.IsIntegral() || (!IsUntyped(x.type) && !IsInteger(x.type))) {
      Err(x.pos, "invalid operation: shifted operand " + Describe(x) + " must be integer");
      return r;
    }
    mpz_class l = x.cval.IntValue();
    auto count = y.cval.AsExactInt();
    // A count without an exact int64 value is treated like one past the limit. This bound comes
    // before any shifting, so a silly count cannot ask for a giant number.
    if (!count || *count > kMaxShiftCount) {
      Err(y.pos, "invalid operation: invalid shift count " + Describe(y));
      return r;
    }
    int64_t n = *count;
    r.mode = Operand::Constant;
    // A shift gives an integer, so 1.0 << 3 is the untyped int 8. Other types, typed or untyped
    // rune, are kept.
    r.type = x.type->kind == Kind::UntypedFloat || x.type->kind == Kind::UntypedComplex ? Basic(Kind::UntypedInt) : x.type;
    mpz_class v;
    if (be->op == Token::SHL) {
      // The result's length is known beforehand: 1 << 10 needs 1 + 10 = 11 bits. Testing that sum
      // avoids building the oversized number. Zero stays zero under any shift, so it is exempt.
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
    // A typed constant may not lose bits: uint8(1) << 8 is 256 and is refused here, where the same
    // shift at run time would wrap.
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
    // Without a usable hint (an interface does not count as one) the default type is provisional,
    // and untyped_shift records that. Binary may then check the operand again with a better type.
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
    // Reached by a context such as var f float64 = 1 << s: the 1 would become a float64, which
    // cannot be shifted.
    if (!IsInteger(t)) {
      Err(x.pos, ShiftOfType(be, t));
      return r;
    }
    // Only the operand is checked, not the shifted value, which is unknown until run time: with a
    // uint8 context 300 << s is refused, while 200 << s compiles.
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
  // An untyped constant count is a uint (x << (1<<64 - 1) is fine).
  if (y.mode == Operand::Constant && IsUntyped(y.type)) Materialize(y, Basic(Kind::Uint));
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
  // For nested shifts the inner one is kept when it is the untyped one: in (1<<s) >> t an error
  // should point at 1<<s, whose operand is the one still without a type.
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
      // Shifting a 64-bit word by 64 or more is undefined in C++, while Go defines the result, so
      // large counts are answered separately in all three cases.
      if (n >= 64) return 0;
      // The shift is done unsigned, so moving bits into the sign position is well defined; WrapInt
      // then cuts the result to the kind's width. An int8 1 << 7 is 128 before wrapping and -128
      // after.
      return WrapInt(k, static_cast<int64_t>(lu << n));
    }
    if (uns) {
      uint64_t v = lu;
      // Bits above the type's width are cleared first, or they would move down into the result;
      // for uint8 the mask is 255.
      if (bits < 64) v &= (uint64_t{1} << bits) - 1;
      return n >= 64 ? 0 : static_cast<int64_t>(v >> n);
    }
    // A negative value fills with ones, so a large count ends at -1 rather than 0.
    return n >= 64 ? (l < 0 ? -1 : 0) : (l >> n);
  });
  return r;
}

// Tells whether an untyped constant and t differ in being boolean or string, without reporting
// anything. Numbers do not mismatch each other here: 1.5 beside an int passes and is left to
// UntypedFits. An interface takes any constant, so it does not mismatch either. Operands that are
// not untyped constants give false.
bool Compiler::KindMismatch(const Operand& x, const Type* t) {
  if (x.mode != Operand::Constant || !IsUntyped(x.type)) return false;
  // A type parameter is boolean (a string) when every type of its set is.
  if (IsTypeParam(t))
    return IsBoolean(x.type) != EveryTerm(t, [](const Type* u) { return IsBoolean(u); }) ||
           IsString(x.type) != EveryTerm(t, [](const Type* u) { return IsString(u); });
  if (IsInterface(t)) return false;
  return IsBoolean(x.type) != IsBoolean(t) || IsString(x.type) != IsString(t);
}

// True also means there was nothing to check: typed or non-constant operands, untyped targets and
// non-numeric pairs pass. That lets callers test both directions, (x, y.type) and (y, x.type),
// with at most one of them doing any work. On false the error has already been reported.
bool Compiler::UntypedFits(const Operand& x, const Type* t) {
  if (x.mode != Operand::Constant || !IsUntyped(x.type) || IsUntyped(t) || !x.cval.IsNumber() || !IsNumeric(t) ||
      Representable(x.cval, t))
    return true;
  // As Go words a failed implicit conversion of an operand.
  bool truncated = !IsInteger(x.type) && IsInteger(t);
  Err(x.pos, Describe(x) + (truncated ? " truncated to " : " overflows ") + TypeString(IsTypeParam(t) ? t : Under(t)));
  return false;
}

// Checks both operands, then hands over to Shift, Compare or ConstBinary, or converts the operands
// itself for ArithNode. The logical operators are dealt with first on their own. An operand that
// is an untyped shift may be checked a second time, once the type it should take is known, so its
// first node is simply replaced.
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
    // The result stays untyped when both operands are, although the nodes themselves run as plain
    // bool.
    const Type* t = !IsUntyped(x.type) ? x.type : !IsUntyped(y.type) ? y.type
                                                                     : Basic(Kind::UntypedBool);
    ExprNode* a = AssignTo(x, IsUntyped(t) ? Basic(Kind::Bool) : t, "operation");
    ExprNode* b = AssignTo(y, IsUntyped(t) ? Basic(Kind::Bool) : t, "operation");
    Operand r;
    r.pos = x.pos;
    r.expr = be;
    r.mode = Operand::Val;
    r.type = t;
    r.fresh = true;
    // The node gets both operands unevaluated, because && must skip the right one when the left is
    // false, and || when it is true.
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
  Operand y = Expr(be->y, shift ? Basic(Kind::Uint)
                          : (x.mode == Operand::Val || x.mode == Operand::Constant) && !IsUntyped(x.type) &&
                                  !x.untyped_shift
                              ? x.type
                              : operand_hint);
  // The right operand was given its context when first checked, but the left one was seen before
  // the right's type was known. In 1<<s + b with b an int32, the left side is therefore checked
  // again as int32. The outer hint counts only when the right side settles nothing.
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
  // Neither mode stands for a single value, so no operator can use it. This comes before the
  // dispatch, so the code below need not consider it.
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
      // The first two tests catch untyped pairs such as "a" == 1, where there are no two types to
      // compare.
      if ((x.cval.k == Const::String) != (y.cval.k == Const::String) ||
          (x.cval.k == Const::Bool) != (y.cval.k == Const::Bool) ||
          (!IsUntyped(x.type) && !IsUntyped(y.type) && !Identical(x.type, y.type))) {
        Err(y.pos, "invalid operation: " + Source(be) + " (mismatched types " + TypeString(x.type) + " and " +
                       TypeString(y.type) + ")");
        return Operand{};
      }
      // The same choice of type as in ConstBinary, needed early so an ordering of complex
      // constants is refused with the full expression in the message.
      const Type* ct = !IsUntyped(x.type) ? x.type : !IsUntyped(y.type)        ? y.type
                                                 : y.type->kind > x.type->kind ? y.type
                                                                               : x.type;
      if (op != Token::EQL && op != Token::NEQ && IsComplex(ct)) {
        Err(x.pos, "invalid operation: " + Source(be) + " (operator " + OpString(op) + " not defined on " +
                       TypeString(ct) + ")");
        return Operand{};
      }
      // Without this, uint8(1) == 300 would just be false; Go refuses it because 300 does not fit
      // uint8.
      if (!UntypedFits(x, y.type) || !UntypedFits(y, x.type)) return Operand{};
      Operand r = ConstBinary(pos, op, x, y, be);
      r.expr = be;
      r.pos = x.pos;
      return r;
    }
    // The operator's position is passed for errors and run-time panics; afterwards the result is
    // moved to where the expression begins.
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
    // Needed for untyped pairs such as "a" + 1, which pass the test above because neither side has
    // a type.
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
  // Both sides must be open for the result to be: one operand with a real type fixes the type of
  // the whole expression.
  bool loose = (x.untyped_shift || y.untyped_shift) && untyped(x) && untyped(y);
  const ast::BinaryExpr* open_shift = nullptr;  // the float shift the result still carries
  if (loose) {
    // The result takes over the open float shift, the left one if both have it. Clearing the
    // operands' flags keeps FloatShift from rejecting them while an outer expression may still
    // make them integers.
    for (Operand* o : {&x, &y})
      if (o->float_shift && !open_shift) open_shift = o->shift;
    x.float_shift = y.float_shift = false;
  }
  // Taken before y is converted to the operation's type.
  const bool zero_divisor = (op == Token::QUO || op == Token::REM) && y.IsZeroConstant();
  const ast::Expr* divisor = y.expr;
  const Type* t;
  ExprNode *a, *b;
  if (IsUntyped(x.type) && !IsUntyped(y.type)) {
    t = y.type;
    // A mismatch of kind is let past this line so that the next test can report it with both types
    // named.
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
    // The mirror of the branch above. A kind mismatch is still reported at the left operand, but a
    // failed conversion at y, the operand that could not be converted.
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
    // Here both operands are typed or both untyped, and nothing is converted: Go has no implicit
    // conversion between, say, int32 and int64, nor between two different named types.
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
  // For floats and complex numbers only + - * / remain.
  if (ok && (IsFloat(t) || IsComplex(t)) && (op == Token::REM || op == Token::AND || op == Token::OR || op == Token::XOR || op == Token::AND_NOT))
    ok = false;
  if (!ok) {
    Err(x.pos, "invalid operation: operator " + OpString(op) + " not defined on " + Describe(x));
    return Operand{};
  }
  // A constant zero divisor of an integer operation is a compile-time
  // error (a float or complex one gives an infinity or NaN at run time).
  // Go checks generic code once, against its type parameters: an instance
  // whose type argument is an integer type divides at run time.
  if (zero_divisor && AllInteger(t) && !in_instance) {
    Err(divisor ? divisor->pos() : y.pos, "invalid operation: division by zero");
    return Operand{};
  }
  Operand r = ArithNode(pos, op, t, a, b);
  r.expr = be;
  r.pos = x.pos;
  // Lets an enclosing Binary check this whole expression again with a better type, which reaches
  // down to the shift inside it.
  r.untyped_shift = loose;
  r.float_shift = open_shift != nullptr;
  r.shift = open_shift ? open_shift : x.untyped_shift ? x.shift
                                                      : y.shift;
  return r;
}

// Handles & first, since it needs the operand's place and not its value. Other operators fold a
// constant operand or wrap the operand's node. In both switches a break means the operator does
// not suit the operand and leads to the error after the switch.
Operand Compiler::Unary(const ast::UnaryExpr* ue, const Type* hint) {
  int32_t pos = ue->op_pos;
  if (ue->op == Token::AND) {
    // Parentheses are looked through so that &(T{}) is treated like &T{}, which is allowed
    // although a literal is not otherwise addressable.
    const ast::Expr* inner = ue->x;
    while (auto* p = inner->As<ast::ParenExpr>()) inner = p->x;
    if (auto* cl = inner->As<ast::CompositeLit>()) {
      // With a pointer type expected, what it points to becomes the hint for the literal.
      const Type* h = hint && UKind(hint) == Kind::Pointer ? Under(hint)->elem : nullptr;
      Operand x = Composite(cl, h);
      if (x.mode != Operand::Val) return x;
      ExprNode* n = x.node;
      // Each evaluation makes a new one-element object and returns a reference to its cell 0, so
      // &T{} in a loop gives a different pointer each time round.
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
    // x.place is used further down only after both tests have passed; a constant or a call result,
    // for example, has no place to point to.
    if (!x.addressable || !PlaceOf(x)) {
      Err(x.pos, "invalid operation: cannot take address of " + Describe(x));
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
    // The node keeps the place, not an address, and finds the pointer at each evaluation: &a[i]
    // follows the value i has at that moment.
    r.node = Ex(pos, [p](Frame& f) { return p->Pointer(f); });
    return r;
  }
  if (ue->op == Token::ARROW) {
    Err(pos, "channels are not supported");
    return Operand{};
  }
  // The hint is passed through, so in var a uint64 = -(1 << s) the inner 1 becomes a uint64.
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
        // Negation can leave the type at either end: -int8(-128) is 128, and minus a uint8 1 is
        // -1. Both are refused.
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
        // ~ gives a negative number here, which an unsigned type cannot hold, so the mask keeps
        // the type's own bits: ^uint8(5) is -6 & 255 = 250. A signed or untyped 5 gives -6
        // directly.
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
      // Unary plus adds no node and passes the operand's own on.
      r.node = n;
      return r;
    case Token::SUB:
      if (IsFloat(t)) {
        // Negated rather than subtracted from zero, because 0 - 0.0 is +0 while -0.0 keeps the
        // sign that a later division can reveal.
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
      // The flag selects the operation: false negates, and true, as used for ^ below, flips the
      // bits.
      r.node = IntUnaryNode(pos, false, k, n);
      return r;
    case Token::NOT:
      if (!IsBoolean(t)) break;
      {
        // This x is the new node and hides the operand x, which is why it has a block of its own.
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

}  // namespace drovan::gointerp
