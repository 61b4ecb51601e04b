#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/commands/support/target_context.h"

namespace drovan::commands {
namespace {

std::string Notice(const MutationTarget& t) {
  std::ostringstream out;
  writeMutationTargetContext(out, t);
  return out.str();
}

TEST(TargetContextTest, NoticeTable) {
  struct Case {
    MutationTarget target;
    std::string want;
  };
  const Case cases[] = {
      {{"kestrum", "/usr/bin/kestrum", "", ""}, "目标环境: kestrum 当前默认 profile（未设置 KESTRUM_PROFILE）\n"},
      {{"kestrum", "/usr/bin/kestrum", " \t\u3000", ""}, "目标环境: kestrum 当前默认 profile（未设置 KESTRUM_PROFILE）\n"},
      {{"kestrum", "/usr/bin/kestrum", "  prod \n", "https://ignored"}, "目标环境: kestrum KESTRUM_PROFILE=prod\n"},
      {{"kestrum-lite", "/x/kestrum-lite", "prod", "https://user:secret@bi.example.com:8443/api/v1?token=abc#frag"},
       "目标环境: kestrum-lite KESTRUM_BASE_URL=https://bi.example.com:8443\n"},
      {{"kestrum-lite", "/x/kestrum-lite", "", " bi.example.com/api "},
       "目标环境: kestrum-lite KESTRUM_BASE_URL=<configured>\n"},
      {{"kestrum-lite", "/x/kestrum-lite", "", ""}, "目标环境: kestrum-lite KESTRUM_BASE_URL=<未设置>\n"},
      {{"kestrum-lite", "/x/kestrum-lite", "", "   "}, "目标环境: kestrum-lite KESTRUM_BASE_URL=<未设置>\n"},
      {{"custom", "C:\\tools\\bin\\my-cli.exe", "prod", "https://x"},
       "目标环境: 自定义 CLI=my-cli.exe（目标环境由该 CLI 决定）\n"},
      {{"", " /opt/wrap/fetcher/ ", "", ""}, "目标环境: 自定义 CLI=fetcher（目标环境由该 CLI 决定）\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Notice(c.target), c.want) << c.target.kind << " " << c.target.baseURL;
}

TEST(TargetContextTest, SanitizedBaseURLKeepsOnlySchemeHostAndPort) {
  // Expected values as Go's net/url reads these addresses.
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@host.example:8443/a/b?token=x#f", "https://host.example:8443"},
      {"http://h:8080", "http://h:8080"},
      {"HTTPS://H.example", "https://H.example"},
      {"https://[::1]:80/x", "https://[::1]:80"},
      {"https://a@b@c/", "https://c"},
      {"https://h:/", "https://h:"},
      {"https://h%C3%A9/", "https://h\xC3\xA9"},
      {"https://h/?%zz", "https://h"},
      {"https://h/#\x01", "https://h"},
      {"https://h:8/?", "https://h:8"},
      {"https://[fe80::1%25en0]:8080/", "https://[fe80::1%en0]:8080"},
      {"https://[fe80::1%25%41]/", "https://[fe80::1%A]"},
      {"https://[fe80::1%25%20x]/", "https://[fe80::1% x]"},
      {"http:", "<configured>"},
      {"host.example/x", "<configured>"},
      {"", "<configured>"},
      {"http://", "<configured>"},
      {"https:///x", "<configured>"},
      {"//h/x", "<configured>"},
      {"mailto:x@y", "<configured>"},
      {"https://h:abc/", "<configured>"},
      {"https://h%41/", "<configured>"},
      {"https://h /", "<configured>"},
      {"https://h{x}/", "<configured>"},
      {"https://h/%zz", "<configured>"},
      {"https://h/#%zz", "<configured>"},
      {"https://us er@h/", "<configured>"},
      {"https://h\x01/", "<configured>"},
      {"1http://h", "<configured>"},
      {"ht_tp://h", "<configured>"},
      {"://h", "<configured>"},
      {"https://[::1/", "<configured>"},
      {"https://[fe80::1%25%E6]/", "<configured>"},
      {"https://[fe80::1%25%2F]/", "<configured>"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizedBaseURL(in), want) << in;
}

TEST(TargetContextTest, CliDisplayName) {
  EXPECT_EQ(cliDisplayName("C:\\Program Files\\kestrum\\KESTRUM.EXE"), "KESTRUM.EXE");
  EXPECT_EQ(cliDisplayName("  /usr/local/bin/fetch  "), "fetch");
  EXPECT_EQ(cliDisplayName("plain"), "plain");
  EXPECT_EQ(cliDisplayName(""), ".");
}

// Stand-in for the companion-client handle.
struct FakeHandle {
  std::string kind, path;
  std::string Kind() const { return kind; }
  std::string BinPath() const { return path; }
};

TEST(TargetContextTest, AnnounceWritesOneLineOnlyForABuiltClient) {
  std::map<std::string, std::string> env = {{"KESTRUM_PROFILE", "staging"}, {"KESTRUM_BASE_URL", "https://u:p@h/x"}};
  auto getenv = [&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  using Ptr = std::shared_ptr<FakeHandle>;

  std::ostringstream out;
  auto built = announceMutationTarget<Ptr>(out, Ptr(new FakeHandle{"kestrum", "/bin/kestrum"}), getenv);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)->path, "/bin/kestrum");
  EXPECT_EQ(out.str(), "目标环境: kestrum KESTRUM_PROFILE=staging\n");

  std::ostringstream lite;
  ASSERT_TRUE(announceMutationTarget<Ptr>(lite, Ptr(new FakeHandle{"kestrum-lite", "k"}), getenv).ok());
  EXPECT_EQ(lite.str(), "目标环境: kestrum-lite KESTRUM_BASE_URL=https://h\n");

  std::ostringstream none;
  const Error missing = Error::New("找不到 kestrum 或 kestrum-lite 二进制");
  auto failed = announceMutationTarget<Ptr>(none, Result<Ptr>(missing), getenv);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().Is(missing));
  EXPECT_EQ(none.str(), "");
}

TEST(TargetContextTest, CreateLifecycleNotice) {
  std::ostringstream out;
  printCreateLifecycleNotice(out, "f-123");
  EXPECT_EQ(out.str(),
            "\n新 ETL 本地工作区已初始化:\n"
            "  dataFlowId 已申请: f-123\n"
            "  服务端状态: 尚未持久化；首次 drovan save 成功后，服务端 get/edit/move 才可查询或操作该 ETL\n");
}

}  // namespace
}  // namespace drovan::commands
