// Checking and lowering of conversions and type assertions.
#include <cmath>

#include "gointerp/compiler.h"
#include "golang/strconv.h"

namespace drovan::gointerp {

using ast::Token;

namespace {

// Turns a code point into string text. The range test is made on the full 64 bits before the cast
// to int32_t, so a value such as 0x100000041 becomes 0xFFFD and cannot wrap round to 0x41. Callers
// rely on this by passing -1 when they want the replacement rune.
std::string RuneString(int64_t r) {
  std::string s;
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  golang::AppendRune(s, static_cast<int32_t>(r));
  return s;
}

}  // namespace

// Works by elimination: the argument is checked, constants are folded, then each pair of kinds
// builds its own node, and whatever no case takes is an error at the end. The order counts, since
// the assignable case must see interfaces and nil before the cases that look at kinds. Every path
// that fails here returns an empty Operand.
Operand Compiler::Conversion(const ast::CallExpr* call, const Type* t) {
  int32_t pos = call->pos();
  if (call->args.size() != 1) {
    Err(call->rparen, std::string(call->args.empty() ? "missing argument" : "too many arguments") +
                          " in conversion to " + TypeString(t));
    return Operand{};
  }
  if (call->has_ellipsis) {
    Err(call->args[0]->pos(), "invalid use of ... in type conversion to " + TypeString(t));
    return Operand{};
  }
  // A constraint interface has no values to convert to.
  if (const Type* iu = Under(t); iu && iu->kind == Kind::Interface && !(t->kind == Kind::Named && t->constraint) &&
                                 (iu->has_terms || iu->comparable)) {
    Err(pos, "cannot use interface " + TypeString(t) + " in conversion (contains specific type constraints or is comparable)");
    return Operand{};
  }
  Operand x = Expr(call->args[0], t);
  if (x.mode == Operand::Bad) return x;
  if (!CheckTypeParamConversion(x, t)) return Operand{};
  Operand r;
  r.pos = pos;
  r.expr = call;
  r.type = t;
  // The mark lets an enclosing conversion skip its copy: below, an aggregate operand is copied
  // only when it is not fresh.
  r.fresh = true;
  const Type* tu = Under(t);
  // Constant conversions.
  if (x.mode == Operand::Constant && IsConstType(t)) {
    r.mode = Operand::Constant;
    // Comes before the kind match, which would reject a number for a string type. Both the type
    // and the stored value must be integers, so 65 gives "A" while an untyped 65.0 goes on and is
    // refused.
    if (IsString(tu) && IsInteger(x.type) && x.cval.k == Const::Int) {
      // Out of the rune range (also past 64 bits) is the replacement rune.
      auto rune = x.cval.AsExactInt();
      r.cval = Const::MakeString(RuneString(rune && *rune >= 0 && *rune <= 0x10FFFF ? *rune : -1));
      return r;
    }
    bool ok = (x.cval.k == Const::String && IsString(tu)) || (x.cval.k == Const::Bool && IsBoolean(tu)) ||
              (x.cval.IsNumber() && IsNumeric(tu));
    if (!ok) {
      Err(x.pos, "cannot convert " + Describe(x) + " to type " + TypeString(t));
      return Operand{};
    }
    r.cval = x.cval;
    // The answer is taken before the value is turned into an integer constant, and reported after
    // it. So int8(300.0) does not fit, yet its message shows 300 as an integer.
    bool fits = Representable(r.cval, t);
    // An integral value is an integer constant for an integer type (and is
    // shown so when it does not fit).
    if (IsInteger(tu) && r.cval.IsIntegral()) r.cval = Const::MakeInt(r.cval.IntValue());
    if (!fits) {
      Operand shown = x;
      if (IsInteger(tu) && r.cval.k == Const::Int) shown.cval = r.cval;
      Err(x.pos, "cannot convert " + Describe(shown) + " to type " + TypeString(t));
      return Operand{};
    }
    // Keeps the constant at the precision of its type: float32(0.1) goes into later constant
    // arithmetic as the nearest float32, not as the exact 0.1.
    if (IsFloat(tu) || IsComplex(tu)) r.cval = RoundToType(r.cval, t);
    return r;
  }
  r.mode = Operand::Val;
  // A string constant is materialised under its own type, because []byte("ab") needs a string
  // operand to reach the string-to-slice case below.
  if (x.mode == Operand::Constant) {
    if (IsInterface(t) || x.cval.k == Const::String) Materialize(x, IsInterface(t) ? nullptr : x.type);
    else Materialize(x);
  }
  if (x.mode != Operand::Val) {
    ValueOf(x);
    return Operand{};
  }
  const Type* from = x.type;
  const Type* fu = Under(from);
  ExprNode* n = x.node;
  // An empty answer means the conversion is allowed; otherwise it is the reason, shown on the
  // message's second line. It is asked ahead of the assignable case so that an assignable operand
  // can be refused too.
  if (std::string why = NotInHeapConversion(from, t); !why.empty()) {
    Err(call->lparen, "cannot convert " + Source(x.expr) + " (type " + TypeString(from) + ") to type " + TypeString(t) + ":\n\t" + why);
    return Operand{};
  }
  // Assignable (including interfaces and nil).
  if (Assignable(x, t)) {
    r.node = AssignTo(x, t, "conversion");
    return r;
  }
  // Two pointer types convert by their base types only when neither is a
  // named type and neither base is a type parameter.
  if (IdenticalIgnoreTags(fu, tu) ||
      (from->kind == Kind::Pointer && t->kind == Kind::Pointer && !IsTypeParam(from->elem) &&
       !IsTypeParam(t->elem) && IdenticalIgnoreTags(Under(from->elem), Under(t->elem)))) {
    // The representation does not change, so the operand's own node can serve. An aggregate that
    // is not fresh still belongs to a variable, and without the copy a later write to that
    // variable would show in the converted value.
    r.node = from->aggregate && !x.fresh ? Ex(pos, [n, from](Frame& f) { return Copy(from, n->Eval(f)); }) : n;
    return r;
  }
  Kind fk = fu->kind, tk = tu->kind;
  // A pair with only one complex side matches neither this block nor the next and ends in the
  // final error.
  if (IsComplex(fu) && IsComplex(tu)) {
    if (tk == Kind::Complex64 && fk != Kind::Complex64) {
      r.node = Ex(pos, [n](Frame& f) {
        ComplexParts c = Cplx(n->Eval(f));
        return MakeComplex(static_cast<float>(c.re), static_cast<float>(c.im));
      });
    } else {
      r.node = n;  // complex64 parts are exact in complex128
    }
    return r;
  }
  if (IsNumeric(fu) && IsNumeric(tu) && !IsComplex(fu) && !IsComplex(tu)) {
    // A float32 is carried in a double here, so its precision comes from a round trip through
    // float. Integers travel as int64_t whatever their type: the largest uint64 arrives as -1 and
    // must be read as unsigned to become about 1.8e19.
    bool ff = IsFloat(fu), tf = IsFloat(tu), fus = IsUnsigned(fu);
    bool t32 = tk == Kind::Float32;
    if (ff && tf) r.node = ExF(pos, [n, t32](Frame& f) { double d = n->EvalFloat(f); return t32 ? static_cast<double>(static_cast<float>(d)) : d; });
    else if (!ff && tf) r.node = ExF(pos, [n, fus, t32](Frame& f) {
                          int64_t v = n->EvalInt(f);
                          double d = fus ? static_cast<double>(static_cast<uint64_t>(v)) : static_cast<double>(v);
                          return t32 ? static_cast<double>(static_cast<float>(d)) : d;
                        });
    else if (ff && !tf) {
      bool tus = IsUnsigned(tu);
      r.node = ExI(pos, [n, tk, tus](Frame& f) {
        double d = n->EvalFloat(f);
        int64_t v;
        // NaN and values too large for the 64-bit type get a fixed result, as casting them is
        // undefined in C++. The literal 18446744073709551615.0 rounds to 2^64 as a double, so >=
        // leaves only values that uint64_t can hold for the last cast.
        if (std::isnan(d)) v = INT64_MIN;
        else if (tus) v = d >= 18446744073709551615.0 ? static_cast<int64_t>(UINT64_MAX) : d <= 0 ? static_cast<int64_t>(d)
                                                                                                  : static_cast<int64_t>(static_cast<uint64_t>(d));
        else v = d >= 9.2233720368547758e18 ? INT64_MIN : d < -9.2233720368547758e18 ? INT64_MIN
                                                                                     : static_cast<int64_t>(d);
        return WrapInt(tk, v);
      });
    } else r.node = IntConversion(pos, fk, tk, n);
    return r;
  }
  if (tk == Kind::String && IsInteger(fu)) {
    bool fus = IsUnsigned(fu);
    r.node = Ex(pos, [n, fus](Frame& f) {
      Value v = n->Eval(f);
      // An unsigned operand is measured through v.u, and anything past 0x10FFFF becomes -1, which
      // RuneString maps to the replacement rune. Signed values need no test here since RuneString
      // checks them.
      int64_t c = fus && v.u > 0x10FFFF ? -1 : v.i;
      return MakeString(RuneString(c));
    });
    return r;
  }
  if (tk == Kind::String && fk == Kind::Slice && IsInteger(fu->elem)) {
    bool bytes = UKind(fu->elem) == Kind::Uint8;
    bool runes = UKind(fu->elem) == Kind::Int32;
    // Other integer elements, as in []int, fall through to the final error. Bytes are copied as
    // they are, while a rune element that is no valid code point adds the replacement rune.
    if (bytes || runes) {
      r.node = Ex(pos, [n, bytes](Frame& f) {
        Value s = n->Eval(f);
        std::string out;
        int64_t len = SliceLen(s);
        for (int64_t i = 0; i < len; ++i) {
          int64_t c = Slc(s)->Get(i).i;
          if (bytes) out += static_cast<char>(c);
          else out += RuneString(c);
        }
        return MakeString(std::move(out));
      });
      return r;
    }
  }
  if (fk == Kind::String && tk == Kind::Slice) {
    Kind ek = UKind(tu->elem);
    if (ek == Kind::Uint8 || ek == Kind::Int32) {
      bool bytes = ek == Kind::Uint8;
      r.node = Ex(pos, [n, bytes](Frame& f) {
        Value s = n->Eval(f);
        std::string_view sv = Str(s);
        std::vector<Value> out;
        if (bytes) {
          Ref<ArrObj> arr(new ArrObj(sv.size(), ByteElems::Unsigned));
          std::copy(sv.begin(), sv.end(), arr->bytes.begin());
          // This n is the length and hides the captured node, which has already been evaluated.
          // Length and capacity are equal, so the slice covers exactly the new array.
          auto n = static_cast<int64_t>(sv.size());
          return Value::Obj(Ref<Object>(new SliceObj(std::move(arr), 0, n, n)));
        } else {
          for (size_t i = 0; i < sv.size();) {
            int w = 0;
            int32_t rr = golang::DecodeRune(sv, i, &w);
            out.push_back(Value::Int(rr));
            // A reported width of zero still moves on by one byte, so the loop ends on any input.
            i += static_cast<size_t>(w ? w : 1);
          }
        }
        return MakeSlice(std::move(out));
      });
      return r;
    }
  }
  if (fk == Kind::Slice && tk == Kind::Pointer && UKind(tu->elem) == Kind::Array &&
      Identical(fu->elem, Under(tu->elem)->elem)) {
    // A slice as a pointer to an array over its first elements; the array
    // is the slice's backing array from the slice's first element on, so
    // writes through either are shared.
    int64_t alen = Under(tu->elem)->len;
    r.node = Ex(pos, [n, alen, pos](Frame& f) {
      Value s = n->Eval(f);
      int64_t len = SliceLen(s);
      if (len < alen)
        RuntimePanic("cannot convert slice with length " + std::to_string(len) + " to pointer to array with length " +
                         std::to_string(alen),
                     pos);
      // A nil slice passes the length test only for an array of length 0, and then gives a nil
      // pointer.
      if (!s.obj) return Value();
      SliceObj* so = Slc(s);
      // The pointer is a one-element cell that refers to the backing array, with the slice's
      // offset marking where the pointed-to array begins. A slice that is not nil but has no
      // backing array gets an empty one, so the result is not nil either.
      Ref<ArrObj> cell(new ArrObj(1));
      cell->v[0] = so->arr ? Value::Obj(Ref<Object>(so->arr), so->off) : Value::Obj(Ref<Object>(new ArrObj(0)));
      return Value::Obj(Ref<Object>(cell));
    });
    return r;
  }
  // A slice converts to an array from Go 1.20 on, past this language level
  // (to a pointer to an array, above, from Go 1.17 on).
  if (fk == Kind::Slice && tk == Kind::Array && Identical(fu->elem, tu->elem)) {
    Err(x.pos, "cannot convert " + Describe(x) + " to type " + TypeString(t) +
                   ": conversion of slices to arrays requires go1.20 or later");
    return Operand{};
  }
  Err(x.pos, "cannot convert " + Describe(x) + " to type " + TypeString(t));
  return Operand{};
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
    // A concrete type without the interface's methods can never be held in it, so the assertion is
    // refused now. Within an instance, or for a type parameter, the outcome depends on the type
    // arguments and is left to run time.
    if (!Implements(t, x.type, &missing, &wrong) && !in_instance && !t->constraint) {
      Err(ta->pos(), "impossible type assertion: " + Source(ta) + "\n\t" + TypeString(t) + " does not implement " +
                         TypeString(x.type) + " " + MissingMethod(t, x.type, missing, wrong));
      return Operand{};
    }
  }
  ExprNode* n = ValueOf(x);
  bool to_iface = IsInterface(t);
  const Type* src = x.type;
  // The dynamic type travels in v.type. It is null for a nil interface, which therefore fails
  // every assertion, to an interface type as well.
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
        // Asked a second time only to learn the name of the missing method for the message.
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
    // Only interface values carry a dynamic type. It is dropped for a concrete result and kept for
    // an interface one, where later assertions need it.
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

}  // namespace drovan::gointerp
