// URL parsing and escaping, against hand-made cases and against what Go
// printed for the same inputs (tests/fixtures/text/go_text.json, made by
// tests/fixtures/text/gen).
#include "base/url/url.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/text/strconv.h"
#include "support/fixture.h"

namespace drovan::url {
namespace {

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* host;
  const char* hostname;
  const char* port;
  const char* request_uri;
};

TEST(ParseURL, SplitsTheParts) {
  const ParseCase cases[] = {
      {"https://example.com/mp/collect?a=1#frag", "https", "example.com", "example.com", "", "/mp/collect?a=1"},
      {"HTTPS://Example.COM:8443", "https", "Example.COM:8443", "Example.COM", "8443", "/"},
      {"http://[::1]:9000/x", "http", "[::1]:9000", "::1", "9000", "/x"},
      {"https://user:pw@host.test/", "https", "host.test", "host.test", "", "/"},
      {"https://host.test:/p", "https", "host.test:", "host.test", "", "/p"},
      {"https://host.test?q=1", "https", "host.test", "host.test", "", "/?q=1"},
      {"https://h.test/a b/é", "https", "h.test", "h.test", "", "/a%20b/%C3%A9"},
      {"https://ex%C3%A4mple.test/", "https", "ex\xC3\xA4mple.test", "ex\xC3\xA4mple.test", "", "/"},
      {"mailto:someone", "mailto", "", "", "", "someone"},
      {"https://[fe80::1%25en0]:8080/", "https", "[fe80::1%en0]:8080", "fe80::1%en0", "8080", "/"},
      {"https://[fe80::1%25%20x]/", "https", "[fe80::1% x]", "fe80::1% x", "", "/"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<URL> u = ParseURL(c.text);
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    if (std::string(c.scheme) != "mailto") {
      EXPECT_EQ(u->RequestURI(), c.request_uri);
    }
  }
}

TEST(ParseURL, UserInfoIsUnescaped) {
  Result<URL> u = ParseURL("http://us%40er:p%3Ass@proxy.test:3128");
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->user, "us@er");
  EXPECT_EQ(u->password, "p:ss");
  EXPECT_EQ(u->Hostname(), "proxy.test");
}

TEST(ParseURL, RefusesMalformedText) {
  for (const char* text : {"https://host:abc/", "https://ho st/",
                           "https://a\x01"
                           "b/",
                           "://host", "https://[::1/",
                           "https://h%2e.test/", "https://h.test/%zz", "1a://host", "https://h|x/",
                           "https://u{@h.test/", "https://[fe80::1%25%E6]/", "https://[fe80::1%25%2F]/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseURL(text).ok());
  }
}

TEST(Escape, PathSegmentsAndQueries) {
  EXPECT_EQ(PathEscape("a b/c?"), "a%20b%2Fc%3F");
  EXPECT_EQ(QueryEscape(" "), "+");
  EXPECT_EQ(QueryEscape("a b/c?"), "a+b%2Fc%3F");
  EXPECT_EQ(PathEscape("id_1-2.3~"), "id_1-2.3~");
  EXPECT_EQ(PathEscape("流"), "%E6%B5%81");
  EXPECT_EQ(EncodeQuery({{"size", {"10"}}, {"page", {"1"}}, {"name", {"a&b"}}}), "name=a%26b&page=1&size=10");
  EXPECT_EQ(EncodeQuery({}), "");
}

const json::Value& GoFixture() {
  static const json::Value doc = [] {
    auto parsed = json::Parse(testsupport::ReadFixture("text/go_text.json"));
    if (!parsed.ok()) ADD_FAILURE() << parsed.error().Text();
    return parsed.ok() ? *parsed : json::Value::object();
  }();
  return doc;
}

TEST(GoFixture, EscapesMatchPathEscapeAndQueryEscape) {
  const std::pair<const char*, std::string (*)(std::string_view)> fns[] = {
      {"path", PathEscape},
      {"query", QueryEscape},
  };
  for (const auto& [name, fn] : fns) {
    const auto& cases = GoFixture()[name];
    ASSERT_FALSE(cases.empty()) << name;
    for (const auto& c : cases) {
      std::string in = testsupport::FromHex(c["in"]);
      EXPECT_EQ(fn(in), testsupport::FromHex(c["out"])) << name << " of " << text::Quote(in);
    }
  }
}

TEST(GoFixture, EncodeQueryMatchesValuesEncode) {
  const auto& cases = GoFixture()["encode"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    QueryValues values;
    auto parsed = json::Parse(c["in"].get<std::string>());
    ASSERT_TRUE(parsed.ok());
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
      values[it.key()] = it.value().get<std::vector<std::string>>();
    }
    EXPECT_EQ(EncodeQuery(values), c["out"].get<std::string>()) << c["in"];
  }
}

TEST(Query, ParseDropsBadPairsAndEncodeSortsKeys) {
  url::QueryValues q = ParseQuery("b=2&a=1&a=x+y&bad=%zz&semi=1;2&&c");
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q["a"], (std::vector<std::string>{"1", "x y"}));
  EXPECT_EQ(q["c"], (std::vector<std::string>{""}));
  q["measurement_id"] = {"G-ABC"};
  EXPECT_EQ(url::EncodeQuery(q), "a=1&a=x+y&b=2&c=&measurement_id=G-ABC");
}

TEST(IsLoopbackHost, KnowsLoopbackForms) {
  for (const char* h : {"localhost", "LocalHost", "127.0.0.1", "127.3.2.1", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  }
  for (const char* h : {"", "localhost.example.com", "128.0.0.1", "::2", "10.0.0.1", "example.com"}) {
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  }
}

}  // namespace
}  // namespace drovan::url
