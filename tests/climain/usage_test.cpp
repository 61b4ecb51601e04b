// The usage event of a command run, from Main through the usage statistics
// up to the send, with the statistics' environment, clock and sender
// replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "climain/climain.h"
#include "pkg/usagestats/internal.h"
#include "testutil/tempdir.h"

namespace drovan::climain {
namespace {

namespace usagestats = pkg::usagestats;

std::map<std::string, std::string> g_env;
std::mutex g_mu;
std::vector<usagestats::Event> g_sent;

const char* FakeGetenv(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}
int64_t FakeNow() { return 1700000000; }
void RecordSend(const std::string&, const std::string&, const std::string&, const usagestats::Event& e) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_sent.push_back(e);
}

class MainUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    config_dir_ = tmp_ / "kestrum";
    g_env = {{"KESTRUM_CONFIG_DIR", config_dir_}, {"KESTRUM_BASE_URL", "https://BI.Example.test/"}};
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_sent.clear();
    }
    saved_getenv_ = usagestats::getenvHook;
    saved_now_ = usagestats::nowHook;
    saved_send_ = usagestats::sendHook;
    usagestats::getenvHook = FakeGetenv;
    usagestats::nowHook = FakeNow;
    usagestats::sendHook = RecordSend;
  }
  void TearDown() override {
    usagestats::getenvHook = saved_getenv_;
    usagestats::nowHook = saved_now_;
    usagestats::sendHook = saved_send_;
  }

  // Runs Main with the default usage observer.
  int Run(std::vector<std::string> argv) {
    std::ostringstream out, err;
    MainOptions opts;
    opts.argv = std::move(argv);
    opts.getenv = [](const std::string&) { return std::string(); };
    opts.out = &out;
    opts.err = &err;
    return Main("9.8.7", opts);
  }
  static std::vector<usagestats::Event> Sent() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_sent;
  }

  testutil::TempDir tmp_;
  std::string config_dir_;
  usagestats::GetenvFunc saved_getenv_ = nullptr;
  usagestats::NowFunc saved_now_ = nullptr;
  usagestats::SendFunc saved_send_ = nullptr;
};

TEST_F(MainUsage, OneCompletedEventPerCommandRun) {
  // The flag error mentions "--timeout", which the statistics' own
  // categories file under "network".
  EXPECT_EQ(Run({"drovan", "preview", "n1", "--timeout", "abc"}), 1);
  std::vector<usagestats::Event> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const usagestats::Event& e = sent[0];
  EXPECT_EQ(e.Name, "drovan_command");
  EXPECT_EQ(e.AppVersion, "9.8.7");
  EXPECT_EQ(e.Command, "preview");
  EXPECT_FALSE(e.Success);
  EXPECT_EQ(e.ErrorCategory, "network");
  EXPECT_EQ(e.ServiceDomain, "bi.example.test");
  EXPECT_EQ(e.AnonymousID.size(), 32u);
  EXPECT_EQ(e.SessionID, 1700000000);
  EXPECT_NE(testutil::ReadAll(config_dir_ + "/config.json").find("\"usage_stats\""), std::string::npos);

  EXPECT_EQ(Run({"drovan"}), 0);
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Command, "drovan");
  EXPECT_TRUE(sent[1].Success);
  EXPECT_EQ(sent[1].ErrorCategory, "none");
  EXPECT_EQ(sent[1].AnonymousID, sent[0].AnonymousID);
}

TEST_F(MainUsage, SwitchedOffSendsAndWritesNothing) {
  for (const char* off : {"0", " Off ", "no", "FALSE"}) {
    g_env["KESTRUM_USAGE_STATS"] = off;
    EXPECT_EQ(Run({"drovan", "edit"}), 1) << off;
    EXPECT_EQ(Run({"drovan"}), 0) << off;
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(std::filesystem::exists(config_dir_));
}

}  // namespace
}  // namespace drovan::climain
