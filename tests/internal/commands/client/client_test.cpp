#include "internal/commands/client/client.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tools/fake_kestrum/harness.h"

namespace drovan::commands {
namespace {

namespace clifetch = pkg::clifetch;

clifetch::Host HostWith(std::vector<std::string> env) {
  clifetch::Host h = clifetch::Host::System();
  h.environ = [env] { return env; };
  h.executable = []() -> Result<std::string> { return std::string("/nonexistent/drovan"); };
  return h;
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clifetch::RecordCommandPath("mkdir-pair"); }
  testtools::FakeKestrum fake;
};

TEST_F(ClientTest, HandleCarriesProgramNameAndRecordedCommandPath) {
  fake.On("GET", "/api/etl/7", testtools::Answer::Ok(R"({"id":"7"})"));
  auto client = getAPIClientWithHost(HostWith(Plus({"PATH=/usr/bin:/bin"}, fake.Env())));
  ASSERT_TRUE(client.ok()) << client.error().Text();
  EXPECT_EQ((*client)->Metadata().Client, "drovan");
  EXPECT_EQ((*client)->Metadata().ClientVersion, "");
  EXPECT_EQ((*client)->Metadata().Command, "mkdir-pair");
  EXPECT_TRUE((*client)->Metadata().Enabled);

  auto reply = (*client)->Do("GET", "/api/etl/7", "");
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  ASSERT_EQ(fake.Calls().size(), 1u);
  EXPECT_EQ(fake.Calls()[0].Env("MORWEN_REQUEST_CLIENT"), "drovan");
  EXPECT_EQ(fake.Calls()[0].Env("MORWEN_REQUEST_CLIENT_VERSION"), "");
  EXPECT_EQ(fake.Calls()[0].Env("MORWEN_REQUEST_COMMAND"), "mkdir-pair");
}

TEST_F(ClientTest, MissingCompanionGivesNewErrorAndNoNotice) {
  clifetch::Host host = HostWith({"PATH=/nonexistent", "KESTRUM_PROFILE=prod"});
  auto expected = clifetch::NewWithHost(host);
  ASSERT_FALSE(expected.ok());

  auto plain = getAPIClientWithHost(host);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().Text(), expected.error().Text());

  std::ostringstream sink;
  auto mutation = getMutationAPIClientWithHost(sink, host);
  ASSERT_FALSE(mutation.ok());
  EXPECT_EQ(mutation.error().Text(), expected.error().Text());
  EXPECT_EQ(sink.str(), "");
}

TEST_F(ClientTest, MutationClientWritesOneNoticeBeforeAnyRequest) {
  struct Case {
    std::string binName;  // "" for the fake under its own name
    std::vector<std::string> env;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"kestrum", {"KESTRUM_PROFILE= prod "}, "目标环境: kestrum KESTRUM_PROFILE=prod\n"},
      {"kestrum", {"KESTRUM_PROFILE=  "}, "目标环境: kestrum 当前默认 profile（未设置 KESTRUM_PROFILE）\n"},
      {"kestrum-lite",
       {"KESTRUM_BASE_URL=https://user:secret@bi.example.com:8443/app?token=t"},
       "目标环境: kestrum-lite KESTRUM_BASE_URL=https://bi.example.com:8443\n"},
      {"kestrum-lite", {}, "目标环境: kestrum-lite KESTRUM_BASE_URL=<未设置>\n"},
      {"", {"KESTRUM_PROFILE=prod"}, "目标环境: 自定义 CLI=fake_kestrum（目标环境由该 CLI 决定）\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    std::string bin = c.binName.empty() ? "" : fake.Install(c.binName);
    std::ostringstream sink;
    auto client = getMutationAPIClientWithHost(sink, HostWith(Plus(Plus({"PATH=/usr/bin:/bin"}, fake.Env(bin)), c.env)));
    ASSERT_TRUE(client.ok()) << client.error().Text();
    EXPECT_EQ(sink.str(), c.notice);
    EXPECT_TRUE(fake.Calls().empty());
  }
}

class OnlyDo : public clifetch::APIClient {
 public:
  Result<std::string> Do(const std::string&, const std::string&, const std::string&) const override {
    return std::string("{}");
  }
};

TEST_F(ClientTest, LinkBaseFromHandleIdentityElseEnvironment) {
  auto getenv = [](const char* name) -> std::string {
    return std::string(name) == "KESTRUM_BASE_URL" ? "https://env.example.com//" : "";
  };
  auto identity = [](const clifetch::Client& handle) { return "https://identity.example.com/ " + handle.Metadata().Client; };

  auto client = getAPIClientWithHost(HostWith(Plus({"PATH=/usr/bin:/bin"}, fake.Env())));
  ASSERT_TRUE(client.ok()) << client.error().Text();
  const clifetch::APIClient& asInterface = **client;
  EXPECT_EQ(resourceLinkBase(
                asInterface, [](const clifetch::Client&) { return std::string("https://id.example.com/ "); },
                getenv),
            "https://id.example.com");

  OnlyDo other;
  EXPECT_EQ(resourceLinkBase(other, identity, getenv), "https://env.example.com");
}

}  // namespace
}  // namespace drovan::commands
