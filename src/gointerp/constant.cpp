#include "gointerp/constant.h"

#include <cmath>
#include <cstdlib>

#include "golang/strconv.h"

namespace drovan::gointerp {

std::optional<__int128> Const::AsExactInt() const {
  if (k == Int) return i;
  if (k != Float) return std::nullopt;
  if (std::floor(f) != f || std::fabs(f) > 1.6e38L) return std::nullopt;
  return static_cast<__int128>(f);
}

namespace {

std::string Int128String(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return neg ? "-" + s : s;
}

}  // namespace

std::string Const::Text() const {
  switch (k) {
    case Bool: return b ? "true" : "false";
    case Int: return Int128String(i);
    case Float: {
      char buf[64];
      snprintf(buf, sizeof buf, "%Lg", f);
      return buf;
    }
    case String: return golang::Quote(s);
    default: return "?";
  }
}

std::optional<Const> ParseNumberLiteral(const std::string& text, bool is_char) {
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
  std::string t;
  for (char c : text)
    if (c != '_') t += c;
  bool is_float = false;
  bool hex = t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  for (char c : t) {
    if (c == '.' || (!hex && (c == 'e' || c == 'E')) || (hex && (c == 'p' || c == 'P'))) is_float = true;
  }
  if (is_float) {
    char* end = nullptr;
    long double v = std::strtold(t.c_str(), &end);
    if (!end || *end) return std::nullopt;
    return Const::MakeFloat(v);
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
  unsigned __int128 v = 0;
  for (size_t i = start; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    unsigned __int128 nv = v * base + d;
    if (nv / base != v && v != 0) return std::nullopt;
    v = nv;
    if (v >> 126) return std::nullopt;
  }
  return Const::MakeInt(static_cast<__int128>(v));
}

bool Representable(const Const& c, const Type* t) {
  const Type* u = Under(t);
  Kind k = u->kind;
  if (k == Kind::Interface) return true;
  switch (c.k) {
    case Const::Bool: return IsBoolean(u);
    case Const::String: return IsString(u);
    case Const::Int:
    case Const::Float: {
      if (IsFloat(u)) {
        if (k == Kind::Float32) return std::fabs(c.AsFloat()) <= 3.40282346638528859811704183484516925440e+38L;
        if (k == Kind::Float64) return std::fabs(c.AsFloat()) <= 1.797693134862315708145274237317043567981e+308L;
        return true;
      }
      if (!IsInteger(u)) return false;
      auto iv = c.AsExactInt();
      if (!iv) return false;
      __int128 v = *iv;
      switch (k) {
        case Kind::Int8: return v >= INT8_MIN && v <= INT8_MAX;
        case Kind::Int16: return v >= INT16_MIN && v <= INT16_MAX;
        case Kind::Int32: return v >= INT32_MIN && v <= INT32_MAX;
        case Kind::Int:
        case Kind::Int64: return v >= INT64_MIN && v <= INT64_MAX;
        case Kind::Uint8: return v >= 0 && v <= UINT8_MAX;
        case Kind::Uint16: return v >= 0 && v <= UINT16_MAX;
        case Kind::Uint32: return v >= 0 && v <= UINT32_MAX;
        case Kind::Uint:
        case Kind::Uint64:
        case Kind::Uintptr: return v >= 0 && v <= static_cast<__int128>(UINT64_MAX);
        default: return true;  // untyped
      }
    }
    default: return false;
  }
}

Value ConstValue(const Const& c, const Type* t) {
  const Type* u = Under(t);
  if (u->kind == Kind::Interface) t = DefaultType(t), u = t;
  switch (c.k) {
    case Const::Bool: return Value::Bool(c.b);
    case Const::String: return MakeString(c.s);
    case Const::Int:
    case Const::Float:
      if (IsFloat(u)) {
        double d = static_cast<double>(c.AsFloat());
        if (u->kind == Kind::Float32) d = static_cast<float>(d);
        // Constants are exact: there is no negative zero among them.
        if (d == 0) d = 0;
        return Value::Float(d);
      } else {
        __int128 v = c.AsExactInt().value_or(0);
        return Value::Int(static_cast<int64_t>(static_cast<uint64_t>(v)));
      }
    default: return Value();
  }
}

}  // namespace drovan::gointerp
