/*
 * Exact Go constants: literal text is parsed into integers of unlimited size or Real numbers,
 * which are then negated, printed, checked against a type, rounded to it and finally turned into a
 * runtime Value. Int constants that fit use small_, larger ones and other numbers use big_.
 * ToFloat is where exact numbers become doubles, and it signals overflow as infinity, which Text,
 * Representable and RoundToType test for. RoundToType and ConstValue report no range error, so a
 * caller that needs one has to ask Representable first.
 */
#include "gointerp/constant.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "golang/strconv.h"

namespace drovan::gointerp {

// v must be finite, as a rational has no infinity or NaN. RoundToType therefore tests isinf before
// it passes a double here.
Const Const::MakeFloat(double v) {
  Const c;
  c.k = Float;
  c.big_ = std::make_unique<Big>();
  c.big_->f = Real(mpq_class(v));  // exact
  return c;
}

// The static lives until the program ends, so callers may hold the reference.
const Real& Const::Zero() {
  static const Real zero;
  return zero;
}

// -INT64_MIN does not fit in int64, so that one small value goes through mpz_class instead. A
// complex keeps its re_int and im_int flags, so its parts print in the same style after the sign
// change; constants that are not numbers come back unchanged.
Const Const::Negated() const {
  switch (k) {
    case Int:
      if (IsSmallInt() && small_ != INT64_MIN) return MakeInt(-small_);
      return MakeInt(mpz_class(-IntValue()));
    case Float: return MakeFloat(-big_->f);
    case Complex: return MakeComplex(-big_->f, -big_->im, re_int, im_int);
    default: return *this;
  }
}

// Goes by value and not by kind: a Float 3.0 yields 3, while 3.5 or an integer too large for the
// result yields nullopt.
std::optional<int64_t> Const::AsExactInt() const {
  if (IsSmallInt()) return small_;
  if (!IsIntegral()) return std::nullopt;
  mpz_class v = IntValue();
  if (!mpz_fits_slong_p(v.get_mpz_t())) return std::nullopt;
  return static_cast<int64_t>(v.get_si());
}

namespace {

// mpz_sizeinbase reports 1 for zero, hence the special case. It ignores the sign, so callers
// handle negatives themselves. 255 gives 8 and 256 gives 9.
int64_t BitLen(const mpz_class& v) { return sgn(v) == 0 ? 0 : static_cast<int64_t>(mpz_sizeinbase(v.get_mpz_t(), 2)); }

}  // namespace

// mant is the number of mantissa bits, 24 for float32 and 53 for float64; the result is a double
// either way. For a complex constant callers use this as the real part and convert Imag()
// separately.
double Const::ToFloat(int mant) const {
  if (k != Int && k != Float && k != Complex) return 0;
  // An int64 converts with one rounding to nearest, ties to even, as a
  // Real does; it never leaves a float's range.
  if (IsSmallInt()) return mant == 24 ? static_cast<double>(static_cast<float>(small_)) : static_cast<double>(small_);
  return Rat().ToFloat(mant);
}

namespace {

// Go's %g of the shortest representation of x, or with `digits` digits.
std::string FormatG(double x, int digits) {
  // x must be finite, because the parsing below relies on the 'e' that scientific output contains.
  // With digits 6, 1234567 becomes 1.23457e+06, which splits into the digits 123457 and the
  // exponent 6.
  char buf[64];
  std::to_chars_result res = digits > 0 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, digits - 1)
                                        : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string ds;
  for (char c : mant)
    if (c != '.') ds += c;
  while (ds.size() > 1 && ds.back() == '0') ds.pop_back();
  int eprec = digits > 0 ? digits : 6;
  if (digits > 0 && eprec > static_cast<int>(ds.size()) && static_cast<int>(ds.size()) >= exp + 1)
    eprec = static_cast<int>(ds.size());
  std::string out;
  // Very small or large exponents keep the e form; others are written out by moving the point.
  // Digits 15 with exponent -3 give 0.0015, and digits 12 with exponent 3 are padded to 1200.
  if (exp < -4 || exp >= eprec) {
    out = ds.substr(0, 1);
    if (ds.size() > 1) out += "." + ds.substr(1);
    char eb[16];
    snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (exp < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + ds;
  } else {
    size_t ip = static_cast<size_t>(exp) + 1;
    if (ds.size() <= ip) {
      out = ds + std::string(ip - ds.size(), '0');
    } else {
      out = ds.substr(0, ip) + "." + ds.substr(ip);
    }
  }
  return neg ? "-" + out : out;
}

// A float beyond float64's range as Go writes it: six significant digits
// of an approximate decimal conversion (exact conversion of a huge
// exponent would be slow) and the decimal exponent.
std::string OutOfRangeText(const Real& f) {
  double m = 0;
  int64_t exp = f.MantExp(&m);  // 0.5 <= |m| < 1
  constexpr double kLog10Of2 = 0.30102999566398119521373889472449302676818988146210854131;
  // Splits 2^exp into 10^e times a remaining power of ten that is folded into m. For 2^1999, m is
  // 0.5 and exp is 2000, so d is about 602.06, e is 602 and m becomes 0.574; the step below turns
  // that into 5.74 and e+601.
  double d = static_cast<double>(exp) * kLog10Of2;
  auto e = static_cast<int64_t>(d);
  m *= std::pow(10, d - static_cast<double>(e));
  // Only the comparisons use the absolute value; m keeps its sign for the output. A value such as
  // 0.9999997 is left alone because six digits already print it as 1.
  double am = std::fabs(m);
  if (am < 1 - 0.5e-6) {
    // %.6g rounds m to 5 digits after the point: m*10 stays below 10.
    m *= 10;
    --e;
  } else if (am >= 10) {
    m /= 10;
    ++e;
  }
  char eb[32];
  snprintf(eb, sizeof eb, "e%+lld", static_cast<long long>(e));
  return FormatG(m, 6) + eb;
}

}  // namespace

std::string Const::Text() const {
  switch (k) {
    case Bool: return b ? "true" : "false";
    case Int: return IsSmallInt() ? std::to_string(small_) : big_->i.get_str(10);
    case Float: {
      double x = ToFloat(53);
      const Real& f = big_->f;
      // Fails when a nonzero value underflowed to 0 or a large one overflowed to infinity; either
      // would print misleadingly as a double.
      if ((f.Sign() == 0) == (x == 0) && !std::isinf(x)) {
        std::string s = FormatG(x, 6);
        // Six digits can make a fraction look like an integer: 100000.25 comes out as 100000, so
        // it is printed again in its shortest form, 100000.25.
        if (!f.IsInteger() && s.find('.') == std::string::npos) s = FormatG(x, 0);
        return s;
      }
      return OutOfRangeText(f);
    }
    case Complex: {
      auto part = [](const Real& q, bool is_int) {
        // A part flagged as integer prints all its digits, where the float form would shorten
        // 10000000 to 1e+07.
        return is_int && q.IsExact() && q.IsInteger() ? Const::MakeInt(q.Integer()).Text() : Const::MakeFloat(q).Text();
      };
      return "(" + part(big_->f, re_int) + " + " + part(big_->im, im_int) + "i)";
    }
    case String: return golang::Quote(Str());
    default: return "?";
  }
}

// Returns nullopt for malformed text. *error is set only for an overlong literal or a float that
// ends up infinite, so callers need their own message for the other failures; error may be null.
std::optional<Const> ParseNumberLiteral(std::string_view text, bool is_char, std::string* error) {
  // The usual literal: a decimal integer well within int64 (a leading 0
  // makes it octal, left to the general code).
  if (!is_char && !text.empty() && text.size() <= 18 && (text[0] != '0' || text.size() == 1)) {
    // At most 18 digits, so v stays below 10^18 and cannot overflow. Any other character drops v
    // and falls through to the general code.
    int64_t v = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    if (i == text.size()) return Const::MakeInt(v);
  }
  if (is_char) {
    auto s = golang::Unquote(text);
    if (!s) return std::nullopt;
    int w = 0;
    int32_t r = golang::DecodeRune(*s, 0, &w);
    // A rune literal holding an escaped byte (\xff) stands for that byte.
    if (text.size() >= 2 && text[1] == '\\' && (text[2] == 'x' || (text[2] >= '0' && text[2] <= '7')))
      r = static_cast<unsigned char>((*s)[0]);
    return Const::MakeInt(r);
  }
  // Checked before any digits are converted, which bounds the cost of the big number work below.
  // Underscores count towards the length.
  if (text.size() > kMaxLiteralLength) {
    if (error)
      *error = "excessively long constant: " + std::string(text.substr(0, 10)) + "... (" + std::to_string(text.size()) +
               " chars)";
    return std::nullopt;
  }
  std::string t;
  for (char c : text)
    if (c != '_') t += c;
  // In hexadecimal, e is a digit and p marks the exponent, so 0x1e is the integer 30 while 1e3 is
  // a float.
  bool hex = t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  bool is_float = false;
  for (char c : t)
    if (c == '.' || (!hex && (c == 'e' || c == 'E')) || (hex && (c == 'p' || c == 'P'))) is_float = true;
  if (is_float) {
    // mantissa digits, the position of the point, and the exponent.
    size_t i = hex ? 2 : 0;
    std::string digits;
    long frac = 0;
    bool point = false;
    int base = hex ? 16 : 10;
    // Gathers the digits as one integer and counts those after the point in frac, to be taken off
    // the exponent later.
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '.') {
        if (point) return std::nullopt;
        point = true;
        continue;
      }
      bool dig = hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
      if (!dig) break;
      digits += c;
      if (point) ++frac;
    }
    long exp = 0;
    if (i < t.size()) {
      char c = t[i];
      if (hex ? (c != 'p' && c != 'P') : (c != 'e' && c != 'E')) return std::nullopt;
      ++i;
      bool neg = false;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
      if (i >= t.size()) return std::nullopt;
      for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        // Stops growing once past 2^40 so that a long exponent cannot overflow; the remaining
        // characters are still checked to be digits.
        if (exp < (1L << 40)) exp = exp * 10 + (t[i] - '0');
      }
      if (neg) exp = -exp;
    } else if (hex) {
      return std::nullopt;  // a hexadecimal float needs its exponent
    }
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    if (digits.empty()) digits = "0";
    mpz_class m;
    if (m.set_str(digits, base) != 0) return std::nullopt;
    // A hex digit is worth four binary places. 12.50e3 gives 1250 with exponent 3 - 2 = 1, hence
    // 12500; 0x1.8p3 gives 24 with exponent 3 - 4 = -1, hence 12.
    long dexp = hex ? exp - 4 * frac : exp - frac;
    Real v = Real::FromLiteral(m, hex ? 2 : 10, dexp);
    if (v.IsInf()) {
      if (error) *error = "malformed constant: " + std::string(text);
      return std::nullopt;
    }
    return Const::MakeFloat(std::move(v));
  }
  int base = 10;
  size_t start = 0;
  if (t.size() > 1 && t[0] == '0') {
    char p = t[1];
    if (p == 'x' || p == 'X') base = 16, start = 2;
    else if (p == 'b' || p == 'B') base = 2, start = 2;
    else if (p == 'o' || p == 'O') base = 8, start = 2;
    else base = 8, start = 1;
  }
  std::string ds = t.substr(start);
  if (ds.empty()) return std::nullopt;
  // Checks each digit against the base, so 08 is rejected as octal. set_str alone would be too
  // lenient, as GMP skips white space and accepts a minus sign.
  for (char c : ds) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
  }
  mpz_class v;
  if (v.set_str(ds, base) != 0) return std::nullopt;
  return Const::MakeInt(v);
}

