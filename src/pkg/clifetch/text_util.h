// Small text helpers of this package (not part of its interface).
#pragma once

#include <string>
#include <string_view>

namespace drovan::pkg::clifetch::detail {

// Trims Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
// A double-quoted literal as Go's %q writes it.
std::string GoQuote(std::string_view s);
// Escapes `s` as one URL path segment (Go's url.PathEscape).
std::string PathEscape(std::string_view s);

}  // namespace drovan::pkg::clifetch::detail
