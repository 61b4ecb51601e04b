// URL escaping with the escape sets of Go's net/url.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace drovan::text {

// Go's url.PathEscape: s made safe as one path segment ("a b/c?" ->
// "a%20b%2Fc%3F"); letters, digits, "-_.~" and "$&+:=@" stay.
std::string PathEscape(std::string_view s);
// Go's url.QueryEscape: s made safe inside a query component; a blank
// becomes "+", only letters, digits and "-_.~" stay.
std::string QueryEscape(std::string_view s);

// Go's url.Values.Encode: "k=v&k2=v2" with keys in byte order and each
// key's values in their given order.
using QueryValues = std::map<std::string, std::vector<std::string>>;
std::string EncodeQuery(const QueryValues& values);

}  // namespace drovan::text
