/*
 * Trims, lower-cases and cuts UTF-8 text by code point, and reads environment values through a
 * replaceable hook. The text functions share Decode, which lets them step over malformed bytes
 * without failing.
 */
#include <utf8proc.h>

#include <cstdlib>

#include "pkg/usagestats/internal.h"

namespace drovan::pkg::usagestats {

namespace {

// The -1 that Decode gives for an invalid byte reaches the default case and is not white space, so
// trimming stops at it.
bool IsSpace(utf8proc_int32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point at s[i] and its length; an invalid byte counts as one.
utf8proc_int32_t Decode(std::string_view s, size_t i, size_t& len) {
  utf8proc_int32_t c = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  // The length is never 0, so loops that advance by it always end.
  len = n > 0 ? static_cast<size_t>(n) : 1;
  return n > 0 ? c : -1;
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  size_t begin = 0, len = 0;
  while (begin < s.size() && IsSpace(Decode(s, begin, len))) begin += len;
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // For "a" followed by U+3000 (bytes 61 E3 80 80), start moves from 3 back to 1, three bytes
    // are decoded, 1 + 3 equals end, and the space is cut off.
    utf8proc_int32_t c = Decode(s, start, len);
    if (start + len != end) break;  // not a whole code point: no white space
    if (!IsSpace(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    utf8proc_int32_t c = Decode(s, i, len);
    if (c < 0) {
      // Invalid bytes are copied unchanged, so malformed text survives lower-casing.
      out.append(s.substr(i, len));
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

// The result is a view into s and is valid only as long as the text behind it. An invalid byte
// counts as one code point, and a shorter text comes back whole.
std::string_view FirstCodePoints(std::string_view s, size_t n) {
  size_t i = 0, len = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count, i += len) Decode(s, i, len);
  return s.substr(0, i);
}

GetenvFunc getenvHook = [](const char* name) -> const char* { return std::getenv(name); };

std::string Getenv(const char* name) {
  const char* v = getenvHook(name);
  return v != nullptr ? v : "";
}

}  // namespace drovan::pkg::usagestats
