#include "golang/strconv.h"

#include <utf8proc.h>

namespace drovan::golang {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendEscapedRune(std::string& out, int32_t r, char quote) {
  if (r == quote || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
  }
}

// One character of an interpreted literal at s[i]; advances i. False on a
// syntax error.
bool UnquoteChar(std::string_view s, size_t& i, char quote, std::string& out) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    int w = 0;
    int32_t r = DecodeRune(s, i, &w);
    AppendRune(out, r);
    i += w;
    return true;
  }
  if (c != '\\') {
    out += static_cast<char>(c);
    ++i;
    return true;
  }
  if (i + 1 >= s.size()) return false;
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case '\\': out += '\\'; return true;
    case '\'':
    case '"':
      if (e != quote) return false;
      out += e;
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() - i < n) return false;
      int32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        int x = Unhex(s[i + j]);
        if (x < 0) return false;
        v = (v << 4) | x;
      }
      i += n;
      if (e == 'x') {
        out += static_cast<char>(v);
        return true;
      }
      if (!ValidRune(v)) return false;
      AppendRune(out, v);
      return true;
    }
    case '0': case '1': case '2': case '3':
    case '4': case '5': case '6': case '7': {
      int v = e - '0';
      if (s.size() - i < 2) return false;
      for (int j = 0; j < 2; ++j) {
        int x = s[i + j] - '0';
        if (x < 0 || x > 7) return false;
        v = (v << 3) | x;
      }
      i += 2;
      if (v > 255) return false;
      out += static_cast<char>(v);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

int32_t DecodeRune(std::string_view s, size_t i, int* width) {
  if (i >= s.size()) {
    *width = 0;
    return kRuneError;
  }
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  *width = 1;
  if (c0 < 0x80) return c0;
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return kRuneError;
    *width = 2;
    return ((c0 & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return kRuneError;
    unsigned char c1 = b(1);
    if (c0 == 0xE0 && c1 < 0xA0) return kRuneError;  // overlong
    if (c0 == 0xED && c1 > 0x9F) return kRuneError;  // surrogate
    *width = 3;
    return ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(2) & 0x3F);
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return kRuneError;
    unsigned char c1 = b(1);
    if (c0 == 0xF0 && c1 < 0x90) return kRuneError;
    if (c0 == 0xF4 && c1 > 0x8F) return kRuneError;
    *width = 4;
    return ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  return kRuneError;
}

bool ValidRune(int32_t r) { return (r >= 0 && r < 0xD800) || (r > 0xDFFF && r <= kMaxRune); }

void AppendRune(std::string& out, int32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsPrint(int32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!ValidRune(r)) return false;
  auto cat = utf8proc_category(r);
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

bool IsLetter(int32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  if (!ValidRune(r)) return false;
  auto cat = utf8proc_category(r);
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool IsUpper(int32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z';
  if (!ValidRune(r)) return false;
  return utf8proc_category(r) == UTF8PROC_CATEGORY_LU;
}

bool IsDigit(int32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  if (!ValidRune(r)) return false;
  return utf8proc_category(r) == UTF8PROC_CATEGORY_ND;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    int w = 1;
    int32_t r = static_cast<unsigned char>(s[i]);
    if (r >= 0x80) r = DecodeRune(s, i, &w);
    if (w == 1 && r == kRuneError) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 0xF];
      ++i;
      continue;
    }
    AppendEscapedRune(out, r, '"');
    i += w;
  }
  out += '"';
  return out;
}

std::string QuoteRune(int32_t r) {
  std::string out = "'";
  AppendEscapedRune(out, ValidRune(r) ? r : kRuneError, '\'');
  out += '\'';
  return out;
}

std::optional<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return std::nullopt;
  char quote = in[0];
  if (quote == '`') {
    if (in.back() != '`' || in.substr(1, in.size() - 2).find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(in.size() - 2);
    for (size_t i = 1; i + 1 < in.size(); ++i)
      if (in[i] != '\r') out += in[i];
    return out;
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < in.size() && in[i] != quote) {
    if (in[i] == '\n') return std::nullopt;
    if (!UnquoteChar(in, i, quote, out)) return std::nullopt;
    if (quote == '\'') break;
  }
  if (i >= in.size() || in[i] != quote) return std::nullopt;
  ++i;
  if (i != in.size()) return std::nullopt;
  return out;
}

}  // namespace drovan::golang
