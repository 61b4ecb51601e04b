/*
 * Checks how a usage event is put together from environment variables, a configuration file and
 * the event the caller passes in. The first tests run tables of inputs through the single helpers;
 * the last ones go through Observe with RecordSend as the sender, so that what would have gone out
 * can be read back as an Event. Tests that depend on the environment, the clock or settings use
 * the fixture, whose SetUp starts each of them from the same state, while the plain TEST cases
 * pass everything as arguments.
 */
#include <gmock/gmock.h>

#include "fixture.h"

namespace drovan::pkg::usagestats {
namespace {

using EventTest = UsageStatsTest;

// The value is trimmed and compared without regard to case, so " OFF " and "FALSE\t" switch the
// statistics off. Unset, empty and unlisted words such as "disabled" leave them on.
TEST_F(EventTest, EffectiveEnabledReadsTheSwitch) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true},
      {"", true},
      {"0", false},
      {" OFF ", false},
      {"No", false},
      {"FALSE\t", false},
      {"off", false},
      {"disabled", true},
      {"1", true},
      {"yes", true},
  };
  for (const auto& [value, want] : cases) {
    // Erasing first makes the nullptr row mean "unset", wherever it stands in the table.
    g_env.erase("KESTRUM_USAGE_STATS");
    if (value != nullptr) g_env["KESTRUM_USAGE_STATS"] = value;
    EXPECT_EQ(EffectiveEnabled(), want) << (value ? value : "(unset)");
  }
}

// Scheme, user, port, path, query and the brackets of an IPv6 address are dropped and the rest is
// lowercased. Input that cannot be read as a host gives an empty string, not a partial one: the
// port "abc" or a space inside the name loses the whole host.
TEST(Hostname, NormalisesURLsAndBareHosts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   ", ""},
      {"  Example.COM ", "example.com"},
      {"https://Stats.Example.com:8443/path?q#f", "stats.example.com"},
      {"http://[::1]:80/", "::1"},
      {"bi.example.com:8080", "bi.example.com"},
      {"user@host.test/x", "host.test"},
      {"https://host.test:abc/", ""},
      {"https:///path-only", ""},
      {"ho st.test", ""},
      {"\xE3\x80\x80wide.test\xE3\x80\x80", "wide.test"},  // ideographic spaces trimmed
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Hostname(in), want) << in;
}

// Texts that fit several categories pin the order of the rows: "token expired while calling
// /api/etl" is auth, not backend, and "Validation failed: api rejected" is validation. Matching
// does not stop at word boundaries, so "rapid growth" counts as backend through the "api" inside
// it.
TEST(ErrorCategory, FirstMatchingRowWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"task status timeout after 300s", "network"},
      {"UNAUTHORIZED", "auth"},
      {"token expired while calling /api/etl", "auth"},
      {"认证失败", "auth"},
      {"字段校验失败", "validation"},
      {"Validation failed: api rejected", "validation"},
      {"dial tcp: lookup x: no such host", "network"},
      {"CLI fetch 失败: GET /api/etl/1", "backend"},
      {"rapid growth", "backend"},
      {"后端错误", "backend"},
      {"read etl.go: is a directory", "local_io"},
      {"open meta.json: no such file", "local_io"},
      {"reading", "unknown"},
      {"permission denied", "unknown"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ErrorCategory(Error::New(text)), want) << text;
  // An Error without content means success and gets its own word, distinct from "unknown" for a
  // text that no row matches.
  EXPECT_EQ(ErrorCategory(Error()), "none");
}

// The limit counts characters, not bytes: each 名 takes three bytes in UTF-8, so the 450 bytes of
// chinese150 are cut to 300, and never in the middle of a character.
TEST(NormalizeUserName, TrimsAndCutsAtOneHundredCodePoints) {
  std::string chinese150;
  for (int i = 0; i < 150; ++i) chinese150 += "名";
  std::string chinese100;
  for (int i = 0; i < 100; ++i) chinese100 += "名";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  alice  ", "alice"},
      {chinese150, chinese100},
      {std::string(99, 'a') + " tail", std::string(99, 'a')},
      {std::string(100, 'b'), std::string(100, 'b')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeUserName(in), want) << in;
}

