/*
 * Helpers for UTF-8 text that read views and return strings of their own. Trimming white space,
 * case mapping, padding and edit distance work in code points, through the decoding helpers of
 * utf8.h, while TrimRightChar and EscapeControls go byte by byte. Letter, digit and case questions
 * are answered directly for ASCII and by utf8proc beyond it.
 */
#include "base/text/strings.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "base/text/utf8.h"

namespace drovan::text {

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops at U+200A, so the zero width space U+200B is not white space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Compares single bytes, so c should be ASCII: no byte of a multi-byte code point can equal it
// then. A text made of c alone becomes empty.
std::string TrimRightChar(std::string_view s, char c) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == c) n--;
  return std::string(s.substr(0, n));
}

// White space goes first, or a trailing blank would shield the slashes: "base// " becomes "base".
std::string TrimBaseURL(std::string_view s) { return TrimRightChar(TrimSpace(s), '/'); }

std::string EscapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      out += "\\r";
      ++i;
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // U+0080-U+009F, encoded as C2 80 .. C2 9F.
      const unsigned char code = static_cast<unsigned char>(s[i + 1]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 15];
      i += 2;
    } else {
      // A byte from 80 to 9F without C2 before it also passes here, since it may be the tail of a
      // longer code point.
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Rune r = DecodeRune(s, begin);
    if (!IsSpace(r.value)) break;
    begin += r.width;
  }
  // The end of the last code point that is not white space.
  size_t end = begin;
  ForEachRune(s.substr(begin), [&](size_t pos, Rune r) {
    // pos counts from begin, not from the start of s. If only white space is found, end stays at
    // begin and the result is empty.
    if (!IsSpace(r.value)) end = begin + pos + r.width;
  });
  return std::string(s.substr(begin, end - begin));
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  if (!ValidRune(r)) return false;
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // Relies on utf8proc numbering its letter categories LU, LL, LT, LM and LO in a row.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  if (!ValidRune(r)) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  // Go has no simple upper case of "ß"; utf8proc maps it to U+1E9E.
  if (!ValidRune(r) || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (!ValidRune(r)) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

namespace {

template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  // Only a first guess, as a mapped code point may take more or fewer bytes than the one it
  // replaces.
  out.reserve(s.size());
  ForEachRune(s, [&](size_t, Rune r) { AppendRune(out, map(r.value)); });
  return out;
}

std::string Blanks(std::string_view s, size_t width) {
  size_t n = RuneCount(s);
  // The comparison keeps the unsigned subtraction from wrapping when the text is already wide
  // enough. Width is in code points: "ab" to width 5 gets three blanks.
  return n < width ? std::string(width - n, ' ') : std::string();
}

}  // namespace

std::string ToUpper(std::string_view s) { return MapRunes(s, ToUpperRune); }
std::string ToLower(std::string_view s) { return MapRunes(s, ToLowerRune); }

std::string PadRight(std::string_view s, size_t width) { return std::string(s) + Blanks(s, width); }
std::string PadLeft(std::string_view s, size_t width) { return Blanks(s, width) + std::string(s); }
std::string Truncate(std::string_view s, size_t n) { return std::string(s.substr(0, RuneOffset(s, n))); }

size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<char32_t> ra, rb;
  ForEachRune(a, [&](size_t, Rune r) { ra.push_back(r.value); });
  ForEachRune(b, [&](size_t, Rune r) { rb.push_back(r.value); });
  // Two rows of the distance table are enough: prev[j] is the distance from the first i - 1 code
  // points of a to the first j of b, and cur is the row for i.
  std::vector<size_t> prev(rb.size() + 1), cur(rb.size() + 1);
  for (size_t j = 0; j <= rb.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= ra.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= rb.size(); j++) {
      size_t sub = prev[j - 1] + (ra[i - 1] == rb[j - 1] ? 0 : 1);
      // The cheapest of dropping a code point of a, inserting one of b, or matching or replacing.
      // For "ab" against "b" the last column goes 1, 1, 1, so the distance is 1.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // The old row can be reused without clearing, since the next round overwrites every cell
    // before reading it.
    std::swap(prev, cur);
  }
  // The swap has left the last finished row in prev. With a empty this is still the first row,
  // giving the length of b.
  return prev[rb.size()];
}

}  // namespace drovan::text
