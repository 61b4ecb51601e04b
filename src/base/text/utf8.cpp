/*
 * Decodes, encodes, counts, repairs and cuts UTF-8 text on top of one strict decoder. The
 * functions that walk text advance by the width the decoder reports, which is at least 1 before
 * the end, so their loops finish even on broken input. A width of 1 from a byte at or above 0x80
 * is how callers recognise an invalid byte.
 */
#include "base/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace drovan::text {

Rune DecodeRune(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {kRuneError, 0};
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return {c, 1};
  size_t need;
  char32_t cp;
  // The second byte's range excludes overlong forms, surrogates and values
  // beyond U+10FFFF, exactly as Go's decoder does.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  // The last byte needed sits at pos + need, so a sequence cut off by the end of the text is
  // invalid.
  if (pos + need >= s.size()) return {kRuneError, 1};
  for (size_t k = 1; k <= need; k++) {
    unsigned char cc = static_cast<unsigned char>(s[pos + k]);
    if (k == 1 ? (cc < lo || cc > hi) : (cc & 0xC0) != 0x80) return {kRuneError, 1};
    // Each continuation byte adds six bits: for C3 A9, cp starts as 3 and becomes 3 << 6 | 0x29 =
    // 0xE9.
    cp = (cp << 6) | (cc & 0x3F);
  }
  return {cp, need + 1};
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so a surrogate takes the three-byte branch as U+FFFD.
  if (!ValidRune(cp)) cp = kRuneError;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  ForEachRune(s, [&](size_t, Rune) { n++; });
  return n;
}

bool ValidUTF8(std::string_view s) {
  // Runs of ASCII go eight bytes at a time: most texts are mostly ASCII.
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // A byte at or above 0x80 decodes to one byte only when it is invalid.
    Rune r = DecodeRune(s, i);
    if (r.width == 1) return false;
    i += r.width;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ForEachRune(s, [&](size_t pos, Rune r) {
    // The width tells a broken byte from a genuine U+FFFD in the text, which decodes with width 3
    // and is copied.
    if (r.value == kRuneError && r.width == 1) out += "\xEF\xBF\xBD";
    else out.append(s.substr(pos, r.width));
  });
  return out;
}

size_t RuneOffset(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    i += DecodeRune(s, i).width;
    n--;
  }
  return i;
}

// The result is a view into the caller's text and lives no longer than that text. With "a长" and a
// limit of 3, "a" ends at 1, the next character would end at 4, and so "a" is returned.
std::string_view CutUTF8(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = 0;
  while (end < max_bytes) {
    const size_t width = DecodeRune(s, end).width;
    if (end + width > max_bytes) break;
    end += width;
  }
  return s.substr(0, end);
}

}  // namespace drovan::text
