// UTF-8 helpers with Go's rules: an invalid or truncated sequence decodes as
// U+FFFD of width 1, so every byte of a broken text is consumed one by one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drovan::text {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Rune {
  char32_t value;  // kRuneError for an invalid byte
  size_t width;    // bytes consumed: 1 for an invalid byte, 0 at the end
};

// Decodes the code point that starts at s[pos] (Go's utf8.DecodeRuneInString).
Rune DecodeRune(std::string_view s, size_t pos = 0);
// True when the code point is a Unicode scalar value (no surrogate, <= U+10FFFF).
bool ValidRune(char32_t r);
// Appends the UTF-8 form of r; an invalid code point appends U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

// Number of code points, each invalid byte counting as one (Go's utf8.RuneCountInString).
size_t RuneCount(std::string_view s);
// True when s is well-formed UTF-8.
bool ValidUTF8(std::string_view s);
// s with every invalid byte replaced by U+FFFD (one per byte, as Go's range loop sees it).
std::string ToValidUTF8(std::string_view s);
// The byte offset of the n-th code point (s.size() when s has fewer).
size_t RuneOffset(std::string_view s, size_t n);
// The longest start of s that is at most `max_bytes` long and ends at a
// character boundary: a byte limit on shown text that never splits a
// character ("长" spanning the limit is left out whole). Invalid bytes
// count as characters of one byte.
std::string_view CutUTF8(std::string_view s, size_t max_bytes);

// Calls fn(pos, rune) for each code point of s.
template <class Fn>
void ForEachRune(std::string_view s, Fn&& fn) {
  size_t i = 0;
  while (i < s.size()) {
    Rune r = DecodeRune(s, i);
    fn(i, r);
    i += r.width;
  }
}

}  // namespace drovan::text
