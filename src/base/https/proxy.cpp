/*
 * Decides which proxy, if any, a request goes through. ProxyFromEnvironment copies the variables
 * into settings, and ProxyFor parses the one for the target's scheme, then drops it if the host is
 * loopback or on the no-proxy list. That list is parsed anew for each decision into address
 * ranges, single addresses and domain suffixes. An empty optional means a direct connection. A
 * malformed proxy address is an error even for an exempt host, because it is parsed before the
 * exemptions are checked.
 */
#include "base/https/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/text/strings.h"

namespace drovan::https {

namespace {

using IP = std::array<unsigned char, 16>;

// An IPv4 address in its IPv4-mapped IPv6 form, or an IPv6 address.
std::optional<IP> ParseIP(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  IP ip{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool IsV4(const IP& ip) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kMapped, 12) == 0;
}

std::string FirstNonEmpty(GetenvFunc getenv, const char* upper, const char* lower) {
  const char* v = getenv(upper);
  // A variable set to the empty string counts as unset, and the lower-case name is tried.
  if (v != nullptr && *v != '\0') return v;
  v = getenv(lower);
  return v != nullptr ? v : "";
}

// Splits "host:port" and "[v6]:port"; false when there is no port part.
bool SplitHostPort(std::string_view s, std::string& host, std::string& port) {
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = std::string(s.substr(1, close - 1));
    port = std::string(s.substr(close + 2));
    return true;
  }
  size_t colon = s.find(':');
  // Several colons without brackets mean a bare IPv6 address such as "::1", which the caller then
  // takes whole as the host.
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return false;
  host = std::string(s.substr(0, colon));
  port = std::string(s.substr(colon + 1));
  return true;
}

struct NoProxy {
  bool all = false;
  struct CIDR {
    IP net;
    int bits;
  };
  struct IPEntry {
    IP ip;
    // Empty matches every port.
    std::string port;
  };
  struct Domain {
    // Starts with a dot, so ".example.com" matches "a.example.com" but not "notexample.com".
    std::string suffix;
    std::string port;
    // Set when the entry had no leading dot or "*.", and then the bare domain matches too.
    bool match_host;
  };
  std::vector<CIDR> cidrs;
  std::vector<IPEntry> ips;
  std::vector<Domain> domains;

  explicit NoProxy(std::string_view list) {
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string p = text::ToLower(text::TrimSpace(list.substr(0, comma)));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (p.empty()) continue;
      if (p == "*") {
        all = true;
        return;
      }
      if (size_t slash = p.find('/'); slash != std::string::npos) {
        auto net = ParseIP(std::string_view(p).substr(0, slash));
        std::string_view bits_text = std::string_view(p).substr(slash + 1);
        int bits = 0;
        // At most three digits keeps bits at 999 or below, so the sum cannot overflow.
        bool ok = net.has_value() && !bits_text.empty() && bits_text.size() <= 3;
        for (char c : bits_text) {
          if (c < '0' || c > '9') ok = false;
          bits = bits * 10 + (c - '0');
        }
        if (ok) {
          int max = IsV4(*net) ? 32 : 128;
          if (bits <= max) {
            cidrs.push_back({*net, IsV4(*net) ? bits + 96 : bits});
            continue;
          }
        }
      }
      // An entry with a slash that is not a valid range also arrives here and is handled like any
      // other text.
      std::string host, port;
      if (!SplitHostPort(p, host, port)) {
        host = p;
        port.clear();
      } else if (host.empty()) {
        continue;  // a port without host: malformed, ignored
      }
      if (auto ip = ParseIP(host)) {
        ips.push_back({*ip, port});
        continue;
      }
      if (host.empty()) continue;
      // "*.example.com" becomes ".example.com" and covers subdomains only, while "example.com"
      // also covers itself.
      if (host.rfind("*.", 0) == 0) host = host.substr(1);
      bool match_host = host[0] != '.';
      if (match_host) host = "." + host;
      domains.push_back({host, port, match_host});
    }
  }

  bool Matches(const std::string& host, const std::string& port, const std::optional<IP>& ip) const {
    if (all) return true;
    if (ip) {
      for (const CIDR& c : cidrs) {
        bool in = true;
        for (int b = 0; b < c.bits && in; ++b) {
          // Bits are compared from the highest down: b = 9 is byte 1 with mask 0x40. A range of 0
          // bits skips the loop and matches every address.
          unsigned char mask = static_cast<unsigned char>(0x80 >> (b % 8));
          in = ((*ip)[b / 8] & mask) == (c.net[b / 8] & mask);
        }
        if (in) return true;
      }
      for (const IPEntry& e : ips)
        if (e.ip == *ip && (e.port.empty() || e.port == port)) return true;
    }
    for (const Domain& d : domains) {
      bool suffix = host.size() >= d.suffix.size() &&
                    host.compare(host.size() - d.suffix.size(), d.suffix.size(), d.suffix) == 0;
      if (suffix || (d.match_host && host == d.suffix.substr(1))) {
        if (d.port.empty() || d.port == port) return true;
      }
    }
    return false;
  }
};

Result<std::optional<url::URL>> ParseProxy(const std::string& proxy) {
  if (proxy.empty()) return std::optional<url::URL>();
  auto u = url::ParseURL(proxy);
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https" && u->scheme != "socks5")) {
    // An address without a scheme, such as "localhost:8080", is tried again as http. If that fails
    // too, the first parse decides the outcome.
    if (auto retry = url::ParseURL("http://" + proxy); retry.ok()) return std::optional<url::URL>(std::move(*retry));
  }
  if (!u.ok()) return Error::Wrap("invalid proxy address", u.error());
  return std::optional<url::URL>(std::move(*u));
}

}  // namespace

ProxySettings ProxyFromEnvironment(GetenvFunc getenv) {
  if (getenv == nullptr) getenv = [](const char* name) -> const char* { return std::getenv(name); };
  ProxySettings s;
  s.http_proxy = FirstNonEmpty(getenv, "HTTP_PROXY", "http_proxy");
  s.https_proxy = FirstNonEmpty(getenv, "HTTPS_PROXY", "https_proxy");
  s.no_proxy = FirstNonEmpty(getenv, "NO_PROXY", "no_proxy");
  return s;
}

Result<std::optional<url::URL>> ProxyFor(const ProxySettings& settings, const url::URL& target) {
  const std::string* value = nullptr;
  if (target.scheme == "https") value = &settings.https_proxy;
  if (target.scheme == "http") value = &settings.http_proxy;
  if (value == nullptr) return std::optional<url::URL>();
  auto proxy = ParseProxy(*value);
  if (!proxy.ok() || !proxy->has_value()) return proxy;

  std::string host = text::ToLower(target.Hostname());
  std::string port = target.Port();
  // The default port is filled in so that an entry like "example.com:443" also matches a URL that
  // names no port.
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  if (url::IsLoopbackHost(host)) return std::optional<url::URL>();
  if (NoProxy(settings.no_proxy).Matches(host, port, ParseIP(host))) return std::optional<url::URL>();
  return proxy;
}

}  // namespace drovan::https
