/*
 * Splits URL text into its parts, checks and decodes them, and writes parts back with the escapes
 * each place needs. The parser peels off fragment, scheme, query and authority in that order, and
 * what remains is the path; each step relies on the delimiters of the earlier ones being gone.
 * Path, query and fragment are kept as written, while host and user data are stored decoded.
 * Escaping and decoding share one table of bytes per URL part, so a change there affects both
 * directions. The loopback check stands apart and works on a bare host name.
 */
#include "base/url/url.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace drovan::url {

namespace {

// The parts of a URL, each with its own set of bytes that must be escaped.
enum class Mode { kPath,
                  kPathSegment,
                  kHost,
                  kZone,
                  kUserPassword,
                  kQueryComponent,
                  kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a byte that IsHex accepted; for others the result is meaningless.
int Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether byte c must be escaped in the given part of a URL.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delimiters, ":" of the port, brackets of an IPv6 literal, and
    // "<", ">" and '"', which a host cannot escape either.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        // These four bytes would end the user name, the password or the whole user part if they
        // stood unescaped.
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        // Just "/", "?" and "@" get here for a host or zone, since the first switch let the others
        // through; they end up escaped.
        case Mode::kHost:
        case Mode::kZone: break;
      }
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// Decodes percent-escapes (and "+" in a query component).
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must lie inside the text, so "%4" at the end fails. The message then quotes
      // the shorter rest, because substr stops at the end.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Error::New("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      }
      std::string_view esc = s.substr(i, 3);
      unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // In a host, escapes stand only for non-ASCII bytes (and "%25"); in
      // the zone of an IPv6 literal, only for bytes a host may hold as
      // they are, and blanks.
      if ((mode == Mode::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") ||
          (mode == Mode::kZone && esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost))) {
        // In a host "%41" is refused although "A" itself is allowed, while "%C3%A9" passes because
        // both first digits are 8 or more.
        return Error::New("invalid URL escape \"" + std::string(esc) + "\"");
      }
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    // Bytes from 0x80 up are exempt, so a host may hold raw UTF-8.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Error::New("invalid character \"" + std::string(1, static_cast<char>(c)) + "\" in host name");
    }
    out += (c == '+' && mode == Mode::kQueryComponent) ? ' ' : static_cast<char>(c);
    ++i;
  }
  return out;
}

// The text includes the leading colon. A lone ":" passes, and the number's range is not checked.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char b : port.substr(1))
    if (b < '0' || b > '9') return false;
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    // strchr also matches the terminating zero of the list, so a zero byte needs its own test.
    if (std::strchr("-._:~!$&'()*+,;=%@", c) == nullptr || c == 0) return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // The last "]" is taken, so whatever follows it must be an optional port.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error::New("missing ']' in host");
    if (!ValidOptionalPort(host.substr(close + 1))) return Error::New("invalid port after host");
    // An IPv6 zone ("[fe80::1%25en0]") has escaping rules of its own.
    if (size_t zone = host.substr(0, close).find("%25"); zone != std::string_view::npos) {
      // "[fe80::1%25en0]:80" is decoded as "[fe80::1", "%25en0" and "]:80", which join to
      // "[fe80::1%en0]:80". The zone piece starts at its "%25", so the separator decodes to a
      // plain "%".
      auto a = Unescape(host.substr(0, zone), Mode::kHost);
      if (!a.ok()) return a.error();
      auto b = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!b.ok()) return b.error();
      auto c = Unescape(host.substr(close), Mode::kHost);
      if (!c.ok()) return c.error();
      return *a + *b + *c;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return Error::New("invalid port after host");
  }
  return Unescape(host, Mode::kHost);
}