// A number is masked only when it is exactly eleven digits after trimming; the first three and
// last four stay. "+8613812345" also has eleven characters but fails because of the plus sign.
// Anything else gives an empty string, so an unmasked value is never passed through.
TEST(MainlandMobile, MaskAndMaskedTest) {
  const std::pair<const char*, const char*> masks[] = {
      {"13812345678", "138****5678"},
      {" 13812345678 ", "138****5678"},
      {"138123456789", ""},
      {"+8613812345", ""},
      {"1381234567a", ""},
      {"", ""},
  };
  for (const auto& [in, want] : masks) EXPECT_EQ(maskMainlandMobile(in), want) << in;
  // The masked form must be three digits, four stars, four digits. "13****45678" has the right
  // length and number of stars, but they start one place too early.
  const std::pair<const char*, bool> masked[] = {
      {"138****5678", true},
      {" 138****5678 ", true},
      {"13****45678", false},
      {"138***45678", false},
      {"13812345678", false},
      {"a38****5678", false},
  };
  for (const auto& [in, want] : masked) EXPECT_EQ(isMaskedMainlandMobile(in), want) << in;
}

// One non-blank variable is enough to put external sign-in in force, but a base comes back only
// when one family is complete and the other is absent. OIDC needs its base and token; the OAUTH2
// rows show that base and token without a login ID are not enough. In force with an empty base is
// therefore a result of its own, which callers must not treat as "no external sign-in".
TEST_F(EventTest, ExternalSignInTable) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool inForce;
    const char* base;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{{"KESTRUM_OIDC_BASE_URL", "https://oidc.test//"}, {"KESTRUM_OIDC_ACCESS_TOKEN", "t"}}, true, "https://oidc.test"},
      {{{"KESTRUM_OIDC_BASE_URL", "https://oidc.test"}}, true, ""},
      {{{"KESTRUM_OIDC_ACCESS_TOKEN", "t"}}, true, ""},
      {{{"KESTRUM_OAUTH2_BASE_URL", "https://o2.test/"}, {"KESTRUM_OAUTH2_ACCESS_TOKEN", "t"}, {"KESTRUM_OAUTH2_LOGIN_ID", "l"}},
       true,
       "https://o2.test"},
      {{{"KESTRUM_OAUTH2_BASE_URL", "https://o2.test"}, {"KESTRUM_OAUTH2_ACCESS_TOKEN", "t"}}, true, ""},
      {{{"KESTRUM_OAUTH2_UID", "u"}}, true, ""},
      {{{"KESTRUM_OIDC_BASE_URL", "https://oidc.test"}, {"KESTRUM_OIDC_ACCESS_TOKEN", "t"}, {"KESTRUM_OAUTH2_ACCESS_TOKEN", "t"}},
       true,
       ""},
      {{{"KESTRUM_OIDC_BASE_URL", "   "}, {"KESTRUM_OAUTH2_UID", " "}}, false, ""},
  };
  for (const Case& c : cases) {
    // Replaces the whole environment, so no variable from an earlier row can complete or spoil
    // this one.
    g_env = c.vars;
    externalAuth got = externalAuthBaseURL();
    EXPECT_EQ(got.inForce, c.inForce) << ::testing::PrintToString(c.vars);
    EXPECT_EQ(got.baseURL, c.base) << ::testing::PrintToString(c.vars);
  }
}

// A non-blank name given by the caller wins even when no such profile exists, as "prod" shows.
// Next come the marked profile and the one called "default".
TEST(SelectedProfileName, ChoosesGivenThenMarkedThenDefault) {
  auto cfg = [](std::vector<std::pair<std::string, bool>> profiles) {
    configFile c;
    for (auto& [name, marked] : profiles) c.Profiles[name].IsDefault = marked;
    return c;
  };
  EXPECT_EQ(selectedProfileName(cfg({{"a", true}}), "  prod "), "prod");
  EXPECT_EQ(selectedProfileName(cfg({{"default", false}, {"marked", true}}), ""), "marked");
  EXPECT_EQ(selectedProfileName(cfg({{"b", false}, {"default", false}}), " "), "default");
  // With nothing marked and no "default", the first name in sorted order is taken: "a", although
  // "b" was added first.
  EXPECT_EQ(selectedProfileName(cfg({{"b", false}, {"a", false}}), ""), "a");
  EXPECT_EQ(selectedProfileName(cfg({}), ""), "default");
}