std::optional<Const> ParseImagLiteral(std::string_view text, std::string* error) {
  if (text.empty() || text.back() != 'i') return std::nullopt;
  std::string body(text.substr(0, text.size() - 1));
  // For backward compatibility an imaginary literal of decimal digits
  // only is decimal even with a leading 0 (0123i is 123i).
  bool digits = !body.empty();
  for (char c : body)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '_') digits = false;
  if (digits) {
    // Without this the leading 0 would make ParseNumberLiteral read octal. The loop stops at the
    // last character, so 00 leaves 0. Prefixed bodies such as 0x10 contain a letter and go through
    // unchanged.
    size_t z = 0;
    while (z + 1 < body.size() && (body[z] == '0' || body[z] == '_')) ++z;
    body = body.substr(z);
    if (body.empty() || body[0] == '_') body = "0";
  }
  auto v = ParseNumberLiteral(body, false, error);
  if (!v) return std::nullopt;
  // The zero real part is flagged as integer and the imaginary part is not, so 10000000i prints as
  // (0 + 1e+07i).
  return Const::MakeComplex(Real(), v->Rat(), true, false);
}

// For float and complex types only overflow to infinity disqualifies a number; lost precision does
// not, so 0.1 fits float32. Integer types need an integral value within range.
bool Representable(const Const& c, const Type* t) {
  const Type* u = Under(t);
  Kind k = u->kind;
  if (k == Kind::Interface) return true;
  if (c.k == Const::Complex && IsComplex(u)) {
    if (k == Kind::UntypedComplex) return true;
    int mant = k == Kind::Complex64 ? 24 : 53;
    Const im = Const::MakeFloat(c.Imag());
    return !std::isinf(c.ToFloat(mant)) && !std::isinf(im.ToFloat(mant));
  }
  if (c.k == Const::Complex) {
    if (!c.IsReal() || !IsNumeric(u)) return false;
    // The constant passed on is a Float, so the recursion goes one level deep.
    return Representable(Const::MakeFloat(c.Re()), t);
  }
  switch (c.k) {
    case Const::Bool: return IsBoolean(u);
    case Const::String: return IsString(u);
    case Const::Int:
    case Const::Float: {
      if (IsComplex(u)) {
        if (k == Kind::Complex64) return !std::isinf(c.ToFloat(24));
        if (k == Kind::Complex128) return !std::isinf(c.ToFloat(53));
        return true;
      }
      if (IsFloat(u)) {
        if (k == Kind::Float32) return !std::isinf(c.ToFloat(24));
        if (k == Kind::Float64) return !std::isinf(c.ToFloat(53));
        return true;
      }
      if (!IsInteger(u)) return false;
      if (!c.IsIntegral()) return false;
      if (k == Kind::UntypedInt || k == Kind::UntypedRune) return true;
      int bits = IntBits(k);
      if (c.IsSmallInt()) {
        int64_t v = c.SmallInt();
        // The width tests come first because shifting an int64 by 63 or more bits would not give a
        // usable bound. A non-negative int64 fits any unsigned type that wide.
        if (IsUnsigned(u)) return v >= 0 && (bits >= 63 || v < (int64_t{1} << bits));
        return bits >= 64 || (v >= -(int64_t{1} << (bits - 1)) && v < (int64_t{1} << (bits - 1)));
      }
      mpz_class v = c.IntValue();
      if (IsUnsigned(u)) return sgn(v) >= 0 && BitLen(v) <= bits;
      // -2^(bits-1) <= v < 2^(bits-1)
      if (sgn(v) >= 0) return BitLen(v) <= bits - 1;
      // Maps the negative range onto the non-negative one: for int8, -128 becomes 127 with 7 bits
      // and fits, while -129 becomes 128 with 8 bits and does not.
      mpz_class m = -v - 1;
      return BitLen(m) <= bits - 1;
    }
    default: return false;
  }
}

