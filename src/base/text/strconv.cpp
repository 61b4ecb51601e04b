/*
 * Writes doubles and quoted strings the way Go does. FormatFloat settles NaN, infinities and the
 * sign first and then works on the magnitude: 'e' and 'f' with a given precision come straight
 * from std::to_chars, while the other forms pass through Digits, which FormatE and FormatF lay out
 * as text. AppendQuote copies printable text through and escapes the rest, with IsPrint deciding
 * for everything outside its fast ASCII run.
 */
#include "base/text/strconv.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>

#include "base/text/utf8.h"

namespace drovan::text {

namespace {

// The shortest decimal digits of |d| ("15" for 1.5) and the position of the
// decimal point relative to them (1 for 1.5, -2 for 0.0015).
struct Digits {
  std::string d;
  // The value is 0.d times ten to the dp: "15" with dp -2 is 0.15e-2, or 0.0015.
  int dp = 0;
};

// Splits a std::to_chars scientific form ("1.5e+06") into digits and point.
Digits FromScientific(std::string_view s) {
  Digits out;
  size_t e = s.find('e');
  for (size_t i = 0; i < e; i++)
    if (s[i] != '.') out.d += s[i];
  int exp = 0;
  // std::from_chars takes a minus sign but not a plus, so only the plus is stepped over: "e+06" is
  // read from "06", "e-05" from "-05".
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  // Scientific form has one digit before the point, hence the 1: 1.5e+06 gives "15" with dp 7.
  out.dp = exp + 1;
  return out;
}

Digits ShortestDigits(double a) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  Digits d = FromScientific(std::string_view(buf, r.ptr - buf));
  if (d.d == "0") d.dp = 1;
  return d;
}

// |d| rounded to `n` significant digits, trailing zeros dropped (n >= 1).
Digits PrecisionDigits(double a, int n) {
  char buf[512];
  // One significant digit stands before the point, so n of them means n - 1 after it. For 100 with
  // n = 3 this prints 1.00e+02, which ends as "1" with dp 3 once the zeros are dropped.
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, n - 1);
  Digits d = FromScientific(std::string_view(buf, r.ptr - buf));
  while (d.d.size() > 1 && d.d.back() == '0') d.d.pop_back();
  return d;
}

void AppendExponent(std::string& out, char e, int exp) {
  out += e;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  // The exponent has at least two digits: 6 becomes e+06, 100 becomes e+100.
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// %e with `prec` digits after the point.
void FormatE(std::string& out, const Digits& d, int prec) {
  out += d.d.empty() ? '0' : d.d[0];
  if (prec > 0) {
    out += '.';
    // Digit 0 is already out, so this starts at 1 and fills with zeros past the last digit.
    // Nothing is rounded here or in FormatF; callers pass a prec that covers all the digits.
    for (int i = 1; i <= prec; i++) out += i < static_cast<int>(d.d.size()) ? d.d[i] : '0';
  }
  int exp = d.d == "0" ? 0 : d.dp - 1;
  AppendExponent(out, 'e', exp);
}

// %f with `prec` digits after the point.
void FormatF(std::string& out, const Digits& d, int prec) {
  int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    // Digits that run out before the point are made up with zeros: "1" with dp 7 prints 1000000.
    for (int i = 0; i < d.dp; i++) out += i < nd ? d.d[i] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; i++) {
      // A negative dp makes the first positions fall before the digits, where zeros go. For "15"
      // with dp -2 and prec 4, j runs -2, -1, 0, 1 and gives 0.0015.
      int j = d.dp + i;
      out += (j >= 0 && j < nd) ? d.d[j] : '0';
    }
  }
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  // signbit also sees the sign of negative zero, which v < 0 would miss, so -0.0 prints as "-0".
  if (std::signbit(v)) out += '-';
  double a = std::fabs(v);
  bool shortest = prec < 0;
  switch (fmt) {
    case 'e': {
      if (shortest) {
        Digits d = ShortestDigits(a);
        FormatE(out, d, static_cast<int>(d.d.size()) - 1);
      } else {
        char buf[512];
        auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, prec);
        out.append(buf, r.ptr);
      }
      return out;
    }
    case 'f': {
      if (shortest) {
        Digits d = ShortestDigits(a);
        // Places needed to show every digit: 0.0015 has 2 - (-2) = 4, while 1500000 has 2 - 7 =
        // -5, which is raised to 0 below.
        int frac = static_cast<int>(d.d.size()) - d.dp;
        if (d.d == "0") frac = 0;
        FormatF(out, d, frac > 0 ? frac : 0);
      } else {
        char buf[512];
        auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, prec);
        out.append(buf, r.ptr);
      }
      return out;
    }
    default: {  // 'g'
      // Precision 0 means one significant digit, and PrecisionDigits needs at least 1.
      if (prec == 0) prec = 1;
      Digits d = shortest ? ShortestDigits(a) : PrecisionDigits(a, prec);
      int nd = static_cast<int>(d.d.size());
      int eprec = shortest ? 6 : prec;
      if (!shortest && eprec > nd && nd >= d.dp) eprec = nd;
      int exp = d.dp - 1;
      if (d.d == "0") exp = 0;
      // In shortest form 123456 has exp 5 and stays plain, but 1234567 has exp 6 and becomes
      // 1.234567e+06. With prec 3, 1234 is cut to "123" with exp 3 and becomes 1.23e+03. At the
      // low end 0.0001 stays plain and 0.00001 becomes 1e-05.
      if (exp < -4 || exp >= eprec) {
        FormatE(out, d, nd - 1);
      } else {
        int frac = nd - d.dp;
        if (d.d == "0") frac = 0;
        FormatF(out, d, frac > 0 ? frac : 0);
      }
      return out;
    }
  }
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!ValidRune(r)) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      // Separators end up here as well, so U+00A0 is not printable although the ASCII space is.
      return false;
  }
}

void AppendQuote(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // A run of printable ASCII other than the quote and the backslash
    // goes in whole.
    size_t run = i;
    while (run < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
      run++;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // Text that ends with the run leaves nothing to decode.
      if (i == s.size()) break;
    }
    Rune r = DecodeRune(s, i);
    // The raw byte is taken before i moves on, because the \x escape needs it.
    unsigned char b = static_cast<unsigned char>(s[i]);
    i += r.width;
    // Width 1 marks an undecodable byte. A U+FFFD really present in the text is three bytes wide
    // and is copied as a printable symbol.
    if (r.value == kRuneError && r.width == 1) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      continue;
    }
    char32_t c = r.value;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (IsPrint(c)) {
      // A valid encoding is the only one of its rune: the bytes as read.
      out.append(s.data() + i - r.width, r.width);
      continue;
    }
    // Each continue goes on with the while loop, so the numeric escapes below are reached only
    // from default.
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    int digits;
    if (c < ' ' || c == 0x7F) {
      out += "\\x";
      digits = 2;
    } else if (c < 0x10000) {
      out += "\\u";
      digits = 4;
    } else {
      out += "\\U";
      digits = 8;
    }
    // Highest hex digit first, with leading zeros kept: 0xA0 with four digits gives 00a0.
    for (int k = digits - 1; k >= 0; k--) out += kHex[(c >> (4 * k)) & 0xF];
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuote(out, s);
  return out;
}

}  // namespace drovan::text
