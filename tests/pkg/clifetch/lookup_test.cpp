#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "pkg/clifetch/clifetch.h"
#include "pkg/clifetch/test_host.h"
#include "testutil/tempdir.h"

namespace drovan::pkg::clifetch {
namespace {

namespace fs = std::filesystem;
using testing::FixedHost;

// A temporary tree of stand-in executables.
class Dir : public testutil::TempDir {
 public:
  std::string Put(const std::string& rel, bool executable = true) const {
    std::string p = *this / rel;
    fs::create_directories(fs::path(p).parent_path());
    testutil::WriteAll(p, "#!/bin/sh\n");
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }
  std::string Sub(const std::string& rel) const {
    fs::create_directories(*this / rel);
    return *this / rel;
  }
};

TEST(ResolveBin, LookupOrder) {
  Dir d;
  const std::string path1 = d.Sub("path1"), path2 = d.Sub("path2"), prog = d.Sub("prog");
  const std::string self = prog + "/drovan";
  struct Case {
    std::string name;
    std::vector<std::string> files;  // created below d
    std::vector<std::string> env;
    std::string want;  // path below d, or "error:" + text
  } cases[] = {
      {"lite beside the program", {"prog/kestrum-lite"}, {"PATH=" + path1}, "prog/kestrum-lite"},
      {"kestrum beside the program wins over lite",
       {"prog/kestrum-lite", "prog/kestrum"},
       {"PATH=" + path1},
       "prog/kestrum"},
      {"kestrum on PATH wins over the program's directory",
       {"prog/kestrum-lite", "path2/kestrum"},
       {"PATH=" + path1 + ":" + path2},
       "path2/kestrum"},
      {"kestrum on PATH wins over kestrum-lite earlier on PATH",
       {"path1/kestrum-lite", "path2/kestrum"},
       {"PATH=" + path1 + ":" + path2},
       "path2/kestrum"},
      {"kestrum-lite on PATH", {"path2/kestrum-lite", "prog/kestrum"}, {"PATH=" + path2}, "path2/kestrum-lite"},
      {"a non-executable kestrum on PATH is skipped", {"prog/kestrum-lite"}, {"PATH=" + path1}, "prog/kestrum-lite"},
      {"KESTRUM_PATH naming an existing entry", {"custom/tool", "path1/kestrum"}, {"PATH=" + path1, "KESTRUM_PATH=" + d.path() + "/custom/tool"}, "custom/tool"},
      {"KESTRUM_PATH naming a directory is accepted", {"path1/kestrum"}, {"PATH=" + path1, "KESTRUM_PATH=" + path2}, "path2"},
      {"KESTRUM_PATH as a name found on PATH", {"path2/mykestrum"}, {"PATH=" + path1 + ":" + path2, "KESTRUM_PATH=mykestrum"}, "path2/mykestrum"},
      {"empty KESTRUM_PATH is unset", {"path1/kestrum"}, {"PATH=" + path1, "KESTRUM_PATH="}, "path1/kestrum"},
      {"missing KESTRUM_PATH searches nothing else",
       {"path1/kestrum", "prog/kestrum"},
       {"PATH=" + path1, "KESTRUM_PATH=no such \"bin\""},
       "error:KESTRUM_PATH=\"no such \\\"bin\\\"\" 不存在"},
      {"nothing anywhere", {}, {"PATH=" + path1}, "error:找不到 kestrum 或 kestrum-lite 二进制。请设置 KESTRUM_PATH 环境变量或将其加入 PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(d.path());
    fs::create_directories(path1);
    fs::create_directories(path2);
    fs::create_directories(prog);
    for (const auto& f : c.files) d.Put(f);
    if (c.name.find("non-executable") != std::string::npos) d.Put("path1/kestrum", false);
    auto got = ResolveBin(FixedHost(c.env, self));
    if (c.want.rfind("error:", 0) == 0) {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().Text(), c.want.substr(6));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, d.path() + "/" + c.want);
    }
  }
}

TEST(ResolveBin, UnknownRunningProgramSkipsItsDirectory) {
  Host h = FixedHost({"PATH=/nonexistent"});
  h.executable = []() -> Result<std::string> { return Error::New("no /proc"); };
  auto got = ResolveBin(h);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "找不到 kestrum 或 kestrum-lite 二进制。请设置 KESTRUM_PATH 环境变量或将其加入 PATH");
}

