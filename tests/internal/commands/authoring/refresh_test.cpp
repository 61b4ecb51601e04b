// edit over the same flow's workspace: local work is never written over,
// and a failed refresh changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "internal/commands/authoring/authoring.h"
#include "internal/workspace/workspace.h"

namespace drovan::testprogram {
namespace {

namespace fs = std::filesystem;
using testtools::Answer;
using testtools::FakeKestrum;

// Two versions of a flow: an input and an SQL script, then with other SQL.
const char kFlowV1[] = R"({"dataFlowId":"f1","name":"日报","actions":[
  {"id":"id_in1","name":"订单","type":"INPUT_DATASET","inputDsId":"ds1","sources":[],"position":{"x":0,"y":0}},
  {"id":"id_sql1","name":"取数","type":"SQL_SCRIPT","sources":["id_in1"],"position":{"x":200,"y":0},"sql":"SELECT 1"}]})";
const char kFlowV2[] = R"({"dataFlowId":"f1","name":"日报","actions":[
  {"id":"id_in1","name":"订单","type":"INPUT_DATASET","inputDsId":"ds1","sources":[],"position":{"x":0,"y":0}},
  {"id":"id_sql2","name":"新取数","type":"SQL_SCRIPT","sources":["id_in1"],"position":{"x":200,"y":0},"sql":"SELECT 2"}]})";
// The second version, with a calculator the importer fails on only after
// it has written "meta.json" and the SQL files.
const char kFlowBroken[] = R"({"dataFlowId":"f1","name":"日报","actions":[
  {"id":"id_in1","name":"订单","type":"INPUT_DATASET","inputDsId":"ds9","sources":[],"position":{"x":0,"y":0},"displayType":"CSV"},
  {"id":"id_sql2","name":"新取数","type":"SQL_SCRIPT","sources":["id_in1"],"position":{"x":200,"y":0},"sql":"SELECT 2"},
  {"id":"id_calc1","name":"算","type":"CALCULATOR","sources":["id_sql2"],"position":{"x":400,"y":0}}]})";

// Every file of the workspace and its script directory, by path, the lock
// file left out.
std::map<std::string, std::string> Files(const std::string& ws) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(ws)) {
    if (!e.is_regular_file() || e.path().filename() == ".drovan.lock") continue;
    out[fs::relative(e.path(), ws).string()] = testutil::ReadAll(e.path().string());
  }
  return out;
}

// A workspace of kFlowV1 made by edit, with the platform now answering `next`.
struct Refresh {
  FakeKestrum fake;
  std::string ws = fake.Dir() + "/ws";
  explicit Refresh(const std::string& next) {
    fake.On("GET", "/api/etl/f1", Answer::Ok(kFlowV1));
    fake.On("GET", "/api/etl/f1", Answer::Ok(next));
    fake.Default(Answer::Ok(R"({"columns":[]})"));
    Ran r = RunDrovan(fake, {"edit", "f1", "--dir", ws});
    EXPECT_EQ(r.status, 0) << r.err;
    fake.ClearLog();
  }
};

