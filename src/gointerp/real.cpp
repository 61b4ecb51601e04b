#include "gointerp/real.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace drovan::gointerp {

namespace {

// Go's big.Float exponent range: x = mant * 2^exp, 0.5 <= |mant| < 1.
constexpr int64_t kMaxExp = INT32_MAX;
constexpr int64_t kMinExp = INT32_MIN;
// Extra bits while a literal's power of ten is built.
constexpr int kGuardBits = 64;

int64_t BitLen(const mpz_class& v) { return sgn(v) == 0 ? 0 : static_cast<int64_t>(mpz_sizeinbase(v.get_mpz_t(), 2)); }

mpz_class Shl(const mpz_class& v, int64_t n) {  // v * 2^n, n >= 0
  mpz_class r;
  mpz_mul_2exp(r.get_mpz_t(), v.get_mpz_t(), static_cast<mp_bitcnt_t>(n));
  return r;
}

// The top exponent of f: |f| < 2^Top(f) <= 2|f|.
int64_t Top(const BinFloat& f) { return f.e + BitLen(f.m); }

// m * 2^e rounded to nearest even to `prec` bits; `sticky` says that the
// exact value lies a little beyond |m| (bits below those of m).
BinFloat Round(const mpz_class& m, int64_t e, int prec = kFloatPrec, bool sticky = false) {
  BinFloat r;
  if (sgn(m) == 0) return r;
  mpz_class a = abs(m);
  int64_t len = BitLen(a);
  if (len > prec) {
    int64_t drop = len - prec;
    mpz_class q;
    mpz_fdiv_q_2exp(q.get_mpz_t(), a.get_mpz_t(), static_cast<mp_bitcnt_t>(drop));
    bool half = mpz_tstbit(a.get_mpz_t(), static_cast<mp_bitcnt_t>(drop - 1)) != 0;
    bool below = sticky || static_cast<int64_t>(mpz_scan1(a.get_mpz_t(), 0)) < drop - 1;
    if (half && (below || mpz_odd_p(q.get_mpz_t()))) ++q;
    a = std::move(q);
    e += drop;
  }
  mp_bitcnt_t tz = mpz_scan1(a.get_mpz_t(), 0);
  mpz_fdiv_q_2exp(r.m.get_mpz_t(), a.get_mpz_t(), tz);
  r.e = e + static_cast<int64_t>(tz);
  if (sgn(m) < 0) r.m = -r.m;
  return r;
}

// a / b (b != 0) rounded to `prec` bits.
BinFloat Quo(const mpz_class& a, int64_t ea, const mpz_class& b, int64_t eb, int prec = kFloatPrec) {
  if (sgn(a) == 0) return {};
  mpz_class x = abs(a), y = abs(b);
  // At least prec + 2 quotient bits, so that the remainder only decides
  // below the rounding bit.
  int64_t s = std::max<int64_t>(0, prec + 2 + BitLen(y) - BitLen(x));
  mpz_class n = Shl(x, s), q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), y.get_mpz_t());
  if (sgn(a) * sgn(b) < 0) q = -q;
  return Round(q, ea - eb - s, prec, sgn(r) != 0);
}

BinFloat FromRat(const mpq_class& q, int prec = kFloatPrec) {
  if (q.get_den() == 1) return Round(q.get_num(), 0, prec);
  return Quo(q.get_num(), 0, q.get_den(), 0, prec);
}

BinFloat Add(const BinFloat& x, const BinFloat& y, int prec = kFloatPrec) {
  if (sgn(x.m) == 0) return y;
  if (sgn(y.m) == 0) return x;
  // A summand below half an ulp of the other leaves it as it is.
  if (Top(x) - Top(y) > prec + 2) return x;
  if (Top(y) - Top(x) > prec + 2) return y;
  int64_t e = std::min(x.e, y.e);
  return Round(Shl(x.m, x.e - e) + Shl(y.m, y.e - e), e, prec);
}

BinFloat Mul(const BinFloat& x, const BinFloat& y, int prec = kFloatPrec) {
  return Round(x.m * y.m, x.e + y.e, prec);
}

int CmpFloat(const BinFloat& x, const BinFloat& y) {
  int sx = sgn(x.m), sy = sgn(y.m);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  if (Top(x) != Top(y)) return Top(x) > Top(y) ? sx : -sx;
  int64_t e = std::min(x.e, y.e);
  int c = cmp(Shl(x.m, x.e - e), Shl(y.m, y.e - e));
  return c < 0 ? -1 : c > 0;
}

