// Go's string rules that the flow model needs: white space trimming, Unicode
// upper-casing, %q quoting and the %v form of a generic JSON value.
//
// A small local stand-in until the shared text layer offers the same; it
// follows Go's strings.TrimSpace, strings.ToUpper, strconv.Quote and fmt's %v.
#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace drovan::runner::fields::gotext {

// Byte length of the UTF-8 sequence at s[i]; 1 for an invalid byte.
size_t CharLen(std::string_view s, size_t i);
// Removes leading and trailing Unicode white space (Go's unicode.IsSpace).
std::string_view TrimSpace(std::string_view s);
// Unicode simple upper-case mapping per code point; an invalid UTF-8 byte
// becomes U+FFFD, as Go's strings.ToUpper does.
std::string ToUpper(std::string_view s);
// A double-quoted Go string literal: printable characters stay, others are
// escaped (\n, \x01, \u00a0, ...), invalid bytes as \xNN.
std::string Quote(std::string_view s);
// The text that fmt's %v gives for the value that Go's JSON decoder would
// produce: strings as they are, numbers as float64, null as "<nil>", lists
// as "[a b]", objects as "map[k:v]" with sorted keys.
std::string FormatValue(const json::Value& v);
// fmt's %v of a float64 ("2", "1e+06", "1.5").
std::string FormatFloat(double d);

}  // namespace drovan::runner::fields::gotext
