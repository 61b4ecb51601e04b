// The environment identity of a handle: environment variables, the
// companion's configuration file and the handle's kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "pkg/clifetch/clifetch.h"
#include "test_host.h"
#include "testutil/tempdir.h"

namespace drovan::pkg::clifetch {
namespace {

const char kTwoProfiles[] = R"({"profiles": {
  "b": {"base_url": "https://b.test", "domain": "b-dom"},
  "a": {"base_url": " https://a.test// ", "domain": " a-dom ", "login_id": "x"}}})";

const char kDefaultAndMarked[] = R"({"profiles": {
  "default": {"base_url": "https://default.test"},
  "prod": {"base_url": "https://prod.test", "is_default": true}},
  "usage_stats": {"anonymous_id": "x"}})";

struct Case {
  const char* name;
  std::vector<std::string> env;       // "@DIR@" stands for the case's directory
  std::optional<std::string> config;  // config.json in KESTRUM_CONFIG_DIR, when set
  CLIKind kind;
  EnvironmentIdentity want;
};

std::vector<std::string> Substitute(std::vector<std::string> env, const std::string& dir) {
  for (std::string& e : env)
    if (size_t p = e.find("@DIR@"); p != std::string::npos) e.replace(p, 5, dir);
  return env;
}

TEST(EnvironmentIdentity, Table) {
  const std::vector<std::string> dirvar = {"KESTRUM_CONFIG_DIR=@DIR@/kestrum"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), dirvar.begin(), dirvar.end());
    return more;
  };
  const Case cases[] = {
      {"both external kinds blank out everything",
       with({"KESTRUM_OIDC_ACCESS_TOKEN=t", "KESTRUM_OAUTH2_BASE_URL=https://o.test", "KESTRUM_PROFILE=p",
             "KESTRUM_BASE_URL=https://k.test"}),
       kTwoProfiles,
       kKindKestrum,
       {"", "", ""}},
      {"only the OAuth2 user id", with({"KESTRUM_OAUTH2_UID=42", "KESTRUM_BASE_URL=https://k.test"}), kTwoProfiles, kKindKestrum, {"external-oauth2", "", ""}},
      {"OAuth2 base address", with({"KESTRUM_OAUTH2_BASE_URL= https://o.test/ "}), std::nullopt, kKindCustom, {"external-oauth2", "https://o.test", ""}},
      {"OIDC base address and token", with({"KESTRUM_OIDC_BASE_URL=https://oidc.test//", "KESTRUM_OIDC_ACCESS_TOKEN=t"}), kTwoProfiles, kKindKestrum, {"external-oidc", "https://oidc.test", ""}},
      {"lite ignores external sign-in",
       with({"KESTRUM_OIDC_BASE_URL=https://oidc.test", "KESTRUM_OIDC_ACCESS_TOKEN=t",
             "KESTRUM_BASE_URL=https://lite.test/", "KESTRUM_PROFILE= p "}),
       std::nullopt,
       kKindKestrumLite,
       {"p", "https://lite.test", ""}},
      {"CLIFETCH_BASE_URL when KESTRUM_BASE_URL is empty",
       with({"KESTRUM_BASE_URL=  ", "CLIFETCH_BASE_URL=https://c.test//", "KESTRUM_PROFILE=prof"}),
       kTwoProfiles,
       kKindKestrum,
       {"prof", "https://c.test", ""}},
      {"no variables: the smallest profile name", dirvar, kTwoProfiles, kKindKestrum, {"a", "https://a.test", "a-dom"}},
      {"no variables: the marked profile beats \"default\"", dirvar, kDefaultAndMarked, kKindKestrum, {"prod", "https://prod.test", ""}},
      {"named profile", with({"KESTRUM_PROFILE= b "}), kTwoProfiles, kKindKestrum, {"b", "https://b.test", "b-dom"}},
      {"named profile that the file lacks", with({"KESTRUM_PROFILE=missing"}), kTwoProfiles, kKindKestrum, {"missing", "", ""}},
      {"directory without config.json", with({"KESTRUM_PROFILE=p"}), std::nullopt, kKindKestrum, {"p", "", ""}},
      {"lite never reads the file", with({"KESTRUM_PROFILE=a"}), kTwoProfiles, kKindKestrumLite, {"a", "", ""}},
      {"profiles of the wrong shape", dirvar, R"({"profiles": {"a": {"base_url": 7}}})", kKindKestrum, {"", "", ""}},
      {"profiles a list", with({"KESTRUM_PROFILE=a"}), R"({"profiles": ["a"]})", kKindKestrum, {"a", "", ""}},
      {"empty profiles", dirvar, R"({"profiles": {}})", kKindKestrum, {"", "", ""}},
      {"not JSON", dirvar, "{", kKindKestrum, {"", "", ""}},
      {"the user configuration directory", {"HOME=/nonexistent", "XDG_CONFIG_HOME=@DIR@"}, kDefaultAndMarked, kKindKestrum, {"prod", "https://prod.test", ""}},
  };
  for (const Case& c : cases) {
    testutil::TempDir tmp;
    if (c.config) {
      std::filesystem::create_directories(tmp / "kestrum");
      testutil::WriteAll(tmp / "kestrum/config.json", *c.config);
    }
    ClientConfig cfg;
    cfg.binPath = "/opt/bin/" + c.kind;
    cfg.kind = c.kind;
    Client client(cfg, testing::FixedHost(Substitute(c.env, tmp.path())));
    EXPECT_EQ(client.EnvironmentIdentity(), c.want)
        << c.name << ": got {" << client.EnvironmentIdentity().Profile << ", "
        << client.EnvironmentIdentity().BaseURL << ", " << client.EnvironmentIdentity().Domain << "}";
  }
}

TEST(EnvironmentIdentity, ExtraEnvironmentOverridesTheProcess) {
  ClientConfig cfg;
  cfg.binPath = "/opt/bin/kestrum-lite";
  cfg.kind = kKindKestrumLite;
  cfg.extraEnv = {"KESTRUM_BASE_URL=https://first.test", "KESTRUM_BASE_URL=https://last.test/",
                  "kestrum_profile=lower"};
  Client client(cfg, testing::FixedHost({"KESTRUM_BASE_URL=https://own.test", "KESTRUM_PROFILE=own"}));
  EXPECT_EQ(client.EnvironmentIdentity(), (EnvironmentIdentity{"own", "https://last.test", ""}));
  EXPECT_EQ(client.effectiveEnv("KESTRUM_BASE_URL"), "https://last.test/");
  EXPECT_EQ(client.effectiveEnv("UNSET_ANYWHERE"), "");
}

TEST(EffectiveEnvForGOOS, CaseOfNamesOnWindowsOnly) {
  const std::vector<std::string> extra = {"Path=C:\\a", "NOEQUALS", "path=C:\\b"};
  EnvLookup own = [](std::string_view name) { return name == "PATH" ? std::string("/usr/bin") : std::string(); };
  EXPECT_EQ(effectiveEnvForGOOS(extra, own, "PATH", "linux"), "/usr/bin");
  EXPECT_EQ(effectiveEnvForGOOS(extra, own, "Path", "linux"), "C:\\a");
  EXPECT_EQ(effectiveEnvForGOOS(extra, own, "PATH", "windows"), "C:\\b");
}

}  // namespace
}  // namespace drovan::pkg::clifetch
