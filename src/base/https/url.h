// URLs and query strings, read the way Go's net/url reads them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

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

// Query values by key; the values of one key keep their order.
using Query = std::map<std::string, std::vector<std::string>>;

// Parses "a=1&b=2"; pairs with bad escapes or a ";" are left out.
Query ParseQuery(std::string_view raw);
// Encodes the values with keys in byte order ("a=1&b=2").
std::string EncodeQuery(const Query& q);
// Escapes a text for use inside a query (space as "+").
std::string QueryEscape(std::string_view s);

// True for "localhost" and for IPv4 127.0.0.0/8 and IPv6 ::1 literals
// (an IPv4-mapped 127.x.y.z included).
bool IsLoopbackHost(std::string_view hostname);

}  // namespace drovan::https
