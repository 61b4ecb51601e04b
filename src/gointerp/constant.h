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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gointerp/real.h"
#include "gointerp/types.h"
#include "gointerp/value.h"

namespace drovan::gointerp {

inline constexpr int kMaxConstBits = 512;
inline constexpr int kMaxShiftCount = 1023 - 1 + 52;
inline constexpr size_t kMaxLiteralLength = 10000;

struct Const {
  enum K : uint8_t { None,
                     Bool,
                     Int,
                     Float,
                     Complex,
                     String } k = None;
  bool b = false;
  // Whether a Complex's parts are integer constants (as `1 + 2i` has an
  // integer real part): they are written as integers in messages.
  bool re_int = false, im_int = false;

  Const() = default;
  Const(const Const& o) : k(o.k), b(o.b), re_int(o.re_int), im_int(o.im_int), str_(o.str_), small_(o.small_) {
    if (o.big_) big_ = std::make_unique<Big>(*o.big_);
  }
  Const(Const&&) noexcept = default;
  Const& operator=(const Const& o) {
    if (this != &o) *this = Const(o);
    return *this;
  }
  Const& operator=(Const&&) noexcept = default;

  static Const MakeBool(bool v) {
    Const c;
    c.k = Bool;
    c.b = v;
    return c;
  }
  static Const MakeInt(int64_t v) {
    Const c;
    c.k = Int;
    c.small_ = v;
    return c;
  }
  static Const MakeInt(mpz_class v) {
    if (mpz_fits_slong_p(v.get_mpz_t())) return MakeInt(static_cast<int64_t>(v.get_si()));
    Const c;
    c.k = Int;
    c.big_ = std::make_unique<Big>();
    c.big_->i = std::move(v);
    return c;
  }
  static Const MakeFloat(Real v) {
    Const c;
    c.k = Float;
    c.big_ = std::make_unique<Big>();
    c.big_->f = std::move(v);
    return c;
  }
  static Const MakeComplex(Real re, Real imag, bool re_is_int = false, bool im_is_int = false) {
    Const c;
    c.k = Complex;
    c.big_ = std::make_unique<Big>();
    c.big_->f = std::move(re);
    c.big_->im = std::move(imag);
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
    c.str_ = gointerp::MakeString(std::move(v));
    return c;
  }
  // A String of the text that the string value v holds, sharing it.
  static Const FromStringValue(const Value& v) {
    Const c;
    c.k = String;
    c.str_ = v;
    return c;
  }
  // A String's bytes.
  std::string_view Str() const { return gointerp::Str(str_); }
  // A String as a run-time value: the constant and every value made of it
  // share one string object.
  const Value& StrValue() const { return str_; }
  // The exact value of a finite double.
  static Const MakeFloat(double v);
  bool IsNumber() const { return k == Int || k == Float || k == Complex; }
  // An Int constant within int64, which is held without a big number: the
  // usual case, and the one the checker handles without allocating.
  bool IsSmallInt() const { return k == Int && !big_; }
  int64_t SmallInt() const { return small_; }
  // The value as a real number (Int or Float; the real part of a Complex).
  Real Rat() const { return k == Int ? Real(IntValue()) : Re(); }
  // The real part of a Float or Complex.
  const Real& Re() const { return big_ ? big_->f : Zero(); }
  // The imaginary part (zero but for a Complex).
  const Real& Imag() const { return k == Complex ? big_->im : Zero(); }
  // Whether the imaginary part is zero (every Int and Float).
  bool IsReal() const { return k != Complex || big_->im.Sign() == 0; }
  // An Int, or a Float or Complex whose value is an integer (as Go's
  // constant.ToInt finds it).
  bool IsIntegral() const {
    return k == Int || ((k == Float || (k == Complex && big_->im.Sign() == 0)) && big_->f.IsInteger());
  }
  // The integer value of an integral constant.
  mpz_class IntValue() const {
    if (k == Int) return big_ ? big_->i : mpz_class(static_cast<long>(small_));
    return Re().Integer();
  }
  // A Float or Complex result too large for any constant (Go's "constant
  // result is not representable").
  bool IsInf() const { return (k == Float || k == Complex) && (big_->f.IsInf() || big_->im.IsInf()); }
  // The integer value when integral and within int64.
  std::optional<int64_t> AsExactInt() const;
  // The value rounded to nearest (ties to even) to a binary float of
  // `mant` significant bits (53: float64, 24: float32); ±inf past the
  // type's range.
  double ToFloat(int mant) const;
  // The sign; for a Complex 0 when it is zero, else 1.
  int Sign() const {
    if (IsSmallInt()) return (small_ > 0) - (small_ < 0);
    return k == Int       ? sgn(big_->i)
           : k == Float   ? big_->f.Sign()
           : k == Complex ? (big_->f.Sign() != 0 || big_->im.Sign() != 0)
                          : 0;
  }
  // The constant of opposite sign (a numeric constant).
  Const Negated() const;
  std::string Text() const;  // as Go prints it in messages

 private:
  static const Real& Zero();
  Value str_;  // String
  // Int: the value when it fits int64 (then big_ is empty).
  int64_t small_ = 0;
  // The big-number parts: an Int beyond int64, a Float, a Complex.
  struct Big {
    mpz_class i;
    Real f;   // Float; the real part of a Complex
    Real im;  // the imaginary part of a Complex
  };
  std::unique_ptr<Big> big_;
};

// Parses an INT, FLOAT, IMAG or CHAR literal's text; nullopt with `error` set
// when the literal is not valid.
std::optional<Const> ParseNumberLiteral(std::string_view text, bool is_char, std::string* error = nullptr);
std::optional<Const> ParseImagLiteral(std::string_view text, std::string* error = nullptr);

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
