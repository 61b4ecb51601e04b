// URLs and query strings, read the way Go's net/url reads them.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "base/text/url.h"

namespace drovan::https {

struct URL {
  std::string scheme;     // lower case; empty for a relative reference
  std::string user;       // user name (unescaped); empty when absent
  std::string password;   // password (unescaped)
  bool has_password = false;
  bool has_user = false;
  std::string host;       // host or host:port, brackets of an IPv6 literal kept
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

// Parses an absolute URL or a reference. Fails on control characters, a bad
// scheme, a bad port, bad percent-escapes or characters not allowed in a host.
Result<URL> ParseURL(std::string_view text);

// Parses "a=1&b=2" ("+" as a blank); pairs with bad escapes or a ";" are
// left out. text::EncodeQuery writes the values back.
text::QueryValues ParseQuery(std::string_view raw);

// True for "localhost" and for IPv4 127.0.0.0/8 and IPv6 ::1 literals
// (an IPv4-mapped 127.x.y.z included).
bool IsLoopbackHost(std::string_view hostname);

}  // namespace drovan::https