// The exact value of f (for moderate exponents only).
mpq_class ToRat(const BinFloat& f) {
  if (f.e >= 0) return mpq_class(Shl(f.m, f.e));
  mpq_class q(f.m, Shl(mpz_class(1), -f.e));
  q.canonicalize();
  return q;
}

// base^n (n >= 0) to `prec` bits.
BinFloat Pow(int base, int64_t n, int prec) {
  BinFloat r = Round(mpz_class(1), 0, prec), b = Round(mpz_class(base), 0, prec);
  for (; n > 0; n >>= 1) {
    if (n & 1) r = Mul(r, b, prec);
    if (n > 1) b = Mul(b, b, prec);
  }
  return r;
}

// floor(log2(|q|)) of a nonzero rational.
int64_t Log2Floor(const mpq_class& q) {
  mpz_class a = abs(q.get_num());
  const mpz_class& b = q.get_den();
  int64_t e = BitLen(a) - BitLen(b);
  bool below = e >= 0 ? a < Shl(b, e) : Shl(a, -e) < b;
  return below ? e - 1 : e;
}

// The exact rational q rounded to a binary float of `mant` bits as an
// IEEE double (53) or float (24) holds it.
double RatToFloat(const mpq_class& q, int mant) {
  int s = sgn(q);
  if (s == 0) return 0;
  mpz_class a = abs(q.get_num()), b = q.get_den();
  int64_t e = Log2Floor(q);
  int emax = mant == 24 ? 127 : 1023;
  int emin = mant == 24 ? -126 : -1022;
  if (e > emax + 1) return s * HUGE_VAL;
  if (e < emin - mant - 1) return s * 0.0;
  // The exponent of the lowest mantissa bit (subnormals keep emin).
  int64_t lsb = std::max<int64_t>(e, emin) - (mant - 1);
  mpz_class n = lsb < 0 ? Shl(a, -lsb) : a;
  mpz_class d = lsb > 0 ? Shl(b, lsb) : b;
  mpz_class m, r;
  mpz_fdiv_qr(m.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
  mpz_class twice = r * 2;
  if (twice > d || (twice == d && mpz_odd_p(m.get_mpz_t()))) ++m;
  double v = std::ldexp(static_cast<double>(m.get_ui()), static_cast<int>(lsb));
  if (mant == 24 && v > 3.40282346638528859811704183484516925440e+38) return s * HUGE_VAL;
  return s * v;
}

}  // namespace

Real Real::Exact(mpq_class q) {
  Real r;
  r.q_ = std::move(q);
  return r;
}

Real Real::OfFloat(BinFloat f) {
  Real r;
  if (sgn(f.m) == 0) return r;
  int64_t top = Top(f);
  if (top < kMinExp) return r;  // underflows to zero
  if (top > kMaxExp) {
    r.inf_ = true;
    return r;
  }
  r.big_ = true;
  r.f_ = std::move(f);
  return r;
}

Real::Real(const mpq_class& q) {
  if (BitLen(q.get_num()) < kMaxRatBits && BitLen(q.get_den()) < kMaxRatBits) {
    q_ = q;
    q_.canonicalize();
  } else {
    *this = OfFloat(FromRat(q));
  }
}

Real::Real(const mpz_class& z) : Real(mpq_class(z)) {}

Real::Real(long v) : q_(v) {}

Real Real::FromLiteral(const mpz_class& mant, int base, int64_t exp) {
  if (sgn(mant) == 0) return Real();
  // A literal whose value has a moderate exponent is exact; computing it
  // is only tried when that may be so.
  double top = static_cast<double>(BitLen(mant)) + static_cast<double>(exp) * std::log2(static_cast<double>(base));
  if (std::fabs(top) < kMaxRatBits + 64) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), static_cast<unsigned long>(base), static_cast<unsigned long>(exp < 0 ? -exp : exp));
    mpq_class q = exp < 0 ? mpq_class(mant, p) : mpq_class(mant * p);
    q.canonicalize();
    int64_t t = Log2Floor(q) + 1;
    if (-kMaxRatBits < t && t < kMaxRatBits) return Exact(std::move(q));
    return OfFloat(FromRat(q));
  }
  if (base == 2) return OfFloat(Round(mant, exp));
  int prec = kFloatPrec + kGuardBits;
  BinFloat m = Round(mant, 0, prec), p = Pow(base, exp < 0 ? -exp : exp, prec);
  BinFloat v = exp < 0 ? Quo(m.m, m.e, p.m, p.e) : Mul(m, p);
  return OfFloat(Round(v.m, v.e));
}

BinFloat Real::AsFloat() const { return big_ ? f_ : FromRat(q_); }