// Gives the constant the value it has once stored in t: 0.1 as float32 becomes exactly
// 13421773/2^27. Untyped float and complex targets keep full precision, and a value that would
// overflow is returned unrounded.
Const RoundToType(const Const& c, const Type* t) {
  const Type* u = Under(t);
  if (c.IsNumber() && IsComplex(u) && !IsUntyped(u)) {
    int mant = u->kind == Kind::Complex64 ? 24 : 53;
    Const z = c.AsComplex();
    double re = z.ToFloat(mant), im = Const::MakeFloat(z.Imag()).ToFloat(mant);
    if (std::isinf(re) || std::isinf(im)) return c;
    return Const::MakeComplex(Const::MakeFloat(re).Re(), Const::MakeFloat(im).Re());
  }
  if (c.k == Const::Complex && c.IsReal() && !IsComplex(u) && IsNumeric(u)) {
    // A complex constant with a zero imaginary part used as a real number.
    return RoundToType(Const::MakeFloat(c.Re()), t);
  }
  if ((c.k == Const::Int || c.k == Const::Float) && IsFloat(u) && !IsUntyped(u)) {
    double d = c.ToFloat(u->kind == Kind::Float32 ? 24 : 53);
    if (!std::isinf(d)) return Const::MakeFloat(d);
  }
  // Changes the kind from Float to Int, so 2.0 becomes 2; the range of t is not checked here.
  if (c.k == Const::Float && IsInteger(u) && c.IsIntegral()) return Const::MakeInt(c.IntValue());
  return c;
}

