#include "base/https/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace drovan::testing {

namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Reads a request head and the body that Content-Length announces.
std::optional<std::string> ReadRequest(const std::function<long(char*, size_t)>& read) {
  std::string buf;
  char tmp[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        want = head_end + 4;
        std::string lower = buf.substr(0, head_end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos) want += std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
      }
    }
    if (head_end != std::string::npos && buf.size() >= want) return buf;
    long n = read(tmp, sizeof tmp);
    if (n <= 0) return std::nullopt;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

void SetTimeouts(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

TestCert::TestCert(TestCert&& other) noexcept
    : cert_pem(std::move(other.cert_pem)), key_pem(std::move(other.key_pem)), cert_file(std::move(other.cert_file)) {
  other.cert_file.clear();
}

TestCert::~TestCert() {
  if (!cert_file.empty()) unlink(cert_file.c_str());
}

TestCert MakeSelfSignedCert(const std::string& subject_alt_names) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  Check(key != nullptr, "key");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::rand()) + 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("drovan test"), -1,
                             -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  const std::pair<int, std::string> exts[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, subject_alt_names},
  };
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    Check(ext != nullptr, "extension");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  Check(X509_sign(x, key, EVP_sha256()) > 0, "sign");

  TestCert out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  out.cert_pem = BioText(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = BioText(bio);
  BIO_free(bio);
  X509_free(x);
  EVP_PKEY_free(key);

  char path[] = "/tmp/drovan-test-ca-XXXXXX";
  int fd = mkstemp(path);
  Check(fd >= 0, "temp file");
  close(fd);
  std::ofstream(path) << out.cert_pem;
  out.cert_file = path;
  return out;
}

AcceptLoop::AcceptLoop() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("listen on loopback failed");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe(wake_) != 0) throw std::runtime_error("pipe failed");
}

AcceptLoop::~AcceptLoop() {
  Stop();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void AcceptLoop::Start(Handler handler) {
  thread_ = std::thread([this, handler = std::move(handler)] {
    for (;;) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SetTimeouts(fd);
      handler(fd);
      close(fd);
    }
  });
}

void AcceptLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (write(wake_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
}

bool AcceptLoop::SleepUnlessStopped(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, d, [&] { return stopping_; });
}

LoopbackServer::LoopbackServer(Options options) : options_(std::move(options)) {
  if (options_.tls != nullptr) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* bio = BIO_new_mem_buf(options_.tls->cert_pem.data(), static_cast<int>(options_.tls->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(options_.tls->key_pem.data(), static_cast<int>(options_.tls->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    ctx_ = ctx;
  }
  loop_.Start([this](int fd) { Serve(fd); });
}

LoopbackServer::~LoopbackServer() {
  loop_.Stop();
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void LoopbackServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (ctx_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      std::lock_guard<std::mutex> lock(mu_);
      ++handshake_failures_;
      cv_.notify_all();
      return;
    }
  }
  auto read = [&](char* buf, size_t n) -> long {
    return ssl != nullptr ? SSL_read(ssl, buf, static_cast<int>(n)) : recv(fd, buf, n, 0);
  };
  std::optional<std::string> request = ReadRequest(read);
  if (request) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(*request);
    }
    cv_.notify_all();
    if (!loop_.SleepUnlessStopped(options_.delay)) {
      const std::string& r = options_.reply;
      if (ssl != nullptr) {
        SSL_write(ssl, r.data(), static_cast<int>(r.size()));
      } else if (send(fd, r.data(), r.size(), MSG_NOSIGNAL) < 0) {
      }
    }
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

std::optional<std::string> LoopbackServer::WaitRequest(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return requests_.size() > n; })) return std::nullopt;
  return requests_[n];
}

int LoopbackServer::handshake_failures() {
  std::lock_guard<std::mutex> lock(mu_);
  return handshake_failures_;
}

ConnectProxy::ConnectProxy(int target_port) : target_port_(target_port) {
  loop_.Start([this](int fd) { Serve(fd); });
}

ConnectProxy::~ConnectProxy() { loop_.Stop(); }

std::vector<std::string> ConnectProxy::heads() {
  std::lock_guard<std::mutex> lock(mu_);
  return heads_;
}

void ConnectProxy::Serve(int fd) {
  std::string head;
  char ch;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (recv(fd, &ch, 1, 0) != 1) return;
    head += ch;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    heads_.push_back(head);
  }
  int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(target_port_));
  if (connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(up);
    return;
  }
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL) < 0) {
    close(up);
    return;
  }
  char buf[4096];
  for (bool open = true; open;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    if (poll(p, 2, 5000) <= 0) break;
    for (int i = 0; i < 2 && open; ++i) {
      if (p[i].revents == 0) continue;
      ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
      open = n > 0 && send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }
  }
  close(up);
}

std::pair<std::string, std::string> SplitRequest(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos) return {request, ""};
  return {request.substr(0, end), request.substr(end + 4)};
}

}  // namespace drovan::testing
