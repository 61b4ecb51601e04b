// The real numbers of untyped float constants, as Go's own constant
// arithmetic keeps them.
//
// A Real is an exact rational while its numerator and denominator stay
// below kMaxRatBits bits; past that (1e5000, or 1e646456992 / 1e646456991)
// it is a binary float with a kFloatPrec-bit mantissa, rounded to nearest
// even after every operation, and an exponent as wide as Go's
// (|exponent| <= 2^31 - 1). So no constant takes unbounded memory or time
// and the results are Go's: a rational that grows too large becomes a
// float, a float never becomes a rational again. A result too large for
// the exponent is not representable (IsInf); one too small is zero.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>

namespace drovan::gointerp {

inline constexpr int kFloatPrec = 512;
inline constexpr int kMaxRatBits = 4096;

// A binary float m * 2^e: m odd (or zero, with e zero).
struct BinFloat {
  mpz_class m;
  int64_t e = 0;
};

class Real {
 public:
  Real() = default;  // zero
  // The exact value, a float when its parts are too large.
  Real(const mpq_class& q);  // NOLINT(google-explicit-constructor)
  Real(const mpz_class& z);  // NOLINT(google-explicit-constructor)
  Real(long v);              // NOLINT(google-explicit-constructor)
  // A float literal: mantissa digits (already parsed) times base^exp
  // (base 10 or 2). As Go does, a literal of moderate size is exact.
  static Real FromLiteral(const mpz_class& mant, int base, int64_t exp);

  bool IsInf() const { return inf_; }
  bool IsExact() const { return !big_; }
  int Sign() const;
  // Whether the value converts to an integer constant as Go's does: a
  // rational with denominator 1, or a float of moderate size that is
  // integral (or is after dropping a few low bits of rounding errors).
  bool IsInteger() const;
  mpz_class Integer() const;  // when IsInteger
  // Rounded to nearest even to `mant` significant bits (53: float64, 24:
  // float32), ±inf past the type's range.
  double ToFloat(int mant) const;
  // x = mant * 2^exp with 0.5 <= |mant| < 1 (mant rounded to a double);
  // zero gives 0 and 0.
  int64_t MantExp(double* mant) const;

  friend Real operator+(const Real& a, const Real& b);
  friend Real operator-(const Real& a, const Real& b);
  friend Real operator*(const Real& a, const Real& b);
  friend Real operator/(const Real& a, const Real& b);  // b != 0
  friend Real operator-(const Real& a);
  friend int Cmp(const Real& a, const Real& b);
  friend bool operator==(const Real& a, const Real& b) { return Cmp(a, b) == 0; }
  friend bool operator!=(const Real& a, const Real& b) { return Cmp(a, b) != 0; }

 private:
  static Real Exact(mpq_class q);
  static Real OfFloat(BinFloat f);  // f of at most kFloatPrec bits
  BinFloat AsFloat() const;

  mpq_class q_;  // the value when exact
  BinFloat f_;   // the value when big_ (kFloatPrec bits at most)
  bool big_ = false;
  bool inf_ = false;
};

}  // namespace drovan::gointerp
