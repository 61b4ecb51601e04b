#include "pkg/biurl/biurl.h"

#include <gtest/gtest.h>

#include <map>

namespace drovan::pkg::biurl {
namespace {

TEST(Links, BuildersTrimAndEscape) {
  const std::string base = " https://h// ";
  EXPECT_EQ(ETL(base, "a b/c"), "https://h/data-flow/a%20b%2Fc/details/datasets");
  EXPECT_EQ(ETLDir(base, "d1"), "https://h/data-center/data-flow/d1");
  EXPECT_EQ(Dataset(base, " ds "), "https://h/data-source/ds/details/overview");
  EXPECT_EQ(DatasetDir(base, "中"), "https://h/data-center/data-sets/%E4%B8%AD");
  EXPECT_EQ(ETL("", "x"), "");
  EXPECT_EQ(ETL(base, "   "), "");
  EXPECT_EQ(ETL("///", "x"), "");
}

TEST(Links, BuiltOnSchemeHostPortAndPathOnly) {
  struct Case {
    std::string base, want;
  };
  const Case cases[] = {
      {"https://u:p@bi.example.com", "https://bi.example.com"},
      {"https://user@bi.example.com:8443/bi/", "https://bi.example.com:8443/bi"},
      {"https://u:p%40x@bi.example.com/bi", "https://bi.example.com/bi"},
      {"https://a@b@bi.example.com", "https://bi.example.com"},  // up to the last "@"
      {"https://bi.example.com/?token=s3cret", "https://bi.example.com"},
      {"https://bi.example.com/bi?token=s3cret&x=1", "https://bi.example.com/bi"},
      {"https://bi.example.com/bi#frag", "https://bi.example.com/bi"},
      {" https://u:p@bi.example.com:8080/a/b/?t=1#f ", "https://bi.example.com:8080/a/b"},
      {"https://bi.example.com/p@th", "https://bi.example.com/p@th"},  // "@" in the path is no user part
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"u:p@bi.example.com/bi", "bi.example.com/bi"},  // no scheme
      {"https://bi.example.com", "https://bi.example.com"},
      {"?token=x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkBase(c.base), c.want) << c.base;
    const std::string link = ETL(c.base, "f1");
    EXPECT_EQ(link, c.want.empty() ? "" : c.want + "/data-flow/f1/details/datasets") << c.base;
  }
  EXPECT_EQ(Dataset("https://u:p@h/?token=t", "ds"), "https://h/data-source/ds/details/overview");
  EXPECT_EQ(ETLDir("https://u:p@h/#x", "d"), "https://h/data-center/data-flow/d");
  EXPECT_EQ(DatasetDir("https://h?token=t", "d"), "https://h/data-center/data-sets/d");
}

TEST(Links, BaseURLFromEnvironment) {
  std::map<std::string, std::string> env = {{"CLIFETCH_BASE_URL", " https://c.example/ "}};
  auto get = [&](const char* n) { return env[n]; };
  EXPECT_EQ(BaseURL(get), "https://c.example");
  env["KESTRUM_BASE_URL"] = "https://k.example//";
  EXPECT_EQ(BaseURL(get), "https://k.example");
  env.clear();
  EXPECT_EQ(BaseURL(get), "");
  EXPECT_EQ(BaseURLFromIdentity(" https://i/ "), "https://i");
}

clifetch::Client Handle(std::vector<std::string> env) {
  clifetch::ClientConfig cfg;
  cfg.binPath = "/opt/bin/kestrum";
  cfg.kind = clifetch::kKindKestrum;
  clifetch::Host host;
  host.environ = [env] { return env; };
  return clifetch::Client(cfg, host);
}

TEST(Links, BaseURLFromAHandle) {
  // The identity's address, not the variables read on their own.
  clifetch::Client both_external = Handle({"KESTRUM_CONFIG_DIR=/nonexistent", "KESTRUM_OIDC_ACCESS_TOKEN=t",
                                           "KESTRUM_OAUTH2_UID=u", "KESTRUM_BASE_URL=https://k.example"});
  EXPECT_EQ(BaseURL(both_external), "");
  EXPECT_EQ(ETL(BaseURL(both_external), "f1"), "");

  clifetch::Client oidc = Handle({"KESTRUM_CONFIG_DIR=/nonexistent", "KESTRUM_OIDC_BASE_URL= https://o.example// "});
  EXPECT_EQ(ETL(BaseURL(oidc), "f1"), "https://o.example/data-flow/f1/details/datasets");
}

TEST(DirPath, NamesJoinedWithArrow) {
  json::Value list = json::Parse(R"([{"dirName":" A "},{"dirName":""},"text",{"dirName":3},{"dirName":"B"}])").value();
  EXPECT_EQ(DirPath(list), "A>B");
  EXPECT_EQ(DirPath(json::Parse(R"({"dirName":"A"})").value()), "");
  EXPECT_EQ(DirPath(json::Value()), "");
}

}  // namespace
}  // namespace drovan::pkg::biurl