// Splits "host:port" where the port part is digits (possibly none).
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view hp) {
  std::string_view host = hp, port;
  size_t colon = hp.rfind(':');
  // The digit test keeps IPv6 colons out: in "[::1]" the last colon is followed by "1]", which is
  // no port, so nothing is split off.
  if (colon != std::string_view::npos && ValidOptionalPort(hp.substr(colon))) {
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const std::string& v : list) {
      // Testing the output works even for an empty key with an empty value, since that pair still
      // writes "=".
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

QueryValues ParseQuery(std::string_view raw) {
  QueryValues q;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Skips empty pieces, as in "a=1&&b=2", along with pairs holding a ";".
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // Split at the first "=" and before decoding, so "a=b=c" gives the value "b=c" and an escaped
    // "%3D" never acts as the separator. Without "=", eq is npos: the whole pair is the key and
    // the value is empty.
    auto key = Unescape(pair.substr(0, eq), Mode::kQueryComponent);
    if (!key.ok()) continue;
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          Mode::kQueryComponent);
    if (!value.ok()) continue;
    // A repeated key collects its values in the order of the text.
    q[*key].push_back(std::move(*value));
  }
  return q;
}

std::string URL::Hostname() const { return std::string(SplitHostPort(host).first); }
std::string URL::Port() const { return std::string(SplitHostPort(host).second); }

std::string URL::RequestURI() const {
  std::string out;
  for (unsigned char c : path) {
    // The path still carries its escapes, so "%" must pass through; escaping it would turn "%2F"
    // into "%252F".
    if (c == '%' || std::strchr("!$&'()*+,;=:@[]", c) != nullptr || !ShouldEscape(c, Mode::kPath)) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  if (out.empty()) out = "/";
  if (!raw_query.empty()) {
    out += '?';
    for (unsigned char c : raw_query) {
      // Only blanks, control bytes, DEL and non-ASCII bytes are escaped, since the query is
      // already in written form and its "&", "=" and "%" have to keep their meaning.
      if (c <= 0x20 || c >= 0x7f) {
        AppendEscaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  URL u;
  std::string_view rest = text;
  // The fragment goes first because a "?", "/" or ":" after the "#" belongs to it.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // Decoded just to reject bad escapes; the stored fragment is the written text.
    auto frag = Unescape(rest.substr(hash + 1), Mode::kFragment);
    if (!frag.ok()) return frag.error();
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  for (unsigned char c : rest)
    if (c < 0x20 || c == 0x7f) return Error::New("invalid control character in URL");

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign in front means there is no scheme, and the text is read on as a reference.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      for (char s : rest.substr(0, i))
        u.scheme += static_cast<char>((s >= 'A' && s <= 'Z') ? s - 'A' + 'a' : s);
      rest = rest.substr(i + 1);
    }
    // The first byte that cannot belong to a scheme ends the search, so in "a/b:c" the later colon
    // is not taken for a scheme's.
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 1) != "/") {
    if (!u.scheme.empty()) {
      // An opaque reference such as "mailto:x": no host.
      u.path = std::string(rest);
      return u;
    }
    // Only the text before the first "/" counts: "1a:b" fails here, "a/b:c" does not.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error::New("first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" separates the host, so earlier ones stay in the user part: "a@b@h" has the host
    // "h" and the user "a@b".
    size_t at = authority.rfind('@');
    auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host.ok()) return host.error();
    u.host = std::move(*host);
    if (at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      if (!ValidUserinfo(info)) return Error::New("invalid userinfo");
      // The first colon ends the user name; further ones belong to the password.
      size_t colon = info.find(':');
      auto user = Unescape(info.substr(0, colon), Mode::kUserPassword);
      if (!user.ok()) return user.error();
      u.user = std::move(*user);
      u.has_user = true;
      if (colon != std::string_view::npos) {
        auto pass = Unescape(info.substr(colon + 1), Mode::kUserPassword);
        if (!pass.ok()) return pass.error();
        u.password = std::move(*pass);
        u.has_password = true;
      }
    }
  }
  // Another decoding done for its check alone, as the path keeps its escapes.
  if (auto p = Unescape(rest, Mode::kPath); !p.ok()) return p.error();
  u.path = std::string(rest);
  return u;
}

// Takes the host without brackets or port, as Hostname returns it. Names other than "localhost"
// are not resolved and give false.
bool IsLoopbackHost(std::string_view hostname) {
  std::string h(hostname);
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (h == "localhost") return true;
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static constexpr unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(buf, kLoop, 16) == 0) return true;
    return std::memcmp(buf, kMapped, 12) == 0 && buf[12] == 127;
  }
  return false;
}

}  // namespace drovan::url
