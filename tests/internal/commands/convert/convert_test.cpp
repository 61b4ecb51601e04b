// The hidden conversion commands through the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built program through a shell and judges it by its exit status, its captured streams
// and the files it leaves. The fixture gives each test a fresh directory, in which Script places a
// Go script and Drovan runs the program with relative paths, so that error messages can be
// compared word for word. The streams are captured in files in that same directory, and the next
// run overwrites them, which is why Ran holds copies of their text. The go2json tests deal with
// where and how the document is written; the json2go tests deal with replacing an existing output
// directory, cleaning up and locking.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The result of one run; status stays -1 when the shell did not end by a normal exit.
struct Ran {
  int status = -1;
  std::string out, err;
};

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drovan_convert_test_XXXXXX";
    // mkdtemp writes the chosen name into tmpl itself, so this must be a writable array, and dir_
    // can be set only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // An empty configuration directory, to which KESTRUM_CONFIG_DIR points in each run, keeps the
    // user's own settings out of the tests.
    fs::create_directory(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with no companion reachable (empty PATH, no KESTRUM_PATH),
  // after the shell commands `setUp` (limits, say).
  Ran Drovan(const std::string& args, const std::string& setUp = "") {
    // setUp is pasted in front of env, so a non-empty one must end with a semicolon. It runs in
    // the same shell as the program, which is how limits and ignored signals carry over. env -i
    // then drops the inherited environment. args is not quoted, so the shell splits it into words;
    // paths with spaces would need quotes of their own.
    std::string cmd = "cd '" + dir_.string() + "' && " + setUp + " env -i PATH=/nonexistent KESTRUM_CONFIG_DIR='" +
                      (dir_ / "config").string() + "' KESTRUM_USAGE_STATS=0 '" + DROVAN_BINARY + "' " + args +
                      " >.stdout 2>.stderr";
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status and not the exit code; on Linux an exit code of 1 arrives
    // as 256, hence the decoding.
    return Ran{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir_ / ".stdout"), ReadFile(dir_ / ".stderr")};
  }

  // Writes the text as etl.go in the subdirectory `sub`, the name to pass as --script-dir. An
  // existing script is overwritten, but other files in the directory stay.
  void Script(const std::string& sub, const std::string& text) {
    fs::create_directories(dir_ / sub);
    std::ofstream(dir_ / sub / "etl.go") << text;
  }

  fs::path dir_;
};

// A small valid flow with one input dataset and one field. The tests look for its dataset ID,
// ds_orders, in the document and in the notice.
const char kScript[] =
    "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n"
    "\tin := BasicInputDataset(\"id_in1\", \"订单\", \"ds_orders\", []Field{{Name: \"amount\", Type: FieldTypeLONG}}, "
    "Position{X: 0, Y: 0})\n\treturn []Node{in}\n}\n";

TEST_F(Convert, Go2JSONPrintsTheDocumentWithoutACompanion) {
  Script("etl", kScript);
  Ran r = Drovan("go2json --script-dir etl");
  ASSERT_EQ(r.status, 0) << r.err;
  // front() and back() are undefined on an empty string, so the test has to stop here when nothing
  // was printed.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.back(), '}');  // no line break added
  EXPECT_NE(r.out.find("\"inputDsId\": \"ds_orders\""), std::string::npos);
  EXPECT_NE(r.err.find("ds_orders"), std::string::npos);  // the meta.json notice goes to stderr

  Ran toFile = Drovan("go2json --script-dir etl --output doc.json");
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  // With --output the file holds the same bytes that standard output got before, again without a
  // line break at the end.
  EXPECT_EQ(ReadFile(dir_ / "doc.json"), r.out);
}

// lstat describes a link itself rather than its target, which the tests need to notice a link that
// was replaced by a file. Any failure of lstat is reported as "absent".
std::string KindOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "chardev";
  return "other";
}