TEST(EditRefresh, LocalWorkIsNeverWrittenOver) {
  struct Case {
    std::string name;
    std::function<void(const std::string& ws)> change;
    std::vector<std::string> named;  // files the refusal names; none: the refresh goes ahead
  };
  const Case cases[] = {
      {"etl.go edited", [](const std::string& ws) { testutil::WriteAll(ws + "/etl/etl.go", "package main // mine\n"); }, {"etl/etl.go"}},
      {"an SQL file and meta.json edited",
       [](const std::string& ws) {
         testutil::WriteAll(ws + "/etl/node_sql1.sql", "SELECT 42");
         testutil::WriteAll(ws + "/etl/meta.json", "{}");
       },
       {"etl/meta.json", "etl/node_sql1.sql"}},
      {"an SQL file added", [](const std::string& ws) { testutil::WriteAll(ws + "/etl/node_extra.sql", "SELECT 3"); }, {"etl/node_extra.sql"}},
      {"a file of another kind added, which the refresh keeps",
       [](const std::string& ws) { testutil::WriteAll(ws + "/etl/notes.txt", "mine"); },
       {}},
      {"an SQL file removed", [](const std::string& ws) { fs::remove(ws + "/etl/node_sql1.sql"); }, {}},
      {"etl.go edited and exported since",
       [](const std::string& ws) {
         testutil::WriteAll(ws + "/etl/etl.go", "package main // mine\n");
         auto st = workspace::LoadState(ws);
         ASSERT_TRUE(st.ok());
         auto digests = workspace::ScriptDigests(ws);
         ASSERT_TRUE(digests.ok());
         st->Exported = true;
         st->ExportedFiles = *digests;
         ASSERT_FALSE(workspace::SaveState(ws, *st));
       },
       {}},
      {"nothing changed", [](const std::string&) {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refresh w(kFlowV2);
    c.change(w.ws);
    const auto before = Files(w.ws);
    Ran r = RunDrovan(w.fake, {"edit", "f1", "--dir", w.ws});
    if (c.named.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(testutil::ReadAll(w.ws + "/etl/node_sql2.sql"), "SELECT 2");
      EXPECT_FALSE(fs::exists(w.ws + "/etl/node_sql1.sql"));  // the earlier import's SQL goes
      EXPECT_NE(r.out.find("已用服务端版本刷新本工作目录"), std::string::npos) << r.out;
      if (fs::exists(w.ws + "/etl/notes.txt")) {
        EXPECT_EQ(testutil::ReadAll(w.ws + "/etl/notes.txt"), "mine");
      }
      // What it made is what the next refresh compares with.
      Ran again = RunDrovan(w.fake, {"edit", "f1", "--dir", w.ws});
      EXPECT_EQ(again.err.find("本地改动"), std::string::npos) << again.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    std::string list;
    for (const std::string& f : c.named) list += "\n  - " + f;
    EXPECT_EQ(r.err, "Error: edit 已停止，未改动任何文件：工作目录 " + w.ws +
                         " 中以下文件与上次 edit 或 export 时不同，重新导入会覆盖这些本地改动:" + list +
                         "\n请先保存（drovan save --dir " + w.ws + "）或把它们移到别处，或用 --dir 指定一个新目录\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(w.fake.Calls().empty());  // refused before any request
    EXPECT_EQ(Files(w.ws), before);
  }
}

TEST(EditRefresh, AFailedImportChangesNothing) {
  Refresh w(kFlowBroken);
  const auto before = Files(w.ws);
  Ran r = RunDrovan(w.fake, {"edit", "f1", "--dir", w.ws});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("导入失败: 生成AST失败: 为节点 id_calc1 生成代码时出错: 计算器节点缺少formulas字段"), std::string::npos)
      << r.err;
  EXPECT_EQ(Files(w.ws), before);
  for (const auto& e : fs::directory_iterator(w.ws))
    EXPECT_EQ(e.path().filename().string().rfind(".import-", 0), std::string::npos) << e.path();
}

// A lock file held by "another command", with its holder line.
struct Holder {
  int fd = -1;
  explicit Holder(const std::string& dir) {
    fs::create_directories(dir);
    fd = ::open((dir + "/.drovan.lock").c_str(), O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    const std::string holder = "pid 4242: drovan json2go --input a.json --output-dir " + dir + "\n";
    EXPECT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
  }
  ~Holder() { ::close(fd); }
};

TEST(EditRefresh, AnotherWriterInTheWorkspaceStopsTheCommand) {
  struct Case {
    std::string name;
    std::string locked;  // relative to the workspace
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"edit beside a writer of the workspace", "", {"edit", "f1"}},
      {"edit beside a json2go into its script directory", "/etl", {"edit", "f1"}},
      {"export beside a json2go into its script directory", "/etl", {"export"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refresh w(kFlowV2);
    const auto before = Files(w.ws);
    Holder other(w.ws + c.locked);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", w.ws});
    Ran r = RunDrovan(w.fake, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: 目录 " + w.ws + c.locked +
                         " 正由另一个 drovan 命令写入（pid 4242: drovan json2go --input a.json --output-dir " + w.ws +
                         c.locked + "），本命令未改动任何文件；请等它结束后重试\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Files(w.ws), before);
  }
}

}  // namespace
}  // namespace drovan::testprogram
