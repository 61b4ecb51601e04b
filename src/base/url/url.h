// URLs, their escaping and query strings, read and written the way Go's
// net/url does.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace drovan::url {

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

// Parses "a=1&b=2" ("+" as a blank); pairs with bad escapes or a ";" are
// left out. EncodeQuery writes the values back.
QueryValues ParseQuery(std::string_view raw);

struct URL {
  std::string scheme;    // lower case; empty for a relative reference
  std::string user;      // user name (unescaped); empty when absent
  std::string password;  // password (unescaped)
  bool has_password = false;
  bool has_user = false;
  std::string host;       // host or host:port (unescaped), brackets of an IPv6 literal kept
  std::string path;       // as written (escapes kept)
  std::string raw_query;  // without the "?"
  std::string fragment;   // without the "#", as written

  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port digits, or empty.
  std::string Port() const;
  // Path and query as they go into a request line ("/" for an empty path).
  std::string RequestURI() const;
};

// Go's url.Parse of an absolute URL or a reference. Fails on control
// characters, a bad scheme, a bad port, bad percent-escapes or characters
// not allowed in a host.
Result<URL> ParseURL(std::string_view text);

// True for "localhost" and for IPv4 127.0.0.0/8 and IPv6 ::1 literals
// (an IPv4-mapped 127.x.y.z included).
bool IsLoopbackHost(std::string_view hostname);

}  // namespace drovan::url
