// String rules as Go's strings package and fmt apply them: Unicode white
// space, simple case mapping, widths and truncation counted in code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drovan::text {

// Go's unicode.IsSpace: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);
// s without leading and trailing white space (Go's strings.TrimSpace).
std::string TrimSpace(std::string_view s);
// s without every trailing `c` (Go's strings.TrimRight with one character).
std::string TrimRightChar(std::string_view s, char c);
// A base address as links and identities use it: white space trimmed, then
// every trailing "/" removed.
std::string TrimBaseURL(std::string_view s);

// Text from outside (the platform, the companion client) made harmless on a
// terminal: every control character other than line feed and tab is written
// as an escape, so none can move the cursor, rewrite the screen or set a
// window title. C0 characters and DEL become "\x1b"-style escapes (carriage
// return "\r"), C1 characters (U+0080-U+009F) "\u009b"-style ones. All other
// bytes, invalid UTF-8 included, stay; text without such characters comes
// back unchanged, so escaping twice changes nothing.
std::string EscapeControls(std::string_view s);

// Go's unicode.IsLetter (category L) and unicode.IsDigit (category Nd).
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);

// Go's unicode.ToUpper/ToLower: simple one-to-one case mapping.
char32_t ToUpperRune(char32_t r);
char32_t ToLowerRune(char32_t r);
// Go's strings.ToUpper/ToLower: every code point mapped simply ("ı" -> "I",
// "ſ" -> "S", "ß" unchanged); invalid bytes become U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// fmt's "%-Ns": s followed by blanks up to `width` code points.
std::string PadRight(std::string_view s, size_t width);
// fmt's "%Ns": blanks before s up to `width` code points.
std::string PadLeft(std::string_view s, size_t width);
// fmt's "%.Ns": the first `n` code points of s.
std::string Truncate(std::string_view s, size_t n);

// Edit distance (insertions, deletions, substitutions) counted in code points.
size_t Levenshtein(std::string_view a, std::string_view b);

}  // namespace drovan::text
