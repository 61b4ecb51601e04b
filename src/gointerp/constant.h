// Exact constant values for Go's constant expressions.
//
// Integer constants are arbitrary-precision integers (GMP) and untyped
// float constants Reals (exact rationals of moderate size, else 512-bit
// binary floats, as Go's own constant arithmetic keeps them). As Go's
// compiler does, an integer constant may not exceed 512 bits
// (kMaxConstBits), a constant shift count 1074 (kMaxShiftCount) and a
// number literal kMaxLiteralLength characters.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "gointerp/real.h"
#include "gointerp/types.h"
#include "gointerp/value.h"

namespace drovan::gointerp {

inline constexpr int kMaxConstBits = 512;
inline constexpr int kMaxShiftCount = 1023 - 1 + 52;
inline constexpr size_t kMaxLiteralLength = 10000;

struct Const {
  enum K : uint8_t { None, Bool, Int, Float, Complex, String } k = None;
  bool b = false;
  mpz_class i;  // Int
  Real f;   // Float; the real part of a Complex
  Real im;  // the imaginary part of a Complex
  // Whether a Complex's parts are integer constants (as `1 + 2i` has an
  // integer real part): they are written as integers in messages.
  bool re_int = false, im_int = false;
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
  static Const MakeFloat(Real v) {
    Const c;
    c.k = Float;
    c.f = std::move(v);
    return c;
  }
  static Const MakeComplex(Real re, Real imag, bool re_is_int = false, bool im_is_int = false) {
    Const c;
    c.k = Complex;
    c.f = std::move(re);
    c.im = std::move(imag);
    c.re_int = re_is_int;
    c.im_int = im_is_int;
    return c;
  }
  // A numeric constant as a complex one (an integer's parts stay integers).
  Const AsComplex() const {
    if (k == Complex) return *this;
    return MakeComplex(Rat(), Real(), k == Int, true);
  }
  static Const MakeString(std::string v) {
    Const c;
    c.k = String;
    c.s = std::move(v);
    return c;
  }
  // The exact value of a finite double.
  static Const MakeFloat(double v);
  bool IsNumber() const { return k == Int || k == Float || k == Complex; }
  // The value as a real number (Int or Float; the real part of a Complex).
  Real Rat() const { return k == Int ? Real(i) : f; }
  // The imaginary part (zero but for a Complex).
  Real Imag() const { return k == Complex ? im : Real(); }
  // Whether the imaginary part is zero (every Int and Float).
  bool IsReal() const { return k != Complex || im.Sign() == 0; }
  // An Int, or a Float or Complex whose value is an integer (as Go's
  // constant.ToInt finds it).
  bool IsIntegral() const { return k == Int || ((k == Float || (k == Complex && im.Sign() == 0)) && f.IsInteger()); }
  // The integer value of an integral constant.
  mpz_class IntValue() const { return k == Int ? i : f.Integer(); }
  // A Float or Complex result too large for any constant (Go's "constant
  // result is not representable").
  bool IsInf() const { return (k == Float || k == Complex) && (f.IsInf() || im.IsInf()); }
  // The integer value when integral and within int64.
  std::optional<int64_t> AsExactInt() const;
  // The value rounded to nearest (ties to even) to a binary float of
  // `mant` significant bits (53: float64, 24: float32); ±inf past the
  // type's range.
  double ToFloat(int mant) const;
  // The sign; for a Complex 0 when it is zero, else 1.
  int Sign() const {
    return k == Int ? sgn(i) : k == Float ? f.Sign() : k == Complex ? (f.Sign() != 0 || im.Sign() != 0) : 0;
  }
  std::string Text() const;  // as Go prints it in messages
};

// Parses an INT, FLOAT, IMAG or CHAR literal's text; nullopt with `error` set
// when the literal is not valid.
std::optional<Const> ParseNumberLiteral(const std::string& text, bool is_char, std::string* error = nullptr);
std::optional<Const> ParseImagLiteral(const std::string& text, std::string* error = nullptr);

// Whether c fits type t (a basic type or a named type over one); for
// floats a value is representable when it rounds to a finite value, for
// complex types when both parts do; a complex value fits an integer or
// float type when its imaginary part is zero.
bool Representable(const Const& c, const Type* t);
// c rounded to the float or complex type t (typed float and complex
// constants hold their type's precision), or made an integer for an
// integer type.
Const RoundToType(const Const& c, const Type* t);
// The run-time value of constant c as type t.
Value ConstValue(const Const& c, const Type* t);

}  // namespace drovan::gointerp
