/*
 * Percent-escapes bytes for two places in a URL, a path segment and a query component, and joins a
 * map of values into a query string. Both public escapers run the same byte loop, which asks one
 * predicate whether a byte may stay as it is; the mode decides where the two differ.
 */
#include "base/text/url.h"

namespace drovan::text {

namespace {

enum class Mode { kPathSegment, kQueryComponent };

bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      if (mode == Mode::kPathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

std::string Escape(std::string_view s, Mode mode) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that a byte from 0x80 up cannot become a negative index into the digit table.
    unsigned char c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    // A key with an empty list writes nothing, not even its name.
    for (const std::string& v : list) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

}  // namespace drovan::text