TEST_F(EventTest, TrialAccountRules) {
  UsePublicCloud();
  struct Case {
    const char* name;
    profileConfig p;
    const char* serviceDomain;
    const char* want;
  };
  // Leaves AuthMethod unset, which selects the rule that masks LoginID when the domain has the
  // trial prefix.
  auto login = [](const char* base, const char* domain, const char* id) {
    profileConfig p;
    p.BaseURL = base;
    p.Domain = domain;
    p.LoginID = id;
    return p;
  };
  // The domain "corp" fails the login rule, so a non-empty result can only come from the stored
  // masked value. That is how the "Personal_Token" row shows that the method is compared exactly:
  // the stored value is valid, yet the result is empty.
  auto pat = [](const char* method, const char* stored) {
    profileConfig p;
    p.BaseURL = "https://BI.public.test/";
    p.AuthMethod = method;
    p.Domain = "corp";
    p.LoginID = "13812345678";
    p.UsageStatsTrialAccountMasked = stored;
    return p;
  };
  const Case cases[] = {
      {"login rule", login("https://bi.public.test", " Trial-abc ", "13812345678"), "bi.public.test", "138****5678"},
      {"not the trial tenant", login("https://bi.public.test", "corp", "13812345678"), "bi.public.test", ""},
      {"twelve digits", login("https://bi.public.test", "trial-x", "138123456789"), "bi.public.test", ""},
      {"leading plus", login("https://bi.public.test", "trial-x", "+8613812345"), "bi.public.test", ""},
      {"private host", login("https://bi.corp.test", "trial-x", "13812345678"), "bi.public.test", ""},
      {"other service domain", login("https://bi.public.test", "trial-x", "13812345678"), "bi.corp.test", ""},
      {"personal token", pat("personal_token", " 139****0000 "), " BI.public.test ", "139****0000"},
      {"token rule ignores login", pat("personal_token", ""), "bi.public.test", ""},
      {"token rule bad stars", pat("personal_token", "1390****000"), "bi.public.test", ""},
      {"capitals select the login rule", pat("Personal_Token", "139****0000"), "bi.public.test", ""},
  };
  for (const Case& c : cases) {
    configFile cfg;
    cfg.Profiles["p"] = c.p;
    EXPECT_EQ(currentTrialAccountMasked(cfg, "p", c.serviceDomain), c.want) << c.name;
  }
  configFile cfg;
  cfg.Profiles["p"] = login("https://bi.public.test", "trial-x", "13812345678");
  EXPECT_EQ(currentTrialAccountMasked(cfg, "missing", "bi.public.test"), "");
  // With no public host configured and an empty service domain, the two empty strings must not
  // count as a match.
  settings.publicCloudHost = "";
  EXPECT_EQ(currentTrialAccountMasked(cfg, "p", ""), "");
}

// A complete external sign-in comes first, then the profile's base URL, then KESTRUM_BASE_URL. A
// profile that exists without a base URL falls through to the variable just as a missing one does.
TEST_F(EventTest, ServiceDomainFromProfileElseBaseURLVariable) {
  configFile cfg;
  cfg.Profiles["p"].BaseURL = "https://BI.Example.com:8443/";
  cfg.Profiles["bare"].Domain = "x";
  g_env["KESTRUM_BASE_URL"] = "Env.Example.COM";
  EXPECT_EQ(currentServiceDomain(cfg, "p"), "bi.example.com");
  EXPECT_EQ(currentServiceDomain(cfg, "bare"), "env.example.com");
  EXPECT_EQ(currentServiceDomain(cfg, "missing"), "env.example.com");
  g_env["KESTRUM_OIDC_BASE_URL"] = "https://OIDC.test:9/";
  g_env["KESTRUM_OIDC_ACCESS_TOKEN"] = "t";
  EXPECT_EQ(currentServiceDomain(cfg, "p"), "oidc.test");
}

// ---- Observe, with the recorder in place of the sender. ----