// The document from standard output is the reference for each kind of target. After a run the
// target must hold it, where it can hold anything, and must still be of the same kind: renaming a
// finished temporary file over a link, a device or a FIFO would turn it into a plain file.
TEST_F(Convert, Go2JSONOutputWritesThroughWhatIsThere) {
  Script("etl", kScript);
  const std::string doc = Drovan("go2json --script-dir etl").out;
  ASSERT_FALSE(doc.empty());

  // "-" is standard output.
  Ran dash = Drovan("go2json --script-dir etl --output -");
  ASSERT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.out, doc);
  EXPECT_EQ(KindOf(dir_ / "-"), "absent");

  // A link to a file: the file gets the document, the link stays.
  std::ofstream(dir_ / "target.json") << "old";
  // The target is relative and is therefore resolved from the directory of the link.
  fs::create_symlink("target.json", dir_ / "link.json");
  Ran link = Drovan("go2json --script-dir etl --output link.json");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(KindOf(dir_ / "link.json"), "link");
  EXPECT_EQ(ReadFile(dir_ / "target.json"), doc);

  // A link to /dev/null: nothing replaced, neither the link nor the device.
  fs::create_symlink("/dev/null", dir_ / "null.json");
  Ran null = Drovan("go2json --script-dir etl --output null.json");
  ASSERT_EQ(null.status, 0) << null.err;
  EXPECT_EQ(KindOf(dir_ / "null.json"), "link");
  EXPECT_EQ(KindOf("/dev/null"), "chardev");

  // A FIFO read by another thread gets the document and stays a FIFO. The
  // reader does not block on opening, so a FIFO that is replaced instead of
  // written fails the test rather than hanging it.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // The read end is open before the program starts. Opening a FIFO for writing blocks until there
  // is a reader, so the program would otherwise wait.
  const int fd = ::open((dir_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  std::string got;
  // The reader runs beside the program, so a document larger than the pipe's buffer does not block
  // the writer. A read returns 0 also before the program has opened the FIFO, so 0 alone does not
  // mean the end; with a writer connected but no data yet, read fails and the loop sleeps for 2
  // ms.
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else if (n == 0 && done) {
        return;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  Ran fifo = Drovan("go2json --script-dir etl --output pipe");
  done = true;
  // The thread uses got and fd, so it is joined before either is compared or closed. It also has
  // to happen before the next ASSERT, which may leave the function: destroying a thread that is
  // still joinable ends the whole test process.
  reader.join();
  ::close(fd);
  ASSERT_EQ(fifo.status, 0) << fifo.err;
  EXPECT_EQ(got, doc);
  EXPECT_EQ(KindOf(dir_ / "pipe"), "fifo");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();  // no temporary left
}

// The function body is never closed, so the script does not parse. Just the start of the message
// is compared, since the rest describes the syntax error. The output file must not be created, not
// even empty.
TEST_F(Convert, Go2JSONScriptErrorWritesNothing) {
  Script("bad", "package main\n\nfunc DefineETL() []Node {\n");
  Ran r = Drovan("go2json --script-dir bad --output doc.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: 脚本执行失败: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "doc.json"));
}

}  // namespace

namespace {

// Hook is a node type defined by the script itself. Its ToMap returns a function value, which Go's
// encoding/json cannot encode, so the script loads and runs and the failure comes while the JSON
// is built. Standard error is compared as a whole, which also shows that no notice was printed
// before the error.
TEST_F(Convert, Go2JSONRecordWithoutJSONFormFailsWhereTheDocumentIsBuilt) {
  Script("hook",
         "package main\n\nimport . \"drovan/internal/framework\"\n\ntype Hook struct{}\n\n"
         "func (h *Hook) ID() string      { return \"id_hook\" }\n"
         "func (h *Hook) Name() string    { return \"Hook\" }\n"
         "func (h *Hook) Sources() []Node { return nil }\n"
         "func (h *Hook) Type() string    { return \"CUSTOM\" }\n"
         "func (h *Hook) ToMap() map[string]interface{} {\n"
         "\treturn map[string]interface{}{\"id\": \"id_hook\", \"onSave\": func() {}}\n}\n\n"
         "func DefineETL() []Node {\n\treturn []Node{&Hook{}}\n}\n");
  Ran r = Drovan("go2json --script-dir hook --output doc.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: 脚本执行失败: 构建最终 JSON 时出错: json: unsupported type: func()\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "doc.json"));
}

// A script whose document is several times the writer's buffer, so that a
// file gets it in several writes; with `hook` the run fails only after the
// document is written, on a record that has no JSON form.
std::string LargeScript(bool hook) {
  // The name grows by one x per field and starts again every 50 fields, so lengths run from 7
  // ("amountx") to 56. With 3000 fields that makes about 94,500 bytes of names alone, from a
  // script that stays short.
  std::string s =
      "package main\n\nimport . \"drovan/internal/framework\"\n\n"
      "func DefineETL() []Node {\n\tfields := []Field{}\n\tname := \"\"\n"
      "\tfor i := 0; i < 3000; i++ {\n\t\tif i%50 == 0 {\n\t\t\tname = \"amount\"\n\t\t}\n\t\tname += \"x\"\n"
      "\t\tfields = append(fields, Field{Name: name, Type: FieldTypeLONG})\n\t}\n"
      "\tin := BasicInputDataset(\"id_in1\", \"订单\", \"ds_orders\", fields, Position{X: 0, Y: 0})\n";
  // The prefix leaves DefineETL open, so both variants have to close it. The Hook type may follow
  // its use, because Go does not care about the order of top-level declarations.
  if (!hook) return s + "\treturn []Node{in}\n}\n";
  return s +
         "\treturn []Node{in, &Hook{}}\n}\n\ntype Hook struct{}\n\n"
         "func (h *Hook) ID() string      { return \"id_hook\" }\n"
         "func (h *Hook) Name() string    { return \"Hook\" }\n"
         "func (h *Hook) Sources() []Node { return nil }\n"
         "func (h *Hook) Type() string    { return \"CUSTOM\" }\n"
         "func (h *Hook) ToMap() map[string]interface{} {\n"
         "\treturn map[string]interface{}{\"id\": \"id_hook\", \"onSave\": func() {}}\n}\n";
}

// The process's own streams named as the output are written through, also
// when they are pipes (whose /proc links lead to no path).
TEST_F(Convert, Go2JSONOutputToAStreamThatIsAPipe) {
  Script("etl", kScript);
  const std::string doc = Drovan("go2json --script-dir etl").out;
  ASSERT_FALSE(doc.empty());
  struct Case {
    const char* output;
    // Redirections take effect from left to right. In "2>&1 >.stdout" standard error is first
    // pointed at the pipe and standard output is moved to the file afterwards; the other way round
    // both would end in the file. "3>&1" likewise saves the pipe as descriptor 3 before standard
    // output leaves it.
    const char* redirect;  // of the program, inside the pipeline to cat
  } cases[] = {
      {"/dev/stdout", "2>.stderr"},
      {"/dev/stderr", "2>&1 >.stdout"},
      {"/dev/fd/3", "3>&1 >.stdout 2>.stderr"},
      {"/proc/self/fd/1", "2>.stderr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The status of a pipeline is that of its last command, cat, so the program's own status is
    // written to .status inside the braces. The pipe binds tighter than &&, so cd applies to both
    // sides and all the files land in the test directory.
    const std::string cmd = "cd '" + dir_.string() + "' && { env -i PATH=/nonexistent KESTRUM_CONFIG_DIR='" +
                            (dir_ / "config").string() + "' KESTRUM_USAGE_STATS=0 '" + DROVAN_BINARY +
                            "' go2json --script-dir etl --output " + c.output + " " + c.redirect +
                            "; echo $? >.status; } | cat >.piped";
    // This covers cd and cat; how the program ended is checked on the next line.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / ".status"), "0\n") << ReadFile(dir_ / ".stderr");
    const std::string piped = ReadFile(dir_ / ".piped");
    EXPECT_TRUE(piped.ends_with(doc)) << piped.substr(0, 300);  // after the notices when it is standard error
  }
}

// A document written over an existing file keeps that file's permissions.
TEST_F(Convert, Go2JSONOutputKeepsTheModeOfTheFileItReplaces) {
  Script("etl", kScript);
  // The link is created in the second round alone, while the file is reset to "old" and mode 0600
  // in both. In that round the mode of the target is checked, not that of the link.
  for (bool viaLink : {false, true}) {
    SCOPED_TRACE(viaLink ? "through a link" : "the file itself");
    std::ofstream(dir_ / "doc.json") << "old";
    ASSERT_EQ(::chmod((dir_ / "doc.json").c_str(), 0600), 0);
    if (viaLink) fs::create_symlink("doc.json", dir_ / "link.json");
    Ran r = Drovan(std::string("go2json --script-dir etl --output ") + (viaLink ? "link.json" : "doc.json"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "doc.json").front(), '{');
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "doc.json").c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions along with the set-ID and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(Convert, Go2JSONLargeDocumentInAFileIsTheStandardOutput) {
  Script("etl", LargeScript(false));
  Ran out = Drovan("go2json --script-dir etl");
  ASSERT_EQ(out.status, 0) << out.err;
  // 2 << 18 is 524,288 bytes. The bound makes sure that the document really is large; if the
  // script shrank, the comparison below would no longer cover a file written in several pieces.
  EXPECT_GT(out.out.size(), size_t{2} << 18);
  std::ofstream(dir_ / "doc.json") << "old";
  Ran file = Drovan("go2json --script-dir etl --output doc.json");
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, "");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of more than half a
  // megabyte each.
  EXPECT_TRUE(ReadFile(dir_ / "doc.json") == out.out);
}

// The file doc.json must still read "old" after every case, whether it was the output or stood
// beside another one. The large script matters for the first two: part of the document may already
// have been written when the failure comes, so a program writing straight into doc.json would have
// destroyed it.
TEST_F(Convert, Go2JSONFailureLeavesTheOutputFileAsItWas) {
  struct Case {
    const char* what;
    bool hook;
    // For the failing write, ignoring SIGXFSZ turns the limit into an error from write instead of
    // a signal that kills the program, and an ignored signal stays ignored across exec. The limit
    // of 64 blocks is at most 64 KiB, far below the size of the document.
    std::string setUp, output, error;
  } cases[] = {
      {"the run fails after the document is written", true, "", "doc.json",
       "Error: 脚本执行失败: 构建最终 JSON 时出错: json: unsupported type: func()\n"},
      // A file-size limit makes write(2) fail as a full disk does.
      {"a write fails", false, "trap '' XFSZ; ulimit -f 64;", "doc.json",
       "Error: 写出结果文件失败: write doc.json: file too large\n"},
      {"the directory is missing", false, "", "missing/doc.json",
       "Error: 写出结果文件失败: open missing/doc.json: no such file or directory\n"},
      {"a device is full", false, "", "/dev/full",
       "Error: 写出结果文件失败: write /dev/full: no space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script directory is made anew, so nothing that an earlier case left in it reaches this
    // one.
    fs::remove_all(dir_ / "etl");
    Script("etl", LargeScript(c.hook));
    std::ofstream(dir_ / "doc.json") << "old";
    Ran r = Drovan("go2json --script-dir etl --output " + c.output, c.setUp);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;  // after the meta.json notice
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir_ / "doc.json"), "old");
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();  // no temporary left
  }
}

// Imports the example flow into a directory that already has files, then compiles the generated
// script back to JSON. That the second step succeeds and still has the join node shows that the
// generated files fit together.
TEST_F(Convert, Json2GoThenGo2JsonRoundTrip) {
  fs::copy_file(fs::path(DROVAN_SOURCE_DIR) / "examples/flow.json", dir_ / "flow.json");
  // Leftovers of an earlier import: generated kinds go, other files stay.
  fs::create_directories(dir_ / "out");
  // Each file starts with the text "old", so a file that was kept can be told from one that was
  // written anew. The SQL file is removed although this import writes nothing under its name.
  for (const char* f : {"etl.go", "meta.json", "node_old.sql", "node_keep.json", "notes.txt"})
    std::ofstream(dir_ / "out" / f) << "old";
  Ran imported = Drovan("json2go --input flow.json --output-dir out");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("导入成功: out/etl.go\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "out/node_old.sql"));
  EXPECT_EQ(ReadFile(dir_ / "out/node_keep.json"), "old");
  EXPECT_EQ(ReadFile(dir_ / "out/notes.txt"), "old");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().rfind(".import-tmp-", 0), std::string::npos);  // temp dir removed

  // The runner refuses a node file that the script does not read.
  fs::remove(dir_ / "out/node_keep.json");
  Ran exported = Drovan("go2json --script-dir out");
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.out.find("\"type\": \"JOIN_DATA\""), std::string::npos);
}

// An import either replaces the generated files or changes nothing. Directories standing where
// files are expected force both outcomes: empty ones are cleared away, while one with content ends
// the import with an error.
TEST_F(Convert, Json2GoLeavesTheOldFilesOrTheNew) {
  fs::copy_file(fs::path(DROVAN_SOURCE_DIR) / "examples/flow.json", dir_ / "flow.json");
  struct Case {
    const char* what;
    // A parent is listed before its child, and each entry is first removed and then created.
    std::vector<std::string> dirs;  // directories made in the output directory
    std::string error;              // standard error; empty when the import succeeds
  } cases[] = {
      {"an empty directory named like a node SQL file goes as a file would", {"node_dir.sql"}, ""},
      {"an empty directory where the new script goes is replaced", {"etl.go"}, ""},
      {"a node SQL directory with content stops the import before anything changes",
       {"node_full.sql", "node_full.sql/keep"},
       "Error: 清理输出目录残留文件失败: 无法删除 out/node_full.sql: remove out/node_full.sql: directory not empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    for (const char* f : {"etl.go", "meta.json", "node_old.sql"}) std::ofstream(dir_ / "out" / f) << "old";
    for (const std::string& d : c.dirs) {
      // Removes the "old" file of the same name, so that etl.go can become a directory; for names
      // that do not exist yet this does nothing.
      fs::remove(dir_ / "out" / d);
      fs::create_directories(dir_ / "out" / d);
    }
    Ran r = Drovan("json2go --input flow.json --output-dir out");
    if (c.error.empty()) {
      ASSERT_EQ(r.status, 0) << r.err;
      for (const char* f : {"etl.go", "meta.json"}) {
        EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / f)) << f;
        EXPECT_NE(ReadFile(dir_ / "out" / f), "old") << f;
      }
      EXPECT_FALSE(fs::exists(dir_ / "out/node_old.sql"));
      EXPECT_FALSE(fs::exists(dir_ / "out/node_dir.sql"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error);
      // The files that could have been replaced without trouble must be untouched too, including
      // node_old.sql, which a successful import deletes.
      for (const char* f : {"etl.go", "meta.json", "node_old.sql"}) EXPECT_EQ(ReadFile(dir_ / "out" / f), "old") << f;
      for (const std::string& d : c.dirs) EXPECT_TRUE(fs::is_directory(dir_ / "out" / d)) << d;
    }
    // Neither the temporary directory nor the staging one stays behind.
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().rfind(".import-tmp-", 0), std::string::npos);
    // The prefix .import- also matches .import-stage- names. The lock file .drovan.lock stays in
    // the directory and does not match.
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
      EXPECT_EQ(e.path().filename().string().rfind(".import-", 0), std::string::npos) << e.path();
  }
}

// Neither failure may touch the output. With a missing input the directory is not even created;
// with an input that is valid JSON but is refused by the import, the existing script keeps its
// content.
TEST_F(Convert, Json2GoFailuresKeepTheOutputDirectory) {
  Ran missing = Drovan("json2go --input nope.json --output-dir out");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: 输入文件不存在: nope.json\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  std::ofstream(dir_ / "bad.json") << R"({"platform":"BI","meta":[]})";
  fs::create_directories(dir_ / "out");
  std::ofstream(dir_ / "out/etl.go") << "keep";
  Ran bad = Drovan("json2go --input bad.json --output-dir out");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Error: 导入失败: ", 0), 0u) << bad.err;
  EXPECT_EQ(ReadFile(dir_ / "out/etl.go"), "keep");
}

// Makes `path` look `ageSeconds` old.
void Age(const fs::path& path, int ageSeconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  // The time is moved back before it is copied, so access and modification time both end up
  // ageSeconds in the past.
  times[0].tv_sec -= ageSeconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Leftovers are treated by place and age: beside the output directory an old temporary directory
// goes and a fresh one stays, while a staging directory inside the output directory goes without
// having been aged.
TEST_F(Convert, Json2GoRemovesWhatKilledRunsLeftBehind) {
  fs::copy_file(fs::path(DROVAN_SOURCE_DIR) / "examples/flow.json", dir_ / "flow.json");
  // The first import creates the output directory, so that the run checked below meets an existing
  // one.
  ASSERT_EQ(Drovan("json2go --input flow.json --output-dir out").status, 0);
  // A temporary directory of a run killed long ago, one that may belong to
  // a run going on now, and a staging directory inside the output directory.
  fs::create_directories(dir_ / ".import-tmp-a1b2c3");
  std::ofstream(dir_ / ".import-tmp-a1b2c3/node_1.sql") << "SELECT 1";
  // This has to come after the file is written, because creating an entry sets the directory's
  // modification time to now and would make it look fresh again.
  Age(dir_ / ".import-tmp-a1b2c3", 3600);
  fs::create_directories(dir_ / ".import-tmp-d4e5f6");
  fs::create_directories(dir_ / "out/.import-stage-g7h8i9");
  std::ofstream(dir_ / "out/.import-stage-g7h8i9/node_old.sql") << "SELECT 0";

  Ran r = Drovan("json2go --input flow.json --output-dir out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / ".import-tmp-a1b2c3"));
  EXPECT_TRUE(fs::exists(dir_ / ".import-tmp-d4e5f6"));
  EXPECT_FALSE(fs::exists(dir_ / "out/.import-stage-g7h8i9"));
  // The lock file names the last writer and is no script file.
  const std::string lock = ReadFile(dir_ / "out/.drovan.lock");
  // The process ID differs from run to run, so the start of the line and the command after it are
  // checked separately.
  EXPECT_EQ(lock.rfind("pid ", 0), 0u) << lock;
  EXPECT_NE(lock.find(" json2go --input flow.json --output-dir out\n"), std::string::npos) << lock;
  Ran exported = Drovan("go2json --script-dir out");
  EXPECT_EQ(exported.status, 0) << exported.err;
}

// The test plays the other command: it holds the lock and writes the line that names the holder.
// The import must give up at once, quote that line and leave the directory alone.
TEST_F(Convert, Json2GoIntoADirectoryAnotherCommandWritesStops) {
  fs::copy_file(fs::path(DROVAN_SOURCE_DIR) / "examples/flow.json", dir_ / "flow.json");
  fs::create_directories(dir_ / "out");
  std::ofstream(dir_ / "out/etl.go") << "theirs";
  int fd = ::open((dir_ / "out/.drovan.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description. The program opens the file itself and so
  // conflicts with this lock, even though it was started by the process that holds it. LOCK_NB
  // makes the test fail rather than hang if the lock cannot be had.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string holder = "pid 4242: drovan edit f1 --dir ws\n";
  // The whole line must be in the file before the program starts, since it is repeated in the
  // error message, without its line break.
  ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
  // The descriptor is closed after this run and not before, because closing it releases the lock
  // and the import would then go through.
  Ran r = Drovan("json2go --input flow.json --output-dir out");
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: 目录 out 正由另一个 drovan 命令写入（pid 4242: drovan edit f1 --dir ws），本命令未改动任何文件；请等它结束后重试\n");
  EXPECT_EQ(ReadFile(dir_ / "out/etl.go"), "theirs");
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().rfind(".import-tmp-", 0), std::string::npos);
}

}  // namespace