Value ConstValue(const Const& c, const Type* t) {
  const Type* u = Under(t);
  if (u->kind == Kind::Interface) t = DefaultType(t), u = t;
  switch (c.k) {
    case Const::Bool: return Value::Bool(c.b);
    case Const::String: return c.StrValue();
    case Const::Int:
    case Const::Float:
    case Const::Complex:
      if (IsComplex(u)) {
        bool f32 = u->kind == Kind::Complex64;
        double re = c.ToFloat(f32 ? 24 : 53);
        double im = Const::MakeFloat(c.Imag()).ToFloat(f32 ? 24 : 53);
        // -0.0 compares equal to 0, so these tests replace a negative zero with a positive one.
        return MakeComplex(re == 0 ? 0 : re, im == 0 ? 0 : im);
      }
      if (IsFloat(u)) {
        double d = c.ToFloat(u->kind == Kind::Float32 ? 24 : 53);
        // Constants are exact: there is no negative zero among them.
        if (d == 0) d = 0;
        return Value::Float(d);
      } else {
        if (c.IsSmallInt()) return Value::Int(c.SmallInt());
        if (!c.IsIntegral()) return Value::Int(0);
        mpz_class low;
        mpz_class v = c.IntValue();
        // Keeps the low 64 bits, so an unsigned value above INT64_MAX is stored by its bit
        // pattern: 2^64 - 1 becomes -1. Floor division makes the remainder non-negative, which
        // gives negative inputs their two's complement bits; mpz_get_ui on v itself would ignore
        // the sign.
        mpz_fdiv_r_2exp(low.get_mpz_t(), v.get_mpz_t(), 64);
        return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(mpz_get_ui(low.get_mpz_t()))));
      }
    default: return Value();
  }
}

}  // namespace drovan::gointerp
