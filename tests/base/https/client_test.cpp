#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/https/https.h"
#include "base/https/test_server.h"

namespace drovan::https {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using drovan::testing::ConnectProxy;
using drovan::testing::LoopbackServer;
using drovan::testing::MakeSelfSignedCert;
using drovan::testing::SplitRequest;
using drovan::testing::TestCert;

std::map<std::string, std::string> g_env;

const char* FakeGetenv(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

const TestCert& LocalCert() {
  static const TestCert cert = MakeSelfSignedCert("DNS:localhost,IP:127.0.0.1");
  return cert;
}

LoopbackServer::Options TLS(const TestCert& cert, std::string reply) {
  LoopbackServer::Options o;
  o.tls = &cert;
  o.reply = std::move(reply);
  return o;
}

const char kOK[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(Post, TLSRefusedWithoutTheCertificateInTheTrustStore) {
  LoopbackServer server(TLS(LocalCert(), kOK));
  g_env.clear();
  Options o;
  o.getenv = FakeGetenv;
  Result<Response> r = Post("https://127.0.0.1:" + std::to_string(server.port()) + "/x", "application/json", "{}", o);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("certificate verification failed"));
  EXPECT_FALSE(server.WaitRequest(0, 100ms).has_value());
}

TEST(Post, TLSAcceptedWithTheCertificateByAddressAndByName) {
  LoopbackServer server(TLS(LocalCert(), kOK));
  Options o;
  o.ca_file = LocalCert().cert_file;
  o.getenv = FakeGetenv;
  g_env.clear();
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::string authority = host + ":" + std::to_string(server.port());
    Result<Response> r = Post("https://" + authority + "/mp/collect?a=1", "application/json", "{\"k\":1}", o);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
  }
  auto [head, body] = SplitRequest(*server.WaitRequest(0, 1s));
  EXPECT_THAT(head, StartsWith("POST /mp/collect?a=1 HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Length: 7\r\n"));
  EXPECT_EQ(body, "{\"k\":1}");
}

TEST(Post, TLSRefusesACertificateForAnotherName) {
  TestCert other = MakeSelfSignedCert("DNS:other.test");
  LoopbackServer server(TLS(other, kOK));
  Options o;
  o.ca_file = other.cert_file;
  o.getenv = FakeGetenv;
  Result<Response> r = Post("https://localhost:" + std::to_string(server.port()) + "/", "text/plain", "", o);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("certificate verification failed"));
}

TEST(Post, PlainHttpOnlyToLoopback) {
  LoopbackServer server({});
  Result<Response> r = Post("http://127.0.0.1:" + std::to_string(server.port()) + "/p", "text/plain", "x");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->status, 204);

  Result<Response> remote = Post("http://stats.example.com/p", "text/plain", "x");
  ASSERT_FALSE(remote.ok());
  EXPECT_THAT(remote.error().Text(), HasSubstr("loopback"));
  EXPECT_FALSE(Post("ftp://127.0.0.1/", "text/plain", "").ok());
}

TEST(Post, ReadsAtMostMaxBodyAndDecodesChunks) {
  struct Case {
    std::string reply;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP/1.1 500 Oops\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'e'), 500, std::string(1024, 'e')},
      {"HTTP/1.1 400 Bad\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", 400,
       "hello world"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'c') + "\r\n0\r\n\r\n",
       200, std::string(1024, 'c')},
      {"HTTP/1.0 200 OK\r\n\r\nuntil close", 200, "until close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    LoopbackServer::Options o;
    o.reply = c.reply;
    LoopbackServer server(o);
    Result<Response> r = Post("http://127.0.0.1:" + std::to_string(server.port()) + "/", "text/plain", "");
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(Post, MalformedReplyIsAnError) {
  LoopbackServer::Options o;
  o.reply = "SMTP ready\r\n\r\n";
  LoopbackServer server(o);
  Result<Response> r = Post("http://127.0.0.1:" + std::to_string(server.port()) + "/", "text/plain", "");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("malformed HTTP reply"));
}

TEST(Post, SlowServerEndsInATimeout) {
  LoopbackServer::Options so;
  so.delay = 2s;
  LoopbackServer server(so);
  Options o;
  o.timeout = 300ms;
  Result<Response> r = Post("http://127.0.0.1:" + std::to_string(server.port()) + "/", "text/plain", "", o);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("timeout"));
}

TEST(Post, HttpsGoesThroughTheProxyWithCONNECT) {
  TestCert cert = MakeSelfSignedCert("DNS:stats.test");
  LoopbackServer server(TLS(cert, kOK));
  ConnectProxy proxy(server.port());
  g_env = {{"HTTPS_PROXY", "http://user:pa%20ss@127.0.0.1:" + std::to_string(proxy.port())}};
  Options o;
  o.ca_file = cert.cert_file;
  o.getenv = FakeGetenv;
  Result<Response> r = Post("https://stats.test/mp/collect", "application/json", "{}", o);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->body, "ok");
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_EQ(proxy.heads()[0],
            "CONNECT stats.test:443 HTTP/1.1\r\nHost: stats.test:443\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYSBzcw==\r\n\r\n");
  EXPECT_THAT(SplitRequest(*server.WaitRequest(0, 1s)).first, HasSubstr("\r\nHost: stats.test\r\n"));
}

TEST(Post, LoopbackNeverGoesThroughTheProxy) {
  LoopbackServer server(TLS(LocalCert(), kOK));
  ConnectProxy proxy(server.port());
  g_env = {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}};
  Options o;
  o.ca_file = LocalCert().cert_file;
  o.getenv = FakeGetenv;
  Result<Response> r = Post("https://localhost:" + std::to_string(server.port()) + "/", "text/plain", "", o);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(proxy.heads().empty());
}

}  // namespace
}  // namespace drovan::https
