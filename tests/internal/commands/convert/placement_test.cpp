// An import's files reach their directory whole, as a set: json2go, and
// edit over the same flow's workspace, killed or failing at any step of the
// placement leave the earlier set or the new one, and the next run removes
// what the killed one left behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "climain/climain.h"
#include "internal/commands/registry.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::commands {
namespace {

namespace fs = std::filesystem;
using testtools::Answer;
using testtools::FakeKestrum;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The regular files of a directory and of its script directory, by path;
// the lock files and what a killed import left in its temporary
// directories (which the next run removes) are left out.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string path = fs::relative(e.path(), dir).string();
    if (!e.is_regular_file() || e.path().filename() == ".drovan.lock" || path.rfind(".import-tmp-", 0) == 0) continue;
    out[path] = Read(e.path());
  }
  return out;
}

// Runs the program in this process with the process environment and
// `argv`; standard output and error are dropped.
int RunDrovan(const std::vector<std::string>& argv) {
  climain::MainOptions opts;
  opts.argv = {"drovan"};
  opts.argv.insert(opts.argv.end(), argv.begin(), argv.end());
  opts.observe = [](const climain::UsageEvent&) {};
  std::ostringstream out, err;
  opts.out = &out;
  opts.err = &err;
  return climain::Main("test", opts);
}

constexpr int kKilled = 137;

