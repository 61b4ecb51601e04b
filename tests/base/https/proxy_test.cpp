#include "base/https/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace drovan::https {
namespace {

std::map<std::string, std::string> g_env;

const char* FakeGetenv(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

TEST(ProxyFromEnvironment, UpperCaseWinsWhenNonEmpty) {
  g_env = {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}, {"HTTP_PROXY", ""}, {"http_proxy", "http://plain:3"}, {"no_proxy", "internal.test"}};
  ProxySettings s = ProxyFromEnvironment(FakeGetenv);
  EXPECT_EQ(s.https_proxy, "http://upper:1");
  EXPECT_EQ(s.http_proxy, "http://plain:3");
  EXPECT_EQ(s.no_proxy, "internal.test");
}

struct ProxyCase {
  const char* target;
  const char* no_proxy;
  const char* want;  // proxy host, or "" for a direct connection
};

TEST(ProxyFor, SkipsLoopbackAndNoProxyHosts) {
  const ProxyCase cases[] = {
      {"https://stats.example.com/mp/collect", "", "proxy.test:3128"},
      {"https://localhost:8443/", "", ""},
      {"https://127.0.0.2/", "", ""},
      {"https://[::1]:443/", "", ""},
      {"https://stats.example.com/", "*", ""},
      {"https://stats.example.com/", "other.test, example.com", ""},
      {"https://example.com/", "example.com", ""},
      {"https://badexample.com/", "example.com", "proxy.test:3128"},
      {"https://example.com/", ".example.com", "proxy.test:3128"},
      {"https://a.example.com/", "*.example.com", ""},
      {"https://a.example.com/", "example.com:8443", "proxy.test:3128"},
      {"https://a.example.com:8443/", "EXAMPLE.com:8443", ""},
      {"https://10.1.2.3/", "10.0.0.0/8", ""},
      {"https://11.1.2.3/", "10.0.0.0/8", "proxy.test:3128"},
      {"https://192.168.1.1/", "192.168.1.1", ""},
      {"https://[2001:db8::5]/", "2001:db8::/32", ""},
      {"ftp://stats.example.com/", "", ""},
  };
  ProxySettings s;
  s.https_proxy = "proxy.test:3128";  // no scheme: read as http://
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " no_proxy=" + c.no_proxy);
    s.no_proxy = c.no_proxy;
    Result<url::URL> target = url::ParseURL(c.target);
    ASSERT_TRUE(target.ok());
    Result<std::optional<url::URL>> p = ProxyFor(s, *target);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    if (*c.want == '\0') {
      EXPECT_FALSE(p->has_value());
    } else {
      ASSERT_TRUE(p->has_value());
      EXPECT_EQ((*p)->scheme, "http");
      EXPECT_EQ((*p)->host, c.want);
    }
  }
}

TEST(ProxyFor, PlainHttpUsesHttpProxy) {
  ProxySettings s;
  s.https_proxy = "http://secure.test:1";
  s.http_proxy = "http://plain.test:2";
  Result<std::optional<url::URL>> p = ProxyFor(s, *url::ParseURL("http://stats.example.com/"));
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_EQ((*p)->host, "plain.test:2");
}

}  // namespace
}  // namespace drovan::https
