/*
 * Trims, upper-cases and quotes UTF-8 text and renders numbers and JSON values as Go-style text,
 * keeping no state between calls. The string functions walk their input through Decode, which
 * yields a code point and its byte length, or -1 and a length of 1, so malformed input still moves
 * the walk forward. FormatValue recurses through arrays and objects and hands numbers of every
 * kind to FormatFloat.
 */
#include "internal/runner/fields/gotext.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace drovan::runner::fields::gotext {

namespace {

// Decodes the code point at s[i]; returns -1 (len 1) for an invalid byte.
int32_t Decode(std::string_view s, size_t i, size_t& len) {
  // Requires i <= s.size(): utf8proc takes a negative length to mean unbounded input.
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    len = 1;
    return -1;
  }
  len = static_cast<size_t>(n);
  return cp;
}

void Encode(std::string& out, int32_t cp) {
  // Four bytes hold the longest UTF-8 sequence.
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsSpace(int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and
// the ASCII space.
bool IsPrint(int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// The width is a minimum, padded with zeros. The longest use, a two-character prefix with eight
// digits, takes 11 bytes with the terminator and fits the buffer.
void AppendHex(std::string& out, const char* prefix, uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, v);
  out += buf;
}

}  // namespace

// Gives 1 for an invalid byte and also at i == s.size(), so a caller has to test for the end
// itself.
size_t CharLen(std::string_view s, size_t i) {
  size_t len;
  Decode(s, i, len);
  return len;
}

// The result is a view into the caller's bytes and lives no longer than they do. Trimming stops at
// an invalid byte on either side.
std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    int32_t cp = Decode(s, start, len);
    if (cp < 0 || !IsSpace(cp)) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) b--;
    size_t len;
    int32_t cp = Decode(s, b, len);
    // The decoded code point must end exactly at end. In "a \x80" the step back lands on the
    // space, whose length 1 falls short of end, so the stray byte and the space before it both
    // stay.
    if (cp < 0 || b + len != end || !IsSpace(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t cp = Decode(s, i, len);
    if (cp < 0) {
      // An invalid byte becomes U+FFFD, so one input byte grows to three.
      out += "\xEF\xBF\xBD";
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
    } else {
      // The upper-case form may have another byte length, as with U+0131 (two bytes) to "I" (one),
      // so i advances by the length read, not the length written.
      Encode(out, utf8proc_toupper(cp));
    }
    i += len;
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t cp = Decode(s, i, len);
    if (cp < 0) {
      // Writes the raw byte, such as \xff, which keeps it distinct from a genuine U+FFFD in the
      // input; that one is printable and is copied unchanged.
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      i += len;
      continue;
    }
    // Advances before the switch because its continue statements go straight to the next round of
    // the for loop.
    i += len;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrint(cp)) {
      Encode(out, cp);
    } else if (cp < 0x20 || cp == 0x7F) {
      AppendHex(out, "\\x", static_cast<uint32_t>(cp), 2);
    } else if (cp < 0x10000) {
      AppendHex(out, "\\u", static_cast<uint32_t>(cp), 4);
    } else {
      AppendHex(out, "\\U", static_cast<uint32_t>(cp), 8);
    }
  }
  out += '"';
  return out;
}

std::string FormatFloat(double d) {
  // NaN and the infinities must leave here, since their to_chars text has no exponent for the
  // parsing below to find.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // Shortest round-trip digits laid out as Go's %g of the shortest form:
  // exponent form when the exponent is below -4 or at least 6.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  // The digits without their point, together with exp, describe the value: 12.5 arrives as
  // "1.25e+01" and leaves digits "125" and exp 1.
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits: 1234567 becomes "1.234567e+06".
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // For 0.00012, digits are "12" and exp is -4, so three zeros follow the point.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // Number of digits before the decimal point. 1500 has digits "15" and intLen 4, so two zeros are
  // appended; 12.5 has intLen 2 and splits "125" after "12".
  size_t intLen = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out += digits.substr(0, intLen);
    out += '.';
    out += digits.substr(intLen);
  }
  return out;
}

// Strings are written without quotes or escapes at every depth, so ["a b","c"] and ["a","b c"]
// both give "[a b c]". The text is for reading and cannot be parsed back.
std::string FormatValue(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "<nil>";
    case json::Value::value_t::string: return v.get_ref<const std::string&>();
    case json::Value::value_t::boolean: return v.get<bool>() ? "true" : "false";
    // Integers take the double path too, so 1000000 prints as "1e+06" and values beyond 2^53 may
    // be rounded.
    case json::Value::value_t::number_integer: return FormatFloat(static_cast<double>(v.get<int64_t>()));
    case json::Value::value_t::number_unsigned: return FormatFloat(static_cast<double>(v.get<uint64_t>()));
    case json::Value::value_t::number_float: return FormatFloat(v.get<double>());
    case json::Value::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        out += FormatValue(e);
      }
      return out + "]";
    }
    case json::Value::value_t::object: {
      std::string out = "map[";
      bool first = true;
      // Entries appear in the object's own iteration order; nothing is sorted here.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        out += FormatValue(it.value());
      }
      return out + "]";
    }
    default: return "";
  }
}

}  // namespace drovan::runner::fields::gotext