// Runs `argv` in a child process that ends at once, as a kill -9 would,
// when the placement reaches `step`; returns the child's exit status.
int RunKilledAt(const std::string& step, const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    testing::SetImportStepHook([step](std::string_view at) -> Error {
      if (at == step) ::_exit(kKilled);
      return {};
    });
    ::_exit(RunDrovan(argv) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names in `dir` that begin with `prefix`.
std::vector<std::string> Leftovers(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drovan_placement_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("PATH", "/nonexistent", 1);
    ::setenv("KESTRUM_USAGE_STATS", "0", 1);
    ::setenv("KESTRUM_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override {
    testing::SetImportStepHook(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

const char* const kSteps[] = {"staged", "carried", "swapped"};

TEST_F(Placement, Json2GoKilledAtAnyStepLeavesTheOldSetOrTheNew) {
  // The earlier import: another flow, with SQL files the new one lacks.
  const std::string oldFlow = (dir_ / "old.json").string(), newFlow = (dir_ / "new.json").string();
  std::ofstream(oldFlow) << R"({"platform":"bi","meta":[
    {"id":"id_in1","name":"订单","type":"INPUT_DATASET","inputDsId":"ds1"},
    {"id":"id_sql7","name":"旧","type":"SQL_SCRIPT","sources":["id_in1"],"sql":"SELECT 7"},
    {"id":"id_sql8","name":"旧二","type":"SQL_SCRIPT","sources":["id_in1"],"sql":"SELECT 8"}]})";
  fs::copy_file(fs::path(DROVAN_SOURCE_DIR) / "examples/flow.json", newFlow);
  const fs::path out = dir_ / "flow/etl";
  ASSERT_EQ(RunDrovan({"json2go", "--input", newFlow, "--output-dir", out.string()}), 0);
  std::ofstream(out / "notes.txt") << "mine";
  const auto fresh = Files(out);
  fs::remove_all(out);
  ASSERT_EQ(RunDrovan({"json2go", "--input", oldFlow, "--output-dir", out.string()}), 0);
  std::ofstream(out / "notes.txt") << "mine";
  const auto earlier = Files(out);
  ASSERT_NE(earlier, fresh);

  for (const char* step : kSteps) {
    SCOPED_TRACE(step);
    fs::remove_all(out);
    ASSERT_EQ(RunDrovan({"json2go", "--input", oldFlow, "--output-dir", out.string()}), 0);
    std::ofstream(out / "notes.txt") << "mine";
    ASSERT_EQ(RunKilledAt(step, {"json2go", "--input", newFlow, "--output-dir", out.string()}), kKilled);
    const auto after = Files(out);
    EXPECT_TRUE(after == earlier || after == fresh) << step;
    EXPECT_EQ(after, std::string(step) == "swapped" ? fresh : earlier);
    // The next run puts the new set in place and leaves nothing behind.
    ASSERT_EQ(RunDrovan({"json2go", "--input", newFlow, "--output-dir", out.string()}), 0);
    EXPECT_EQ(Files(out), fresh);
    EXPECT_EQ(Leftovers(out.parent_path(), ".import-"), std::vector<std::string>());
    EXPECT_EQ(Leftovers(out, ".import-"), std::vector<std::string>());
  }
}

TEST_F(Placement, EditKilledOrFailingAtAnyStepLeavesTheOldScriptOrTheNew) {
  FakeKestrum fake;
  for (const std::string& entry : fake.Env()) {
    const size_t eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  const char* v1 = R"({"dataFlowId":"f1","name":"日报","actions":[
    {"id":"id_in1","name":"订单","type":"INPUT_DATASET","inputDsId":"ds1","sources":[]},
    {"id":"id_sql1","name":"取数","type":"SQL_SCRIPT","sources":["id_in1"],"sql":"SELECT 1"}]})";
  const char* v2 = R"({"dataFlowId":"f1","name":"日报二","actions":[
    {"id":"id_in1","name":"订单","type":"INPUT_DATASET","inputDsId":"ds1","sources":[]},
    {"id":"id_sql2","name":"新取数","type":"SQL_SCRIPT","sources":["id_in1"],"sql":"SELECT 2"}]})";
  fake.On("GET", "/api/etl/f1", Answer::Ok(v1).Repeat());
  const fs::path ws = dir_ / "ws";
  ASSERT_EQ(RunDrovan({"edit", "f1", "--dir", ws.string()}), 0);
  const auto earlier = Files(ws);
  const auto earlierScript = Files(ws / "etl");

  // Failures before the new set is in place change nothing at all.
  for (const char* step : {"staged", "carried"}) {
    SCOPED_TRACE(std::string("failing at ") + step);
    FakeKestrum next;
    testing::SetImportStepHook([step](std::string_view at) -> Error {
      return at == step ? Error::New("no space left on device") : Error();
    });
    ::setenv("FAKE_KESTRUM_SCENARIO", next.ScenarioPath().c_str(), 1);
    next.On("GET", "/api/etl/f1", Answer::Ok(v2).Repeat());
    EXPECT_EQ(RunDrovan({"edit", "f1", "--dir", ws.string()}), 1);
    testing::SetImportStepHook(nullptr);
    EXPECT_EQ(Files(ws), earlier);
    EXPECT_EQ(Leftovers(ws, ".import-"), std::vector<std::string>());
  }

  // A kill leaves the script directory whole, old or new; the next edit
  // refreshes it and removes what the killed one left.
  for (const char* step : {"staged", "carried", "swapped", "_base_etl.json", "_input.json"}) {
    SCOPED_TRACE(std::string("killed at ") + step);
    fs::remove_all(ws);
    ::setenv("FAKE_KESTRUM_SCENARIO", fake.ScenarioPath().c_str(), 1);
    ASSERT_EQ(RunDrovan({"edit", "f1", "--dir", ws.string()}), 0);
    const auto made = Files(ws);
    FakeKestrum next;
    next.On("GET", "/api/etl/f1", Answer::Ok(v2).Repeat());
    ::setenv("FAKE_KESTRUM_SCENARIO", next.ScenarioPath().c_str(), 1);
    ASSERT_EQ(RunKilledAt(step, {"edit", "f1", "--dir", ws.string()}), kKilled);
    const auto script = Files(ws / "etl");
    const bool placed = std::string(step) != "staged" && std::string(step) != "carried";
    if (!placed) {
      EXPECT_EQ(Files(ws), made);
    } else {
      EXPECT_EQ(Read(ws / "etl/node_sql2.sql"), "SELECT 2");
      EXPECT_FALSE(fs::exists(ws / "etl/node_sql1.sql"));
    }
    EXPECT_TRUE(script == earlierScript || script.count("node_sql2.sql")) << step;
    // Whichever set is there, the state knows it for the workspace's own:
    // the next edit refreshes without taking it for local work.
    ASSERT_EQ(RunDrovan({"edit", "f1", "--dir", ws.string()}), 0);
    EXPECT_EQ(Read(ws / "etl/node_sql2.sql"), "SELECT 2");
    EXPECT_NE(Read(ws / "_base_etl.json").find("日报二"), std::string::npos);
    EXPECT_EQ(Read(ws / "_drovan_state.json").find("pendingFiles"), std::string::npos);
    EXPECT_EQ(Leftovers(ws, ".import-"), std::vector<std::string>()) << step;
  }
}

}  // namespace
}  // namespace drovan::commands