int Real::Sign() const {
  if (inf_) return 0;
  return big_ ? sgn(f_.m) : sgn(q_);
}

bool Real::IsInteger() const {
  if (inf_) return false;
  if (!big_) return q_.get_den() == 1;
  int64_t top = Top(f_);
  if (top <= -kMaxRatBits || top >= kMaxRatBits) return false;
  if (f_.e >= 0) return true;
  // Rounding errors of earlier operations may hide an integer: try the
  // value with a few bits less, rounded down and up.
  constexpr int kDelta = 4;
  int64_t drop = BitLen(f_.m) - (kFloatPrec - kDelta);
  if (drop <= 0) return false;
  mpz_class a = abs(f_.m), q;
  mpz_fdiv_q_2exp(q.get_mpz_t(), a.get_mpz_t(), static_cast<mp_bitcnt_t>(drop));
  auto integral = [&](const mpz_class& v) {
    int64_t e = f_.e + drop;
    return e >= 0 || sgn(v) == 0 || static_cast<int64_t>(mpz_scan1(v.get_mpz_t(), 0)) >= -e;
  };
  return integral(q) || integral(q + 1);
}

mpz_class Real::Integer() const {
  if (!big_) return q_.get_num();
  if (f_.e >= 0) return Shl(f_.m, f_.e);
  constexpr int kDelta = 4;
  int64_t drop = BitLen(f_.m) - (kFloatPrec - kDelta);
  mpz_class a = abs(f_.m), q;
  mpz_fdiv_q_2exp(q.get_mpz_t(), a.get_mpz_t(), static_cast<mp_bitcnt_t>(drop));
  int64_t e = f_.e + drop;
  mpz_class down = q, up = q + 1;
  mpz_class& v = static_cast<int64_t>(mpz_scan1(down.get_mpz_t(), 0)) >= -e ? down : up;
  mpz_class r;
  if (e >= 0) r = Shl(v, e);
  else mpz_fdiv_q_2exp(r.get_mpz_t(), v.get_mpz_t(), static_cast<mp_bitcnt_t>(-e));
  return sgn(f_.m) < 0 ? mpz_class(-r) : r;
}

double Real::ToFloat(int mant) const {
  if (inf_) return HUGE_VAL;
  if (!big_) return RatToFloat(q_, mant);
  int64_t e = Top(f_) - 1;  // floor(log2(|x|))
  if (e > 1024) return sgn(f_.m) * HUGE_VAL;
  if (e < -1100) return sgn(f_.m) * 0.0;
  return RatToFloat(ToRat(f_), mant);
}

int64_t Real::MantExp(double* mant) const {
  BinFloat f = AsFloat();
  if (sgn(f.m) == 0) {
    *mant = 0;
    return 0;
  }
  int64_t len = BitLen(f.m);
  BinFloat m = Round(f.m, -len, 53);
  *mant = std::ldexp(m.m.get_d(), static_cast<int>(m.e));
  return f.e + len;
}

Real operator+(const Real& a, const Real& b) {
  if (a.inf_ || b.inf_) return a.inf_ ? a : b;
  if (!a.big_ && !b.big_) return Real(mpq_class(a.q_ + b.q_));
  return Real::OfFloat(Add(a.AsFloat(), b.AsFloat()));
}

Real operator-(const Real& a) {
  Real r = a;
  r.q_ = -r.q_;
  r.f_.m = -r.f_.m;
  return r;
}

Real operator-(const Real& a, const Real& b) { return a + -b; }

Real operator*(const Real& a, const Real& b) {
  if (a.inf_ || b.inf_) return a.inf_ ? a : b;
  if (!a.big_ && !b.big_) return Real(mpq_class(a.q_ * b.q_));
  return Real::OfFloat(Mul(a.AsFloat(), b.AsFloat()));
}

Real operator/(const Real& a, const Real& b) {
  if (a.inf_ || b.inf_ || b.Sign() == 0) {
    Real r;
    r.inf_ = true;
    return r;
  }
  if (!a.big_ && !b.big_) return Real(mpq_class(a.q_ / b.q_));
  BinFloat x = a.AsFloat(), y = b.AsFloat();
  return Real::OfFloat(Quo(x.m, x.e, y.m, y.e));
}

int Cmp(const Real& a, const Real& b) {
  if (a.inf_ || b.inf_) return 0;
  if (!a.big_ && !b.big_) {
    int c = cmp(a.q_, b.q_);
    return c < 0 ? -1 : c > 0;
  }
  return CmpFloat(a.AsFloat(), b.AsFloat());
}

}  // namespace drovan::gointerp
