/*
 * Sends one POST over a fresh connection and returns the status with a bounded part of the reply
 * body. Post checks the target, picks a proxy for https, and then drives one Conn in a fixed
 * order: Dial, Tunnel if there is a proxy, StartTLS for https, and WriteAll. A Reader then takes
 * over the same Conn and buffers its bytes for the head and body parsers. The socket is
 * non-blocking, and its poll waits all count down to one deadline set before dialing. Failures
 * come back as Error values, and Conn's destructor releases the socket and TLS objects on each way
 * out.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/https/https.h"
#include "base/text/utf8.h"

namespace drovan::https {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHeader = 16 * 1024;

std::string Errno(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

std::string OpenSSLError() {
  unsigned long code = ERR_get_error();
  // The rest of the thread's queue is dropped as well, because SSL_get_error looks at that queue
  // and a stale entry would distort its answer for a later call.
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Keeps SIGPIPE from ending the process when the peer closes while we write;
// a SIGPIPE raised meanwhile is taken back before the old mask returns.
class SigpipeGuard {
 public:
  // The block covers the calling thread only. It is needed for TLS writes, which OpenSSL makes on
  // the socket itself without the MSG_NOSIGNAL that the plain path passes.
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the guard belongs to the caller, so the destructor must
    // leave it in place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      timespec zero{0, 0};
      sigset_t pending;
      // The zero time-out makes sigtimedwait a poll that consumes the signal without blocking.
      // This has to come before the mask is restored, since unblocking a pending SIGPIPE would
      // deliver it.
      while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        if (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno != EINTR) break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

bool IsLoopbackAddress(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    // An IPv4 loopback address may also arrive as ::ffff:127.x.x.x, where byte 12 is the first
    // IPv4 octet.
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

// StartTLS uses this to choose between checking the certificate for an address and for a name. A
// short form such as "127.1" is not accepted by inet_pton and counts as a name.
bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  // Only an IPv6 address has a colon in the host part, and the brackets keep it apart from the
  // port: "::1" and "443" give "[::1]:443".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// Well-known bundle files of other distributions, for a static binary whose
// built-in OpenSSL directory is not where this system keeps its store.
constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// One TCP connection, optionally with TLS on top, under one deadline.
class Conn {
 public:
  // The deadline is a point in time, not a duration, so each later wait gets only what the earlier
  // ones left over.
  explicit Conn(Clock::time_point deadline) : deadline_(deadline) {}
  ~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    // SSL_set_fd does not hand the descriptor over to OpenSSL, so freeing ssl_ leaves it open and
    // it is closed here.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would free the same TLS objects and close the same descriptor twice.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Tries the resolved addresses in the order getaddrinfo returns them and keeps the first that
  // connects. When all fail, the caller gets the error of the last attempt.
  Error Dial(const std::string& host, const std::string& port, bool loopback_only) {
    std::string where = "dial tcp " + JoinHostPort(host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) return Error::New(where + ": lookup " + host + ": " + gai_strerror(rc));
    // This error stands when the loopback filter skips every address, so an empty selection cannot
    // pass for success.
    Error last = Error::New(where + ": no usable address");
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      // The filter looks at the resolved address, not the name, so a name that Post accepts as
      // loopback but that resolves elsewhere is still not dialed.
      if (loopback_only && !IsLoopbackAddress(ai->ai_addr)) continue;
      last = Try(ai, where);
      if (!last) break;
    }
    freeaddrinfo(list);
    if (last) return last;
    int on = 1, idle = 30;
    // Both times are in seconds: probing starts after 30 idle seconds and repeats every 30. The
    // results are ignored because the connection works without keep-alive.
    setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
    return {};
  }

  // Needs a connected fd_, and with a proxy the tunnel must already be open, because the handshake
  // starts on the next byte sent. The objects made here stay with Conn even on failure, and the
  // destructor frees them.
  Error StartTLS(const std::string& server_name, const std::string& ca_file) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return Error::New("tls: " + OpenSSLError());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a bad certificate makes SSL_connect itself fail, so no request bytes
    // are sent before the check has passed.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (!ca_file.empty()) {
      // The default store is not loaded in this branch, so a given file replaces the system's
      // certificates instead of adding to them.
      if (SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr) != 1) {
        return Error::New("tls: load CA file " + ca_file + ": " + OpenSSLError());
      }
    } else {
      SSL_CTX_set_default_verify_paths(ctx_);
      // OpenSSL's default paths honour SSL_CERT_FILE on their own. When it is set, loading a
      // bundle as well would add roots that the chosen file leaves out.
      const char* own = std::getenv("SSL_CERT_FILE");
      if (own == nullptr || *own == '\0') {
        for (const char* f : kBundleFiles) {
          if (access(f, R_OK) == 0 && SSL_CTX_load_verify_locations(ctx_, f, nullptr) == 1) break;
        }
      }
      // Failed attempts to load a store leave entries in the error queue, which would mislead
      // SSL_get_error during the handshake.
      ERR_clear_error();
    }
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return Error::New("tls: " + OpenSSLError());
    if (IsIPLiteral(server_name)) {
      // An address is compared with the certificate's IP entries, and no SNI is sent because SNI
      // carries only DNS names.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server_name.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, server_name.c_str());
      // "*.example.com" still matches one label, but a pattern such as "w*.example.com" does not.
      SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl_, server_name.c_str());
    }
    for (;;) {
      int r = SSL_connect(ssl_);
      if (r == 1) return {};
      int err = SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // The direction to wait for comes from OpenSSL, not from the call being made, since a
        // handshake alternates between sending and receiving.
        if (Error e = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "tls handshake")) return e;
        continue;
      }
      // The verification result is checked first because it names the cause, such as an expired
      // certificate, where the error queue has only a general handshake failure.
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        ERR_clear_error();
        return Error::New("tls: certificate verification failed for " + server_name + ": " +
                          X509_verify_cert_error_string(verify));
      }
      // A system-call error with nothing queued has no OpenSSL text to show, so it gets its own
      // message instead of "unknown TLS error".
      if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        return Error::New("tls handshake: connection closed by peer");
      }
      return Error::New("tls handshake: " + OpenSSLError());
    }
  }

  Error WriteAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        size_t written = 0;
        // After a WANT result OpenSSL expects the same write to be repeated. That holds here
        // because data shrinks only after a success.
        int r = SSL_write_ex(ssl_, data.data(), data.size(), &written);
        if (r == 1) {
          data.remove_prefix(written);
          continue;
        }
        int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (Error e = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "write")) return e;
          continue;
        }
        return Error::New("write: " + OpenSSLError());
      }
      // send may take only part of the data, so the loop goes on with the rest. An EINTR falls
      // through both tests below and simply tries again.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Error e = Wait(POLLOUT, "write")) return e;
      } else if (errno != EINTR) {
        return Error::New(Errno("write", errno));
      }
    }
    return {};
  }

  // Reads up to n bytes; 0 at the end of the stream.
  Result<size_t> Read(char* buf, size_t n) {
    for (;;) {
      if (ssl_ != nullptr) {
        size_t got = 0;
        int r = SSL_read_ex(ssl_, buf, n, &got);
        // This may be fewer bytes than n, so callers that need an exact amount loop, as
        // Reader::Take does.
        if (r == 1) return got;
        int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          // A TLS read can also need to write, for instance to answer a key update, so both
          // directions are handled.
          if (Error e = Wait(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, "read")) return e;
          continue;
        }
        // ZERO_RETURN is the peer's orderly TLS close. A connection dropped without one can show
        // up as a system-call error with an empty queue, and both are reported as the end of the
        // stream.
        if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
          ERR_clear_error();
          return size_t{0};
        }
        return Error::New("read: " + OpenSSLError());
      }
      ssize_t got = recv(fd_, buf, n, 0);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Error e = Wait(POLLIN, "read")) return e;
      } else if (errno != EINTR) {
        return Error::New(Errno("read", errno));
      }
    }
  }

 private:
  Error Try(const addrinfo* ai, const std::string& where) {
    // A failed attempt leaves its socket in fd_, to be closed here by the next attempt or by the
    // destructor.
    if (fd_ >= 0) close(fd_);
    fd_ = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Error::New(Errno(where.c_str(), errno));
    if (connect(fd_, ai->ai_addr, ai->ai_addrlen) == 0) return {};
    // After EINTR the connection attempt goes on in the background, so it is waited for just like
    // EINPROGRESS; a second connect call would fail with EALREADY.
    if (errno != EINPROGRESS && errno != EINTR) return Error::New(Errno(where.c_str(), errno));
    if (Error e = Wait(POLLOUT, where.c_str())) return e;
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // Writable means only that the attempt has finished. SO_ERROR tells whether it succeeded, so
    // without this a refused connection would look open.
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return Error::New(Errno(where.c_str(), soerr));
    return {};
  }

  Error Wait(short events, const char* what) {
    for (;;) {
      // The remainder is computed anew on each turn, so interrupted polls cannot stretch the
      // deadline. Whole milliseconds are rounded down, so 0.6 ms left already counts as a
      // time-out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return Error::New(std::string(what) + ": i/o timeout");
      pollfd p{fd_, events, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      // An error or hang-up event also returns success, and the caller's next socket call then
      // reports the actual error.
      if (r > 0) return {};
      // When poll itself times out, r is 0 and the loop returns to the deadline check, which
      // produces the time-out error.
      if (r < 0 && errno != EINTR) return Error::New(Errno(what, errno));
    }
  }

  Clock::time_point deadline_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  // Null until StartTLS creates it. WriteAll and Read test it to choose between TLS and the bare
  // socket, which lets Tunnel speak plain text on the same Conn.
  SSL* ssl_ = nullptr;
};

// Buffered reading of a reply.
class Reader {
 public:
  // Keeps only a reference, so the Conn must outlive the Reader. Once reading has begun, the Conn
  // must not be read directly, because bytes may already be waiting in buf_.
  explicit Reader(Conn& c) : c_(c) {}

  // Reads through the first "\r\n\r\n" and returns the head without it.
  Result<std::string> Head(size_t limit) {
    for (;;) {
      size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buf_.substr(0, end);
        // Body bytes that arrived together with the head stay in buf_ for Take and Line.
        buf_.erase(0, end + 4);
        return head;
      }
      // The size is checked before each read, so the buffer can pass the limit by at most one
      // 1024-byte read.
      if (buf_.size() > limit) return Error::New("reply header too long");
      Result<size_t> n = More();
      if (!n.ok()) return n.error();
      if (*n == 0) return Error::New("connection closed before the reply header ended");
    }
  }

  // Reads one line (without "\r\n").
  Result<std::string> Line() {
    for (;;) {
      size_t end = buf_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return line;
      }
      // The limit applies only while no line end is buffered; a buffer full of chunk data with a
      // "\r\n" in it is fine.
      if (buf_.size() > 1024) return Error::New("chunk header too long");
      Result<size_t> n = More();
      if (!n.ok()) return n.error();
      if (*n == 0) return Error::New("unexpected end of chunked body");
    }
  }

  // Appends up to n bytes to out; fewer only at the end of the stream.
  Error Take(size_t n, std::string& out) {
    while (n > 0) {
      if (buf_.empty()) {
        Result<size_t> got = More();
        if (!got.ok()) return got.error();
        // An early end is not an error here; the caller can tell only from the length of out.
        if (*got == 0) return {};
      }
      // With n = 5 and 3 bytes buffered, this takes 3, and the next turn reads more for the other
      // 2.
      size_t k = std::min(n, buf_.size());
      out.append(buf_, 0, k);
      buf_.erase(0, k);
      n -= k;
    }
    return {};
  }

 private:
  Result<size_t> More() {
    char tmp[1024];
    Result<size_t> n = c_.Read(tmp, sizeof tmp);
    if (n.ok()) buf_.append(tmp, *n);
    return n;
  }

  Conn& c_;
  std::string buf_;
};

std::string LowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Status code of a head, and the values of two headers.
struct Head {
  int status = 0;
  // Empty means that the header was absent and the body runs until the connection closes, which
  // differs from a stated length of 0.
  std::optional<unsigned long long> content_length;
  bool chunked = false;
};

Result<Head> ParseHead(const std::string& text) {
  Head h;
  size_t eol = text.find("\r\n");
  // If there is no line break, eol is npos and substr takes the whole text as the status line.
  std::string status_line = text.substr(0, eol);
  // The shortest accepted line, "HTTP/1.1 200", has 12 characters: 8 for the version, a space and
  // 3 digits. The length test also keeps the indexes 8 to 11 in range.
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12 || status_line[8] != ' ') {
    return Error::New("malformed HTTP reply: " + std::string(text::CutUTF8(status_line, 64)));
  }
  for (int i = 9; i < 12; ++i) {
    if (status_line[i] < '0' || status_line[i] > '9') return Error::New("malformed HTTP status: " + status_line);
    h.status = h.status * 10 + (status_line[i] - '0');
  }
  size_t pos = eol == std::string::npos ? text.size() : eol + 2;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // The last header has no line break, as callers strip the final "\r\n\r\n". It then ends at
    // the text's end, and pos moves past it to stop the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = LowerASCII(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (name == "content-length") {
      char* stop = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(value.c_str(), &stop, 10);
      // stop catches trailing text such as "12abc", and errno catches a number too large for the
      // type.
      if (value.empty() || *stop != '\0' || errno != 0) return Error::New("bad Content-Length in reply");
      h.content_length = n;
    } else if (name == "transfer-encoding") {
      h.chunked = LowerASCII(value).find("chunked") != std::string::npos;
    }
  }
  return h;
}

Result<std::string> ReadBody(Reader& r, const Head& h, size_t max) {
  std::string body;
  // These statuses carry no body whatever their headers say.
  if (h.status == 204 || h.status == 304 || (h.status >= 100 && h.status < 200)) return body;
  if (!h.chunked) {
    size_t want = max;
    // Without a length, up to max bytes are read until the peer closes. The comparison is made in
    // the wider type, so the cast cannot lose digits.
    if (h.content_length && *h.content_length < want) want = static_cast<size_t>(*h.content_length);
    if (Error e = r.Take(want, body)) return e;
    return body;
  }
  while (body.size() < max) {
    Result<std::string> line = r.Line();
    if (!line.ok()) return line.error();
    char* stop = nullptr;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension is
    // ignored: "1a;x=y" gives 26.
    unsigned long long size = std::strtoull(line->c_str(), &stop, 16);
    if (stop == line->c_str()) return Error::New("bad chunk size in reply");
    if (size == 0) break;
    // With max = 1024, 1000 bytes held and a chunk of 100, only 24 are taken, and since 24 < 100
    // the loop then ends.
    size_t take = static_cast<size_t>(std::min<unsigned long long>(size, max - body.size()));
    if (Error e = r.Take(take, body)) return e;
    if (take < size) break;
    // The line break after the chunk data must be consumed, or the next turn would read it as an
    // empty size line and fail.
    if (Result<std::string> crlf = r.Line(); !crlf.ok()) return crlf.error();
  }
  return body;
}

std::string Base64(std::string_view in) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. Five input bytes need 4 * (7
  // / 3) + 1 = 9, and the resize below cuts that to 8.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Opens a tunnel through an http proxy to `authority` (host:port).
Error Tunnel(Conn& c, const std::string& authority, const url::URL& proxy) {
  std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  // The credentials go only into the CONNECT request, which the proxy reads; the POST sent through
  // the tunnel does not contain them.
  if (proxy.has_user) req += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
  req += "\r\n";
  if (Error e = c.WriteAll(req)) return Error::Wrap("proxy", e);
  // Byte by byte, so that nothing after the proxy's reply head is consumed.
  std::string head;
  // The size test comes first so that head.size() - 4 cannot wrap around.
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (head.size() > kMaxHeader) return Error::New("proxy: reply header too long");
    char ch;
    Result<size_t> n = c.Read(&ch, 1);
    if (!n.ok()) return Error::Wrap("proxy", n.error());
    if (*n == 0) return Error::New("proxy: connection closed during CONNECT");
    head += ch;
  }
  Result<Head> h = ParseHead(head.substr(0, head.size() - 4));
  if (!h.ok()) return Error::Wrap("proxy", h.error());
  if (h->status != 200) return Error::New("proxy refused CONNECT: " + head.substr(0, head.find("\r\n")));
  return {};
}

}  // namespace

void InitOpenSSL() {
  static std::once_flag once;
  // Later calls return at once, and a thread that arrives during the first call waits until it has
  // finished.
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  });
}

Result<Response> Post(std::string_view address, std::string_view content_type, std::string_view body,
                      const Options& options) {
  Result<url::URL> u = url::ParseURL(address);
  if (!u.ok()) return Error::Wrap("parse URL", u.error());
  return Post(*u, content_type, body, options);
}

Result<Response> Post(const url::URL& target, std::string_view content_type, std::string_view body,
                      const Options& options) {
  InitOpenSSL();
  // Declared before conn and so destroyed after it, which keeps SIGPIPE blocked for the
  // connection's whole life.
  SigpipeGuard no_sigpipe;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  const url::URL* u = &target;
  if (u->scheme != "http" && u->scheme != "https") {
    return Error::New("unsupported protocol scheme \"" + u->scheme + "\"");
  }
  const std::string hostname = u->Hostname();
  if (hostname.empty()) return Error::New("no host in request URL");
  // A line break in this value would end the header early and let the rest pass as further header
  // lines.
  if (content_type.find_first_of("\r\n") != std::string_view::npos) return Error::New("bad Content-Type");
  const bool tls = u->scheme == "https";
  const bool loopback = url::IsLoopbackHost(hostname);
  // This checks only the name; Dial checks the resolved address as well when it is called for
  // plain http.
  if (!tls && !loopback) return Error::New("plain http is allowed only to a loopback host");
  std::string port = u->Port();
  if (port.empty()) port = tls ? "443" : "80";

  std::optional<url::URL> proxy;
  if (tls) {
    Result<std::optional<url::URL>> p = ProxyFor(ProxyFromEnvironment(options.getenv), *u);
    if (!p.ok()) return p.error();
    proxy = *p;
  }

  Conn conn(deadline);
  if (proxy) {
    if (proxy->scheme != "http") return Error::New("unsupported proxy scheme \"" + proxy->scheme + "\"");
    std::string proxy_port = proxy->Port().empty() ? "80" : proxy->Port();
    if (Error e = conn.Dial(proxy->Hostname(), proxy_port, false)) return Error::Wrap("proxy", e);
    // The proxy receives the target's name unresolved, so the local resolver is asked only for the
    // proxy's own address.
    if (Error e = Tunnel(conn, JoinHostPort(hostname, port), *proxy)) return e;
  } else if (Error e = conn.Dial(hostname, port, !tls)) {
    return e;
  }
  if (tls) {
    // The name verified is the target's even behind a proxy, which therefore only relays encrypted
    // bytes.
    if (Error e = conn.StartTLS(hostname, options.ca_file)) return e;
  }

  std::string request = "POST " + u->RequestURI() + " HTTP/1.1\r\n";
  request += "Host: " + u->host + "\r\n";
  request += "Content-Type: " + std::string(content_type) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Closing after the reply lets a body without a stated length end with the stream.
  request += "Connection: close\r\n\r\n";
  request += body;
  if (Error e = conn.WriteAll(request)) return e;

  Reader reader(conn);
  Result<std::string> head_text = reader.Head(kMaxHeader);
  if (!head_text.ok()) return head_text.error();
  Result<Head> head = ParseHead(*head_text);
  if (!head.ok()) return head.error();
  // A body longer than max_body is cut there without an error.
  Result<std::string> reply = ReadBody(reader, *head, options.max_body);
  if (!reply.ok()) return reply.error();
  return Response{head->status, std::move(*reply)};
}

}  // namespace drovan::https
