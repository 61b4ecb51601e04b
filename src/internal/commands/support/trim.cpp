#include "internal/commands/support/trim.h"

namespace drovan::commands::detail {

namespace {

bool IsASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that `s` starts with (or ends with, for
// `atEnd`), 0 when it starts (ends) otherwise. Every non-ASCII white-space
// character is U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F or U+3000; their UTF-8 forms are matched byte for byte, which
// also rejects invalid sequences as Go does.
size_t SpaceLen(std::string_view s, bool atEnd) {
  if (s.empty()) return 0;
  unsigned char edge = static_cast<unsigned char>(atEnd ? s.back() : s.front());
  if (edge < 0x80) return IsASCIISpace(edge) ? 1 : 0;
  auto piece = [&](size_t n) -> std::string_view {
    if (s.size() < n) return {};
    return atEnd ? s.substr(s.size() - n) : s.substr(0, n);
  };
  std::string_view two = piece(2);
  if (two == "\xC2\x85" || two == "\xC2\xA0") return 2;
  std::string_view three = piece(3);
  if (three.size() != 3) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(three[i]); };
  if (three == "\xE1\x9A\x80" || three == "\xE3\x80\x80" || three == "\xE2\x81\x9F") return 3;
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceLen(s, false)) s.remove_prefix(n);
  while (size_t n = SpaceLen(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace drovan::commands::detail