TEST_F(EventTest, BlankCommandReadsNothingWritesNothingSendsNothing) {
  g_env["KESTRUM_BASE_URL"] = "bi.example.com";
  WriteConfig("not json");  // would stop Observe anyway; must stay as it is
  Observe(Command("  \t"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(ReadFile(file_), "not json");
  // The second call starts without a file, to show that a blank command does not create one
  // either.
  std::filesystem::remove(file_);
  Observe(Command(" "));
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// In the second row the two sign-in families are mixed, so external sign-in is in force without a
// base. Observe must then stay silent and not fall back to the KESTRUM_BASE_URL that is also set.
TEST_F(EventTest, SwitchedOffOrNoDomainOrExternalWithoutBaseSendsNothing) {
  const std::map<std::string, std::string> cases[] = {
      {{"KESTRUM_USAGE_STATS", " OFF "}, {"KESTRUM_BASE_URL", "bi.example.com"}},
      {{"KESTRUM_OIDC_BASE_URL", "https://oidc.test"}, {"KESTRUM_OAUTH2_ACCESS_TOKEN", "t"}, {"KESTRUM_BASE_URL", "bi.example.com"}},
      {{"KESTRUM_BASE_URL", "   "}},
  };
  for (const auto& vars : cases) {
    g_env = vars;
    // The assignment above also dropped the configuration directory; without this line the check
    // on dir_ below would prove nothing.
    g_env["KESTRUM_CONFIG_DIR"] = dir_;
    Observe(Command());
    EXPECT_TRUE(Sent().empty()) << ::testing::PrintToString(vars);
    // SetUp only chooses this path and does not create it, so its absence shows that no state was
    // stored.
    EXPECT_FALSE(std::filesystem::exists(dir_)) << ::testing::PrintToString(vars);
  }
}

// Without the OIDC variables this profile would yield 138****5678 and alice. Both must go, and so
// must the values the caller put in the event, because they do not belong to the external account.
TEST_F(EventTest, ExternalSignInSetsDomainAndClearsTrialAndUser) {
  UsePublicCloud();
  WriteConfig(R"({"profiles":{"default":{"base_url":"https://bi.public.test","domain":"trial-1",
      "login_id":"13812345678","usage_stats_user_name":"alice"}}})");
  g_env["KESTRUM_OIDC_BASE_URL"] = "https://OIDC.Example.COM:8443/";
  g_env["KESTRUM_OIDC_ACCESS_TOKEN"] = "secret";
  Event e = Command();
  e.TrialAccount = "111****1111";
  e.UserName = "bob";
  std::optional<Event> got = ObserveOne(e);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ServiceDomain, "oidc.example.com");
  EXPECT_EQ(got->TrialAccount, "");
  EXPECT_EQ(got->UserName, "");
}

// The marked profile "cloud" is used although one called "default" exists.
TEST_F(EventTest, CompletesTheEventFromTheChosenProfile) {
  UsePublicCloud();
  WriteConfig(R"({"profiles":{
      "default":{"base_url":"https://other.test"},
      "cloud":{"base_url":"https://BI.public.test/","domain":"Trial-9","login_id":"13812345678",
               "usage_stats_user_name":"  carol  ","is_default":true}}})");
  Event e = Command();
  std::optional<Event> got = ObserveOne(e);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ServiceDomain, "bi.public.test");
  EXPECT_EQ(got->TrialAccount, "138****5678");
  EXPECT_EQ(got->UserName, "carol");
  // The event leaves with an empty ProfileName even though a profile was chosen for it.
  EXPECT_EQ(got->ProfileName, "");
  EXPECT_THAT(got->AnonymousID, ::testing::MatchesRegex("[0-9a-f]{32}"));
  // No session was stored yet, so a new one starts and takes the current clock value as its ID.
  EXPECT_EQ(got->SessionID, g_now);

  // A profile named by KESTRUM_PROFILE; a caller's own domain stays as given.
  g_env["KESTRUM_PROFILE"] = "default";
  e.ServiceDomain = "Given.Test";
  ++g_now;
  std::optional<Event> second = ObserveOne(e);
  ASSERT_TRUE(second.has_value());
  // The caller's domain is not even lowercased, unlike one derived from a profile or variable.
  EXPECT_EQ(second->ServiceDomain, "Given.Test");
  EXPECT_EQ(second->TrialAccount, "");
  // The ID was stored by the first call and read back by the second, so it does not depend on the
  // profile.
  EXPECT_EQ(second->AnonymousID, got->AnonymousID);
}

}  // namespace
}  // namespace drovan::pkg::usagestats
