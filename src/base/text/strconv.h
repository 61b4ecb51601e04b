// Number and string conversions as Go's strconv writes them.
#pragma once

#include <string>
#include <string_view>

namespace drovan::text {

// Go's strconv.FormatFloat(d, fmt, prec, 64) for fmt 'e', 'f' or 'g'.
// prec -1 gives the shortest digits that read back to the same double; with
// 'g' the exponent form is then used when the exponent is below -4 or at
// least 6 (1e+06, 1.5e-05). Infinities are "+Inf"/"-Inf", NaN is "NaN".
std::string FormatFloat(double d, char fmt = 'g', int prec = -1);

// Go's strconv.Quote: a double-quoted literal in which printable code points
// stay as they are and everything else is escaped (\n, \x01, \u00a0,
// \U0001f600; an invalid byte as \xff).
std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and
// the ASCII space.
bool IsPrint(char32_t r);

}  // namespace drovan::text
