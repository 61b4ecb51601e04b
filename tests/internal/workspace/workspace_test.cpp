/*
 * Runs the workspace functions against real directories and compares results, file bytes, modes
 * and error texts exactly. The tests share a fixture that pins the time zone, the file mode mask
 * and the environment handed to Create, so that generated names and timestamps are constants. Many
 * tests first call Create, then damage or extend the directory by hand, call a loader or writer,
 * and read the disk again. The later ones simulate other processes: leftovers of killed writes, a
 * lock held elsewhere, a child that dies in the middle of a save.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "internal/workspace/workspace.h"
#include "testutil/tempdir.h"

namespace drovan::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::Listing;
using testutil::ModeOf;
using testutil::ReadAll;
using testutil::TempDir;

// 2025-03-01 09:30:00 at UTC+8.
std::chrono::system_clock::time_point FixedNow() {
  using namespace std::chrono;
  // The sum is in UTC: 01:30 plus the fixture's eight hours gives 09:30, hence the suffix
  // 20250301_093000 in default directory names and 09:30:00+08:00 in createdAt.
  return sys_days{year{2025} / March / 1} + hours{1} + minutes{30};
}

// Holds the process-wide settings a test depends on and puts them back afterwards, so tests can
// run in any order within one process.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With mask 022 the expected modes 0755 and 0644 do not depend on the caller's shell. umask
    // returns the previous mask, which TearDown needs.
    oldMask_ = ::umask(022);
    ::tzset();
  }
  void TearDown() override {
    ::umask(oldMask_);
    // The hook is global. A test that stops at a failed ASSERT never reaches its own reset, and
    // the next test's saves would then run into the old hook.
    fsutil::testing::SetBeforeRenameHook(nullptr);
    // These paths lie outside tmp_ or may do so, so its removal does not cover them. remove_all
    // accepts a path that was never made.
    for (const std::string& p : cleanup_) std::filesystem::remove_all(p);
  }

  Environment Env(std::map<std::string, std::string> vars = {}) {
    // The map is captured by copy because the lookup runs after Env has returned. A variable not
    // in the map reads as empty, so the real TMPDIR of the machine has no influence.
    return Environment{FixedNow, [vars](const char* name) {
                         auto it = vars.find(name);
                         return it == vars.end() ? std::string() : it->second;
                       }};
  }

  TempDir tmp_;
  // POSIX counts the offset westwards, so "CST-8" means eight hours ahead of UTC. The member is
  // set before SetUp runs, which is why the tzset there picks it up.
  testutil::ScopedEnv tz_{"TZ", "CST-8"};
  std::vector<std::string> cleanup_;
  mode_t oldMask_ = 0;
};

TEST_F(WorkspaceTest, CreateDefaultUnderTmpWithFixedClock) {
  // With a fixed clock the id is the only part of the name that can vary. The process id keeps
  // parallel runs apart in the shared /tmp.
  const std::string id = "abc" + std::to_string(::getpid());
  const std::string want = "/tmp/drovan_" + id + "_20250301_093000";
  // An earlier process with the same pid may have left this directory, and Create would reuse it
  // along with its contents.
  std::filesystem::remove_all(want);
  cleanup_.push_back(want);

  auto ws = Create(id, "", "", Env());
  ASSERT_TRUE(ws.ok()) << ws.error().Text();
  EXPECT_EQ(*ws, want);
  EXPECT_EQ(Listing(want), ".drovan.lock\n_drovan_state.json\netl\n");  // the lock file of its writers
  EXPECT_EQ(Listing(want + "/etl"), "");
  // An empty name leaves out the etlName member altogether, and the file ends without a newline.
  EXPECT_EQ(ReadAll(want + "/_drovan_state.json"),
            "{\n"
            "  \"etlId\": \"" +
                id +
                "\",\n"
                "  \"workDir\": \"" +
                want +
                "\",\n"
                "  \"createdAt\": \"2025-03-01T09:30:00+08:00\",\n"
                "  \"exported\": false,\n"
                "  \"previewed\": false\n"
                "}");
  EXPECT_EQ(ModeOf(want), 0755u);
  EXPECT_EQ(ModeOf(want + "/etl"), 0755u);
  EXPECT_EQ(ModeOf(want + "/_drovan_state.json"), 0644u);
}

TEST_F(WorkspaceTest, CreateDefaultUnderTmpdirJoinsWithoutDoubledSeparator) {
  struct Case {
    std::string tmpdir;
    std::string wantParent;
  };
  const std::string id = "t" + std::to_string(::getpid());
  // The second value is cleaned as text: "//x/../y/" becomes "/y", although the test makes neither
  // x nor y. The missing parent y has to be created on the way.
  std::vector<Case> cases = {{tmp_.path() + "/", tmp_.path()}, {tmp_.path() + "//x/../y/", tmp_.path() + "/y"}};
  if (::access("/var/tmp", W_OK) == 0) cases.push_back({"/var/tmp/", "/var/tmp"});
  for (const Case& c : cases) {
    const std::string want = c.wantParent + "/drovan_" + id + "_20250301_093000";
    std::filesystem::remove_all(want);
    // Registered before Create so that a failed ASSERT below still leaves the directory to
    // TearDown.
    cleanup_.push_back(want);
    auto ws = Create(id, "n", "", Env({{"TMPDIR", c.tmpdir}}));
    ASSERT_TRUE(ws.ok()) << c.tmpdir << ": " << ws.error().Text();
    EXPECT_EQ(*ws, want);
    auto st = LoadState(*ws);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->WorkDir, want);
    EXPECT_EQ(st->ETLName, "n");
  }
}

TEST_F(WorkspaceTest, CreateRefusesAnIdWithASeparatorAndMakesNothing) {
  auto ws = Create("a/b", "", "", Env({{"TMPDIR", tmp_.path()}}));
  ASSERT_FALSE(ws.ok());
  EXPECT_THAT(ws.error().Text(), HasSubstr("\"a/b\""));
  EXPECT_THAT(ws.error().Text(), HasSubstr("路径分隔符"));
  // The refusal has to come before the first mkdir; otherwise "drovan_a" would stand here as a
  // parent directory.
  EXPECT_EQ(Listing(tmp_.path()), "");
  // The same id is fine with a directory of the user's choosing.
  auto chosen = Create("a/b", "", tmp_ / "mine", Env());
  ASSERT_TRUE(chosen.ok()) << chosen.error().Text();
  EXPECT_EQ(LoadState(*chosen)->ETLID, "a/b");
}

TEST_F(WorkspaceTest, CreateWritesUtcAsZ) {
  // Declared outside the block because the checks run after the zone is restored; the initial
  // error only fills the value until Create assigns it.
  Result<std::string> ws = Error::New("not run");
  {
    // Leaving the block restores TZ, but the C library keeps the zone it last read. Hence one
    // tzset inside the block and another after it.
    testutil::ScopedEnv utc("TZ", "UTC0");
    ::tzset();
    ws = Create("id", "", tmp_ / "w", Env());
  }
  ::tzset();
  ASSERT_TRUE(ws.ok());
  EXPECT_EQ(LoadState(*ws)->CreatedAt, "2025-03-01T01:30:00Z");
}

// The spelling given by the user is kept in the result and in the state file, while EtlDir cleans
// the path it derives: "/./a//b/" leads to "/a/b/etl".
TEST_F(WorkspaceTest, CreateUsesAGivenDirectoryAsWritten) {
  const std::string dir = tmp_.path() + "/./a//b/";
  auto ws = Create("id", "", dir, Env());
  ASSERT_TRUE(ws.ok()) << ws.error().Text();
  EXPECT_EQ(*ws, dir);
  EXPECT_EQ(LoadState(dir)->WorkDir, dir);
  EXPECT_EQ(EtlDir(dir), tmp_.path() + "/a/b/etl");
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() + "/a/b/etl"));
}

TEST_F(WorkspaceTest, CreateReusesAnExistingWorkspace) {
  const std::string dir = tmp_ / "ws";
  ASSERT_TRUE(Create("id", "old name", dir, Env()).ok());
  // An Error tests true when it holds a failure, so ASSERT_FALSE around a writer means that it
  // succeeded.
  ASSERT_FALSE(SaveExportedJSON(dir, json::Value{{"name", "x"}}));
  testutil::WriteAll(dir + "/etl/etl.go", "package main\n");
  // Each field that Create should reset gets a value different from the one expected below: a
  // name, another createdAt and both flags true.
  ASSERT_FALSE(SaveState(dir, State{"id", "old name", dir, "earlier", true, true, {}, {}, {}}));

  ASSERT_TRUE(Create("id", "", dir, Env()).ok());
  auto st = LoadState(dir);
  ASSERT_TRUE(st.ok());
  // The state is written anew, not merged: the old name is gone because the second Create gave
  // none. The export and the script below survive.
  EXPECT_EQ(*st, (State{"id", "", dir, "2025-03-01T09:30:00+08:00", false, false, {}, {}, {}}));
  EXPECT_EQ(ReadAll(dir + "/_exported.json"), "{\n  \"name\": \"x\"\n}");
  EXPECT_EQ(ReadAll(dir + "/etl/etl.go"), "package main\n");
}

TEST_F(WorkspaceTest, CreateFailures) {
  testutil::WriteAll(tmp_ / "file", "");
  // The error names "file", the component that is in the way, and not the full path that was asked
  // for.
  auto onFile = Create("id", "", tmp_ / "file/ws", Env());
  ASSERT_FALSE(onFile.ok());
  EXPECT_EQ(onFile.error().Text(), "创建工作目录失败: mkdir " + (tmp_ / "file") + ": not a directory");

  ASSERT_FALSE(fsutil::MkdirAll(tmp_ / "ws"));
  // The workspace directory itself is fine here, so Create gets as far as its second step, which
  // has a message of its own.
  testutil::WriteAll(tmp_ / "ws/etl", "not a dir");
  auto etlIsFile = Create("id", "", tmp_ / "ws", Env());
  ASSERT_FALSE(etlIsFile.ok());
  EXPECT_EQ(etlIsFile.error().Text(), "创建 etl 子目录失败: mkdir " + (tmp_ / "ws/etl") + ": not a directory");
}

TEST_F(WorkspaceTest, DefaultDirectoryThatIsALinkIsRefused) {
  const std::string elsewhere = tmp_ / "elsewhere";
  ASSERT_FALSE(fsutil::MkdirAll(elsewhere));
  // Must equal the name Create derives from the id "id" and the fixed clock; otherwise Create
  // would make a fresh directory and the check would not be met.
  const std::string planted = tmp_ / "drovan_id_20250301_093000";
  ASSERT_EQ(::symlink(elsewhere.c_str(), planted.c_str()), 0);

  auto ws = Create("id", "", "", Env({{"TMPDIR", tmp_.path()}}));
  ASSERT_FALSE(ws.ok());
  EXPECT_THAT(ws.error().Text(), StartsWith("创建工作目录失败: 默认工作目录 " + planted + " 已存在且是符号链接"));
  // The link's target stays empty, so the refusal came before anything was written through it.
  EXPECT_EQ(Listing(elsewhere), "");

  // A link given with --dir is the user's choice.
  auto chosen = Create("id", "", planted, Env());
  ASSERT_TRUE(chosen.ok()) << chosen.error().Text();
  EXPECT_EQ(Listing(elsewhere), ".drovan.lock\n_drovan_state.json\netl\n");
}

TEST_F(WorkspaceTest, DefaultDirectoryOfAnotherUserIsRefused) {
  // Changing a file's owner takes root, so other users skip this test instead of failing it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory owned by someone else";
  const std::string planted = tmp_ / "drovan_id_20250301_093000";
  ASSERT_FALSE(fsutil::MkdirAll(planted));
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);

  auto ws = Create("id", "", "", Env({{"TMPDIR", tmp_.path()}}));
  ASSERT_FALSE(ws.ok());
  EXPECT_THAT(ws.error().Text(),
              StartsWith("创建工作目录失败: 默认工作目录 " + planted + " 已存在且属于其他用户 (uid 65534)"));
  EXPECT_EQ(Listing(planted), "");
}

TEST_F(WorkspaceTest, DefaultDirectoryOfOurOwnIsReused) {
  const std::string mine = tmp_ / "drovan_id_20250301_093000";
  ASSERT_FALSE(fsutil::MkdirAll(mine));
  // A file already present shows that reuse keeps the contents and adds the missing entries around
  // them.
  testutil::WriteAll(mine + "/_input.json", "{}");
  auto ws = Create("id", "", "", Env({{"TMPDIR", tmp_.path()}}));
  ASSERT_TRUE(ws.ok()) << ws.error().Text();
  EXPECT_EQ(Listing(mine), ".drovan.lock\n_drovan_state.json\n_input.json\netl\n");
}

TEST_F(WorkspaceTest, StateWithoutNameRoundTrips) {
  const std::string ws = tmp_.path();
  // The recorded workDir "/w" differs from the directory the file is in. Loading accepts that, and
  // saving writes "/w" back unchanged.
  testutil::WriteAll(ws + "/_drovan_state.json",
                     R"({"etlId":"e1","workDir":"/w","createdAt":"c","exported":true,"previewed":false})");
  auto st = LoadState(ws);
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_EQ(st->ETLName, "");
  ASSERT_FALSE(SaveState(ws, *st));
  EXPECT_EQ(ReadAll(ws + "/_drovan_state.json"),
            "{\n  \"etlId\": \"e1\",\n  \"workDir\": \"/w\",\n  \"createdAt\": \"c\",\n"
            "  \"exported\": true,\n  \"previewed\": false\n}");
}

TEST_F(WorkspaceTest, LoadFailures) {
  const std::string ws = tmp_.path();
  const std::string statePath = ws + "/_drovan_state.json";

  auto missing = LoadState(ws);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "读取工作区状态失败: open " + statePath + ": no such file or directory");
  // The system error number stays retrievable beneath the added prefix, so a caller can tell a
  // missing file from other failures without comparing texts.
  EXPECT_EQ(text::ErrnoOf(missing.error()), ENOENT);

  testutil::WriteAll(statePath, "[1]");
  auto list = LoadState(ws);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Text(),
            "解析工作区状态失败: json: cannot unmarshal array into Go value of type workspace.State");

  // A top-level null is no error: it loads as a default State, as Go's decoder leaves its target
  // untouched.
  testutil::WriteAll(statePath, "null");
  auto null = LoadState(ws);
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(*null, State{});

  // Both loaders of generic JSON go through the same four cases and differ only in file name and
  // message prefixes.
  struct ObjectFile {
    const char* file;
    std::string readFailed;
    std::string parseFailed;
    Result<json::Value> (*load)(std::string_view);
  };
  const ObjectFile files[] = {{"_exported.json", "读取导出 JSON 失败: ", "解析导出 JSON 失败: ", LoadExportedJSON},
                              {"_base_etl.json", "读取 base ETL 失败: ", "解析 base ETL 失败: ", LoadBaseETL}};
  for (const ObjectFile& f : files) {
    const std::string path = ws + "/" + f.file;
    auto absent = f.load(ws);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().Text(),
              f.readFailed + "open " + path + ": no such file or directory");

    // Valid JSON of the wrong type: the object inside the list must not be taken for the document.
    testutil::WriteAll(path, "[{\"a\":1}]");
    auto asList = f.load(ws);
    ASSERT_FALSE(asList.ok());
    EXPECT_EQ(asList.error().Text(), f.parseFailed +
                                         "json: cannot unmarshal array into Go value of type "
                                         "map[string]interface {}");

    testutil::WriteAll(path, "{\"a\": ");
    auto broken = f.load(ws);
    ASSERT_FALSE(broken.ok());
    // Only the prefix is compared; the rest of the message describes the syntax error.
    EXPECT_THAT(broken.error().Text(), StartsWith(f.parseFailed));

    testutil::WriteAll(path, " null ");
    auto null = f.load(ws);
    ASSERT_TRUE(null.ok()) << f.file;
    // Null becomes an empty object, so callers can look up members without checking for null
    // first.
    EXPECT_EQ(*null, json::Value::object());
  }
}

TEST_F(WorkspaceTest, GenericFilesHaveSortedKeysAndExactIntegers) {
  const std::string ws = tmp_.path();
  // 9007199254740993 is 2^53 + 1, which a double would round to ...992, and 18446744073709551615
  // is 2^64 - 1, beyond a signed 64-bit integer. Both must come back digit for digit. The keys are
  // out of order on purpose of the comparison below.
  auto doc = json::Parse(R"({"b":{"z":1,"a":"<&>"},"a":[{"y":9007199254740993,"x":-1.5}],"c":18446744073709551615})");
  ASSERT_TRUE(doc.ok());
  const std::string want =
      "{\n"
      "  \"a\": [\n"
      "    {\n"
      "      \"x\": -1.5,\n"
      "      \"y\": 9007199254740993\n"
      "    }\n"
      "  ],\n"
      "  \"b\": {\n"
      "    \"a\": \"\\u003c\\u0026\\u003e\",\n"
      "    \"z\": 1\n"
      "  },\n"
      "  \"c\": 18446744073709551615\n"
      "}";
  ASSERT_FALSE(SaveBaseETL(ws, *doc));
  EXPECT_EQ(ReadAll(ws + "/_base_etl.json"), want);
  ASSERT_FALSE(SaveExportedJSON(ws, *doc));
  EXPECT_EQ(ReadAll(ws + "/_exported.json"), want);
  EXPECT_EQ(ModeOf(ws + "/_exported.json"), 0644u);

  auto back = LoadBaseETL(ws);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *doc);
}

TEST_F(WorkspaceTest, ListFilesSkipsDirectoriesButNotLinksToThem) {
  const std::string ws = tmp_ / "ws";
  ASSERT_TRUE(Create("id", "", ws, Env()).ok());
  ASSERT_FALSE(SaveBaseETL(ws, json::Value::object()));
  ASSERT_FALSE(SaveExportedJSON(ws, json::Value::object()));
  testutil::WriteAll(ws + "/_input.json", "{}");
  // A relative target is resolved from the link's own directory, so this points at ws/etl. The
  // link is listed because the entry itself is no directory.
  ASSERT_EQ(::symlink("etl", (ws + "/etl_link").c_str()), 0);

  auto files = ListFiles(ws);
  ASSERT_TRUE(files.ok()) << files.error().Text();
  EXPECT_THAT(*files, ElementsAre("_base_etl.json", "_drovan_state.json", "_exported.json", "_input.json", "etl_link"));

  auto missing = ListFiles(tmp_ / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + (tmp_ / "none") + ": no such file or directory");
}

// Makes a file as a killed whole-file write leaves it, `ageSeconds` old.
void Leftover(const std::string& path, int ageSeconds) {
  testutil::WriteAll(path, "half");
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= ageSeconds;
  // utimensat takes the access time first and the modification time second; both get the same past
  // moment.
  times[1] = times[0];
  // A failed ASSERT in a helper returns from the helper only; the test is marked failed but goes
  // on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(WorkspaceTest, WritersRemoveOldLeftoversOfKilledWritesAndListingsHideThem) {
  const std::vector<std::pair<std::string, std::function<Error(const std::string&)>>> writers = {
      {"SaveState", [](const std::string& ws) { return SaveState(ws, State{"id", "", ws, "t", false, false, {}, {}, {}}); }},
      {"SaveExportedJSON", [](const std::string& ws) { return SaveExportedJSON(ws, json::Value::object()); }},
      {"SaveBaseETL", [](const std::string& ws) { return SaveBaseETL(ws, json::Value::object()); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    // A workspace for each writer, so that the cleaning done by one cannot hide that another does
    // none.
    const std::string ws = tmp_ / name;
    ASSERT_TRUE(Create("id", "", ws, Env()).ok());
    // Planted after Create, which writes the state file too and might clean up. The ages of 120
    // and 5 seconds lie on either side of the limit for removal.
    Leftover(ws + "/._drovan_state.json.0123456789ab.tmp", 120);
    Leftover(ws + "/etl/.etl.go.0123456789ab.tmp", 120);
    Leftover(ws + "/etl/.node_a.sql.aaaaaaaaaaaa.tmp", 5);  // may be a write going on now
    testutil::WriteAll(ws + "/etl/etl.go", "package main\n");

    // Checked before the writer runs: the listing hides temporary files whatever their age, the
    // fresh one included.
    auto shown = ListFiles(ws + "/etl");
    ASSERT_TRUE(shown.ok());
    EXPECT_THAT(*shown, ElementsAre("etl.go"));

    ASSERT_FALSE(write(ws));
    EXPECT_FALSE(std::filesystem::exists(ws + "/._drovan_state.json.0123456789ab.tmp"));
    // Listing shows dot files, unlike ListFiles, so the fresh temporary file is seen to survive.
    EXPECT_EQ(Listing(ws + "/etl"), ".node_a.sql.aaaaaaaaaaaa.tmp\netl.go\n");
  }
}

// One writer at a time: a lock this process holds is shared by its
// writers; one another process holds stops them, naming that process; the
// lock file is never listed.
TEST_F(WorkspaceTest, WritersTakeTheWorkspaceLock) {
  const std::string ws = tmp_ / "ws";
  ASSERT_TRUE(Create("id", "", ws, Env()).ok());
  {
    auto held = LockWorkspace(ws);
    ASSERT_TRUE(held.ok()) << held.error().Text();
    EXPECT_EQ(held->size(), 2u);
    // Locking the file afresh through a second descriptor would conflict even within this process,
    // so success shows that the writers join the lock already held.
    EXPECT_FALSE(SaveState(ws, State{"id", "", ws, "t", false, false, {}, {}, {}}));
    EXPECT_FALSE(SaveBaseETL(ws, json::Value::object()));
    const std::string holder = testutil::ReadAll(ws + "/.drovan.lock");
    EXPECT_EQ(holder.rfind("pid " + std::to_string(::getpid()) + ": ", 0), 0u) << holder;
  }
  auto listed = ListFiles(ws);
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(*listed, ElementsAre("_base_etl.json", "_drovan_state.json"));

  // An flock belongs to the open file, not to the process. This separate open can therefore play
  // another process, and closing it releases the lock.
  int fd = ::open((ws + "/.drovan.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // Clears the previous holder's line, of which a longer text would otherwise leave its tail
  // behind the new one.
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::write(fd, "pid 7: drovan export\n", 21), 21);
  const std::string before = testutil::ReadAll(ws + "/_drovan_state.json");
  // The id and the exported flag differ from the file on disk, so a write that slipped past the
  // lock would show in the comparison.
  Error e = SaveState(ws, State{"other", "", ws, "t", true, false, {}, {}, {}});
  ::close(fd);
  ASSERT_TRUE(e);
  // The holder's line is quoted without its final newline.
  EXPECT_EQ(e.Text(), "目录 " + ws + " 正由另一个 drovan 命令写入（pid 7: drovan export），本命令未改动任何文件；请等它结束后重试");
  EXPECT_EQ(testutil::ReadAll(ws + "/_drovan_state.json"), before);
}

TEST_F(WorkspaceTest, ExportedFileAndPaths) {
  const std::string ws = tmp_ / "ws";
  ASSERT_TRUE(Create("id", "", ws, Env()).ok());
  EXPECT_FALSE(HasExportedJSON(ws));
  ASSERT_FALSE(SaveExportedJSON(ws, json::Value::object()));
  EXPECT_TRUE(HasExportedJSON(ws));
  EXPECT_TRUE(HasExportedJSON(ws + "/"));

  EXPECT_EQ(EtlDir("ws/"), "ws/etl");
  // An empty workspace gives a relative path and not "/etl", which would be at the root of the
  // file system.
  EXPECT_EQ(EtlDir(""), "etl");
  EXPECT_EQ(ExportedFilePath("./a/../ws"), "ws/_exported.json");
}

TEST_F(WorkspaceTest, FailedWritesLeaveThePreviousStateFile) {
  const std::string ws = tmp_ / "ws";
  ASSERT_TRUE(Create("id", "name", ws, Env()).ok());
  const std::string statePath = ws + "/_drovan_state.json";
  const std::string before = ReadAll(statePath);
  // Differs from the state on disk in createdAt and the exported flag, so old and new contents
  // cannot be confused.
  const State exported{"id", "name", ws, "later", true, false, {}, {}, {}};

  // A process killed between writing the new state and renaming it.
  int rc = testutil::RunInChild([&] {
    // The child's status tells the cases apart: 42 when the temporary file held the complete new
    // state, 3 when it did not, 4 when the hook never ran. _exit skips destructors, so no cleanup
    // code can remove the file, just as after a kill.
    fsutil::testing::SetBeforeRenameHook([&](const std::string& temp) -> Error {
      ::_exit(ReadAll(temp) == MarshalState(exported) ? 42 : 3);
    });
    SaveState(ws, exported);
    return 4;
  });
  EXPECT_EQ(rc, 42);
  EXPECT_EQ(ReadAll(statePath), before);
  auto st = LoadState(ws);
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_FALSE(st->Exported);
  // The dead process's temporary file is all that is left over.
  std::vector<std::string> leftovers;
  for (const auto& e : std::filesystem::directory_iterator(ws)) {
    std::string name = e.path().filename().string();
    if (name.rfind("._drovan_state.json.", 0) == 0) leftovers.push_back(e.path().string());
  }
  ASSERT_EQ(leftovers.size(), 1u);
  // Removed by hand so that the exact listing at the end covers only what the later failures
  // leave.
  std::filesystem::remove(leftovers[0]);

  // A disk that fills up while writing.
  rc = testutil::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Writes beyond 16 bytes now fail. With SIGXFSZ ignored the write returns an error instead of
    // killing the process. This runs in a child because an ordinary user cannot raise a lowered
    // hard limit again.
    struct rlimit lim = {16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    Error err = SaveState(ws, exported);
    // The message names the state file the user knows, not the temporary file that was being
    // written.
    return err && err.Text() == "write " + statePath + ": file too large" ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadAll(statePath), before);

  // A failed rename.
  fsutil::testing::SetBeforeRenameHook([](const std::string&) { return Error::New("input/output error"); });
  Error err = SaveState(ws, exported);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "rename " + statePath + ": input/output error");
  EXPECT_EQ(ReadAll(statePath), before);
  fsutil::testing::SetBeforeRenameHook(nullptr);
  // Failures that return normally clean up after themselves: no temporary file remains beside the
  // entries Create made.
  EXPECT_EQ(Listing(ws), ".drovan.lock\n_drovan_state.json\netl\n");
}

}  // namespace
}  // namespace drovan::workspace