TEST(CLIKindFromPath, Table) {
  struct Case {
    std::string path, kind;
  } cases[] = {
      {"/usr/local/bin/kestrum", "kestrum"},
      {"kestrum-lite", "kestrum-lite"},
      {"/opt/kestrum-linux-x64", "kestrum"},
      {"/opt/kestrum-lite-darwin-arm64", "kestrum-lite"},
      {R"(C:\Program Files\Tools\KESTRUM-LITE.EXE)", "kestrum-lite"},
      {"kestrum.cmd", "kestrum"},
      {"kestrum-win32-x64.exe", "kestrum"},
      {"kestrum.sh", "custom"},
      {"kestrum-linux", "custom"},
      {"kestrum-beta", "custom"},
      {"/bin/kestrum/other", "custom"},
      {"fake_kestrum", "custom"},
      {"", "custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(CLIKindFromPath(c.path), c.kind) << c.path;
}

TEST(New, HandleCarriesPathKindAndTrimmedMetadata) {
  Dir d;
  std::string lite = d.Put("bin/kestrum-lite");
  auto c = NewWithHost(FixedHost({"PATH=" + d.path() + "/bin"}),
                       {WithRequestMetadataVersion("  drovan ", "", "\tetl.save\n")});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ((*c)->BinPath(), lite);
  EXPECT_EQ((*c)->Kind(), "kestrum-lite");
  EXPECT_EQ((*c)->Metadata().Client, "drovan");
  EXPECT_EQ((*c)->Metadata().ClientVersion, "");
  EXPECT_EQ((*c)->Metadata().Command, "etl.save");
  EXPECT_TRUE((*c)->Metadata().Enabled);

  // Options apply in order; an emptied kind reads as "custom".
  auto blank = NewWithHost(FixedHost({"KESTRUM_PATH=" + lite}), {[](ClientConfig& cfg) { cfg.kind = ""; }});
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ((*blank)->Kind(), "custom");
  EXPECT_FALSE((*blank)->Metadata().Enabled);

  ClientConfig cfg;
  cfg.requestMetadata.ClientVersion = "stale";
  WithRequestMetadata(" drovan", "etl.run ")(cfg);
  EXPECT_EQ(cfg.requestMetadata.Client, "drovan");
  EXPECT_EQ(cfg.requestMetadata.ClientVersion, "");
  EXPECT_EQ(cfg.requestMetadata.Command, "etl.run");
  EXPECT_TRUE(cfg.requestMetadata.Enabled);
}

TEST(New, InitialisationErrorFailsEveryRequestFirst) {
  testtools::FakeKestrum fake;
  fake.Default(testtools::Answer::Ok("never"));
  auto c = testing::FakeClient(fake, {}, "",
                               {[](ClientConfig& cfg) { cfg.initErr = Error::New("bad profile"); }});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Do("GET", "/api/etl/7", "").error().Text(), "CLI fetch 初始化失败: bad profile");
  EXPECT_EQ(c->DoDownloadWithHeaders("GET", "/api/x", "", "/tmp/x", {}).Text(), "CLI fetch 初始化失败: bad profile");
  EXPECT_EQ(c->DoBatch({{"GET", "/api/etl/7", "", {}, ""}}, false).error().Text(),
            "CLI fetch 初始化失败: bad profile");
  EXPECT_TRUE(fake.Calls().empty());
}

struct FakeCommand {
  std::string name;
  const FakeCommand* parent = nullptr;
  const std::string& Name() const { return name; }
  const FakeCommand* Parent() const { return parent; }
};

TEST(CommandPath, NamesBelowTheRootJoinedWithDots) {
  FakeCommand root{"drovan"}, etl{"etl", &root}, save{"save", &etl};
  EXPECT_EQ(CommandPath(root), "");
  EXPECT_EQ(CommandPath(etl), "etl");
  EXPECT_EQ(CommandPath(save), "etl.save");
}

TEST(CommandPath, RecordedOnceForTheProcess) {
  EXPECT_TRUE(RecordCommandPath("etl.run"));
  EXPECT_FALSE(RecordCommandPath("etl.save"));
  EXPECT_EQ(RecordedCommandPath(), "etl.run");
}

TEST(TaskPath, TaskIdIsOnePathSegment) {
  EXPECT_EQ(TaskPath("3f2a-91"), "/api/task/3f2a-91");
  EXPECT_EQ(TaskPath("a b/../c?d"), "/api/task/a%20b%2F..%2Fc%3Fd");
}

}  // namespace
}  // namespace drovan::pkg::clifetch
