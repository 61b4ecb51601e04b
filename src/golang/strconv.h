// Go's rules for quoting and unquoting literals (strconv.Quote/Unquote) and
// the UTF-8 decoding they rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovan::golang {

constexpr int32_t kRuneError = 0xFFFD;
constexpr int32_t kMaxRune = 0x10FFFF;

// Decodes the UTF-8 sequence at s[i]; *width gets its length. Invalid or
// overlong sequences, surrogates and truncated input give kRuneError with
// width 1 (width 0 at the end of s), as Go's utf8.DecodeRune.
int32_t DecodeRune(std::string_view s, size_t i, int* width);
void AppendRune(std::string& out, int32_t r);
bool ValidRune(int32_t r);
// Unicode letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(int32_t r);
bool IsLetter(int32_t r);
bool IsDigit(int32_t r);
// Upper-case letters (category Lu), as Go's unicode.IsUpper.
bool IsUpper(int32_t r);

// The interpreted string literal of `s`, as Go's strconv.Quote.
std::string Quote(std::string_view s);
// The rune literal of `r`, as Go's strconv.QuoteRune.
std::string QuoteRune(int32_t r);

// The value of a Go string or rune literal ("...", `...`, '.'), as Go's
// strconv.Unquote: raw strings lose their carriage returns; invalid input
// gives nullopt.
std::optional<std::string> Unquote(std::string_view literal);

}  // namespace drovan::golang
