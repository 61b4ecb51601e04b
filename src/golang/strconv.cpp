/*
 * Turns Go literals into the bytes they stand for and back, and classifies code points. Unquote
 * copies raw strings without their carriage returns, returns double-quoted text unchanged when it
 * has no escapes and is valid UTF-8, and otherwise builds the value through UnquoteChar, one
 * character or escape at a time. PlainRun lets both double-quoted paths pass ordinary ASCII in
 * bulk. Code points travel as signed 32-bit values, so negative ones are ruled out before a cast
 * to an unsigned type.
 */
#include "golang/strconv.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

#include "base/text/strconv.h"
#include "base/text/utf8.h"

namespace drovan::golang {

namespace {

// Gives -1 for a non-digit, which UnquoteChar tests for with x < 0.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character of an interpreted literal at s[i]; advances i. False on a
// syntax error.
bool UnquoteChar(std::string_view s, size_t& i, char quote, std::string& out) {
  // The caller must ensure i < s.size(); s still holds the closing quote, so an escape cut short
  // meets that quote and fails as a bad digit.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    int w = 0;
    // An invalid byte decodes to kRuneError with width 1, so it is replaced by U+FFFD and the scan
    // still moves on.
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
      // Only the literal's own quote may be escaped: \' is refused in a string and \" in a rune.
      if (e != quote) return false;
      out += e;
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4
                                         : 8;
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
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      int v = e - '0';
      // An octal escape has exactly three digits, the first already in v: \101 goes 1, 8, 65,
      // which is 'A'. \400 gives 256 and is refused below, as it doesn't fit a byte.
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
  text::Rune r = text::DecodeRune(s, i);
  *width = static_cast<int>(r.width);
  return static_cast<int32_t>(r.value);
}

bool ValidRune(int32_t r) { return r >= 0 && text::ValidRune(static_cast<char32_t>(r)); }

// Anything ValidRune refuses is written as U+FFFD.
void AppendRune(std::string& out, int32_t r) { text::AppendRune(out, ValidRune(r) ? static_cast<char32_t>(r) : kRuneError); }

bool IsPrint(int32_t r) { return r >= 0 && text::IsPrint(static_cast<char32_t>(r)); }

bool IsLetter(int32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  if (!ValidRune(r)) return false;
  auto cat = utf8proc_category(r);
  // The range test relies on utf8proc numbering its letter categories consecutively, from LU
  // through LL, LT and LM to LO.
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

std::string Quote(std::string_view s) { return text::Quote(s); }

std::string QuoteRune(int32_t r) {
  // The string form escapes '"' and not '\'', the rune form the other way.
  if (r == '\'') return "'\\''";
  if (r == '"') return "'\"'";
  std::string one;
  AppendRune(one, r);
  // The string form's surrounding double quotes are cut off and single quotes put in their place.
  std::string q = text::Quote(one);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

namespace {

// The length of the run of plain bytes that s starts with: ASCII, and none
// of '\\', '"' and a newline. Eight bytes are looked at a time.
size_t PlainRun(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // Whether a byte of w is c.
  auto has = [](uint64_t w, unsigned char c) {
    // Bytes equal to c become zero in y; the next expression is nonzero exactly when y has a zero
    // byte.
    uint64_t y = w ^ (kOnes * c);
    return (y - kOnes) & ~y & kHigh;
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // This only tells that some byte in the block ends the run; the loop below finds which one,
    // and also handles a tail shorter than eight bytes.
    if ((w & kHigh) | has(w, '\\') | has(w, '"') | has(w, '\n')) break;
  }
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c == '\\' || c == '"' || c == '\n') break;
    ++i;
  }
  return i;
}

}  // namespace

std::optional<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return std::nullopt;
  char quote = in[0];
  if (quote == '`') {
    // A raw string has no escapes, so a backquote inside it can't be part of the value.
    if (in.back() != '`' || in.substr(1, in.size() - 2).find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(in.size() - 2);
    for (size_t i = 1; i + 1 < in.size(); ++i)
      if (in[i] != '\r') out += in[i];
    return out;
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  if (quote == '"' && in.back() == '"') {
    // Without escapes a literal of valid UTF-8 stands for its own bytes.
    std::string_view body = in.substr(1, in.size() - 2);
    size_t i = 0;
    while (i < body.size()) {
      i += PlainRun(body.substr(i));
      if (i == body.size()) break;
      unsigned char c = static_cast<unsigned char>(body[i]);
      if (c < 0x80) break;  // an escape, a quote or a newline
      int w = 0;
      // The width tells an invalid byte from a real U+FFFD in the text, which is three bytes wide.
      // The invalid byte needs the slow path, where it is replaced.
      if (DecodeRune(body, i, &w) == kRuneError && w == 1) break;
      i += static_cast<size_t>(w);
    }
    if (i == body.size()) return std::string(body);
  }
  std::string out;
  out.reserve(in.size());
  size_t i = 1;
  while (i < in.size() && in[i] != quote) {
    if (quote == '"') {
      // A run of plain ASCII bytes stands for itself: copied at once.
      size_t j = i + PlainRun(in.substr(i));
      out.append(in.data() + i, j - i);
      i = j;
      // The run may have reached the end or the closing quote, so both are checked again before
      // in[i] is read as a character.
      if (i >= in.size() || in[i] == quote) break;
    }
    if (in[i] == '\n') return std::nullopt;
    if (!UnquoteChar(in, i, quote, out)) return std::nullopt;
    // A rune literal holds one character: for 'ab' the loop stops at b, which then fails the
    // closing quote test.
    if (quote == '\'') break;
  }
  if (i >= in.size() || in[i] != quote) return std::nullopt;
  ++i;
  // The first unescaped quote must be the last byte, so "a"b" is refused.
  if (i != in.size()) return std::nullopt;
  return out;
}

}  // namespace drovan::golang
