// Proxy choice from HTTPS_PROXY, HTTP_PROXY and NO_PROXY.
#pragma once

#include <optional>
#include <string>

#include "base/errors/errors.h"
#include "base/url/url.h"

namespace drovan::https {

// Looks up an environment variable; nullptr when unset.
using GetenvFunc = const char* (*)(const char* name);

struct ProxySettings {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy
};

// Reads the three settings; the upper-case name wins when it is non-empty.
ProxySettings ProxyFromEnvironment(GetenvFunc getenv);

// The proxy for a request to `target`, or none: none for a loopback host
// (localhost, 127.0.0.0/8, ::1), for a host that NO_PROXY matches, and when
// the variable for the target's scheme is empty. A proxy written without
// scheme is read as "http://...". Fails on a proxy address that is no URL.
Result<std::optional<url::URL>> ProxyFor(const ProxySettings& settings, const url::URL& target);

}  // namespace drovan::https
