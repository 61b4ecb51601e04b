// Loopback servers for tests of the HTTP client: an HTTP(S) server that
// records each request and answers with a fixed reply, and a CONNECT proxy
// that tunnels every connection to one local port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace drovan::testing {

// A self-signed certificate with its key, both PEM, and the certificate
// written to a temporary file for use as a CA file.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::string cert_file;  // removed with the object

  TestCert() = default;
  TestCert(TestCert&& other) noexcept;
  TestCert& operator=(TestCert&&) = delete;
  ~TestCert();
};

// Names like "DNS:localhost" or "IP:127.0.0.1".
TestCert MakeSelfSignedCert(const std::string& subject_alt_names);

// Accepts connections on 127.0.0.1 and hands each to a handler, one at a
// time, on its own thread. Stop() (or the destructor) ends it promptly.
class AcceptLoop {
 public:
  using Handler = std::function<void(int fd)>;
  AcceptLoop();
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  void Start(Handler handler);
  void Stop();
  int port() const { return port_; }
  // Waits up to `d` unless stopped; true when stopped.
  bool SleepUnlessStopped(std::chrono::milliseconds d);

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  bool stopping_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
};

class LoopbackServer {
 public:
  struct Options {
    std::string reply = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
    std::chrono::milliseconds delay{0};  // before the reply is written
    const TestCert* tls = nullptr;       // serve TLS with this certificate
  };
  explicit LoopbackServer(Options options);
  ~LoopbackServer();

  int port() const { return loop_.port(); }
  // The n-th complete request (head and body), waiting up to `timeout`.
  std::optional<std::string> WaitRequest(size_t n, std::chrono::milliseconds timeout);
  // Number of connections whose TLS handshake failed.
  int handshake_failures();

 private:
  void Serve(int fd);

  Options options_;
  void* ctx_ = nullptr;  // SSL_CTX*
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  int handshake_failures_ = 0;
  AcceptLoop loop_;
};

class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port);
  ~ConnectProxy();
  int port() const { return loop_.port(); }
  std::vector<std::string> heads();

 private:
  void Serve(int fd);

  int target_port_;
  std::mutex mu_;
  std::vector<std::string> heads_;
  AcceptLoop loop_;
};

// Splits a recorded request into its head and its body.
std::pair<std::string, std::string> SplitRequest(const std::string& request);

}  // namespace drovan::testing
