// A small HTTP/1.1 client for one POST over TLS.
//
// Certificates are verified against the system's trust store (or a given CA
// file) with SNI and host-name checks. An https request goes through the
// proxy that HTTPS_PROXY/NO_PROXY name (an http proxy, via CONNECT), never
// for a loopback host. Plain http is refused except to a loopback host
// (local test servers). Connecting, the TLS handshake and the whole exchange
// are bounded by one time-out; at most `max_body` bytes of the reply body
// are read, and the connection is closed after each request.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "base/https/proxy.h"
#include "base/url/url.h"

namespace drovan::https {

struct Options {
  // Bounds connecting, the handshake, and the whole exchange together.
  std::chrono::milliseconds timeout{3000};
  // When set, the only trusted certificates (PEM); else the system's store.
  std::string ca_file;
  // How much of the reply body is read at most.
  size_t max_body = 1024;
  // Environment lookup for the proxy variables; nullptr reads the process's.
  GetenvFunc getenv = nullptr;
};

struct Response {
  int status = 0;
  std::string body;  // at most Options::max_body bytes
};

// Sets OpenSSL (libcrypto and libssl) up once without its exit-time
// clean-up, so that a thread still using TLS while the process ends never
// meets freed library state. Post calls it first; calling it again is cheap.
void InitOpenSSL();

Result<Response> Post(std::string_view url, std::string_view content_type, std::string_view body,
                      const Options& options = {});
// The same for a URL already parsed; its user info and fragment are not sent.
Result<Response> Post(const url::URL& target, std::string_view content_type, std::string_view body,
                      const Options& options = {});

}  // namespace drovan::https
