// Exact constant values for Go's constant expressions.
//
// Integer constants are arbitrary-precision integers and untyped float
// constants exact rationals (GMP), so constant arithmetic is exact as Go
// requires. As Go's compiler does, an integer constant may not exceed 512
// bits (kMaxConstBits) and a constant shift count 1074 (kMaxShiftCount);
// a float literal's decimal exponent is kept within ±kMaxFloatExponent so
// that no constant can take unbounded memory.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "gointerp/types.h"
#include "gointerp/value.h"

namespace drovan::gointerp {

inline constexpr int kMaxConstBits = 512;
inline constexpr int kMaxShiftCount = 1023 - 1 + 52;
inline constexpr int kMaxFloatExponent = 100000;

struct Const {
  enum K : uint8_t { None, Bool, Int, Float, String } k = None;
  bool b = false;
  mpz_class i;  // Int
  mpq_class f;  // Float, canonical
  std::string s;

  static Const MakeBool(bool v) {
    Const c;
    c.k = Bool;
    c.b = v;
    return c;
  }
  static Const MakeInt(int64_t v) {
    Const c;
    c.k = Int;
    c.i = static_cast<long>(v);
    return c;
  }
  static Const MakeInt(mpz_class v) {
    Const c;
    c.k = Int;
    c.i = std::move(v);
    return c;
  }
  static Const MakeFloat(mpq_class v) {
    Const c;
    c.k = Float;
    c.f = std::move(v);
    c.f.canonicalize();
    return c;
  }
  static Const MakeString(std::string v) {
    Const c;
    c.k = String;
    c.s = std::move(v);
    return c;
  }
  // The exact value of a finite double.
  static Const MakeFloat(double v);
  // The value as a rational (Int or Float).
  mpq_class Rat() const { return k == Int ? mpq_class(i) : f; }
  // An Int, or a Float without fraction.
  bool IsIntegral() const { return k == Int || (k == Float && f.get_den() == 1); }
  // The integer value of an integral constant.
  mpz_class IntValue() const { return k == Int ? i : mpz_class(f.get_num()); }
  // The integer value when integral and within int64.
  std::optional<int64_t> AsExactInt() const;
  // The value rounded to nearest (ties to even) to a binary float of
  // `mant` significant bits (53: float64, 24: float32); ±inf past the
  // type's range.
  double ToFloat(int mant) const;
  int Sign() const { return k == Int ? sgn(i) : k == Float ? sgn(f) : 0; }
  std::string Text() const;  // as Go prints it in messages
};

// Parses an INT, FLOAT or CHAR literal's text; nullopt with `error` set
// when the literal is not valid.
std::optional<Const> ParseNumberLiteral(const std::string& text, bool is_char, std::string* error = nullptr);

// Whether c fits type t (a basic type or a named type over one); for
// floats a value is representable when it rounds to a finite value.
bool Representable(const Const& c, const Type* t);
// c rounded to the float type t (typed float constants hold their type's
// precision).
Const RoundToType(const Const& c, const Type* t);
// The run-time value of constant c as type t.
Value ConstValue(const Const& c, const Type* t);

}  // namespace drovan::gointerp
