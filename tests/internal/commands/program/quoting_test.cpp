// Commands that the program prints for the next step run as shown when
// pasted into a shell, whatever the directory or id they carry; ids that
// the platform hands back for paths and printed commands are plain ids.
#include <dirent.h>
#include <stdio.h>

#include <functional>
#include <set>

#include "internal/commands/program/program.h"
#include "testutil/tempdir.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// What a POSIX shell makes of `words` as the arguments of printf, one per line.
std::string ShellSays(const std::string& words) {
  // printf repeats its format for each argument, so a word that the shell splits shows up as extra
  // lines: an unquoted my ws would give "my" and "ws" on two lines. The words go in unquoted
  // because the shell's own parsing is what is under test.
  return testutil::ShellOutput("printf '%s\\n' " + words);
}

// The directory name of these cases: a blank, a quote and a command
// substitution, each harmless once quoted.
const std::string kOddName = "my ws's $(touch pwned)";
// kOddName as it looks inside single quotes. A single quote cannot be escaped there, so '\''
// closes the quoting, adds a literal quote and opens it again: ws's becomes ws'\''s. The outer
// quotes are added where the whole path is known.
const std::string kOddWord = "my ws'\\''s $(touch pwned)";

// Each case queues its answers, prepares the directory if it needs one and returns the arguments.
// The exit status is not compared, since some of these commands are printed on success and others
// as part of an error.
TEST(PrintedCommands, QuoteEveryValueThatIsNoPlainWord) {
  struct Case {
    std::string name;
    // Answers and arguments for a workspace directory `dir`.
    std::function<std::vector<std::string>(FakeKestrum&, const std::string& dir)> setUp;
    std::string command;  // the printed command, with {DIR} for the quoted directory
  };
  const std::vector<Case> cases = {
      {"create's next steps",
       [](FakeKestrum& f, const std::string& dir) {
         f.On("POST", "/api/etl/create", Answer::Ok(R"({"dataFlowId":"f2"})"));
         return std::vector<std::string>{"create", "--name", "n", "--parent-dir", "e1", "--skip-dir-check", "--dir", dir};
       },
       "  5. 执行 drovan save --dir {DIR} 保存到 BI\n"},
      {"edit's next step",
       [](FakeKestrum& f, const std::string& dir) {
         f.On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1","name":"流","actions":[]})"));
         return std::vector<std::string>{"edit", "f1", "--dir", dir};
       },
       "下一步: 修改 etl/ 下的 etl.go，然后执行 drovan export --dir {DIR} 验证\n"},
      {"a directory that is no workspace",
       [](FakeKestrum&, const std::string& dir) {
         // Nothing creates the directory here, so status finds no workspace and suggests the
         // commands that make one.
         return std::vector<std::string>{"status", "--dir", dir};
       },
       "drovan create 或 drovan edit <etl_id> --dir {DIR} 会创建工作目录\n"},
      {"preview before an export",
       [](FakeKestrum& f, const std::string& dir) {
         // ExportedWorkspace takes a name below the fake's directory, so that directory and the
         // slash are cut off: with /tmp/x (6 characters) the name starts at offset 7. The export
         // file is then removed while the saved state still says exported, which leaves the file's
         // absence as the reason for the refusal.
         ExportedWorkspace(f, false, dir.substr(f.Dir().size() + 1));
         ::unlink((dir + "/_exported.json").c_str());
         return std::vector<std::string>{"preview", "a", "--dir", dir};
       },
       "Error: 尚未导出，请先执行 drovan export --dir {DIR}\n"},
      {"save before an export",
       [](FakeKestrum& f, const std::string& dir) {
         ExportedWorkspace(f, false, dir.substr(f.Dir().size() + 1));
         ::unlink((dir + "/_exported.json").c_str());
         return std::vector<std::string>{"save", "--dir", dir};
       },
       "Error: 尚未导出，请先执行 drovan export --dir {DIR}\n"},
      {"lint before an export",
       [](FakeKestrum& f, const std::string& dir) {
         // lint words its refusal differently from preview and save, but the suggested command is
         // the same.
         ExportedWorkspace(f, false, dir.substr(f.Dir().size() + 1));
         ::unlink((dir + "/_exported.json").c_str());
         return std::vector<std::string>{"lint", "--dir", dir};
       },
       "Error: 未找到 _exported.json，请先执行 drovan export --dir {DIR}\n"},
      {"preview that passed",
       [](FakeKestrum& f, const std::string& dir) {
         // Here the export stays in place. The preview starts task t1, reads it once as finished,
         // and only then suggests save.
         ExportedWorkspace(f, false, dir.substr(f.Dir().size() + 1));
         f.On("POST", "/api/etl/preview-async", Answer::Ok(R"({"taskId":"t1"})"))
             .On("GET", "/api/task/t1",
                 Answer::Ok(R"({"status":"FINISHED","result":{"columns":[{"name":"x"}],"data":[[1]]}})"));
         return std::vector<std::string>{"preview", "a", "--dir", dir};
       },
       "预览验证通过，可执行 drovan save --dir {DIR} 保存到 BI 服务器\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    const std::string dir = fake.Dir() + "/" + kOddName;
    // setUp runs while the arguments are evaluated, so the answers are queued before RunDrovan
    // starts the program.
    Ran r = RunDrovan(fake, c.setUp(fake, dir));
    const std::string word = "'" + fake.Dir() + "/" + kOddWord + "'";
    std::string command = c.command;
    // Each command must contain {DIR}: without it find returns npos and replace throws
    // std::out_of_range. The 5 is the length of the placeholder.
    command.replace(command.find("{DIR}"), 5, word);
    // Both streams are joined because the commands are not all printed on the same one.
    EXPECT_NE((r.out + r.err).find(command), std::string::npos) << r.out << r.err;
    // Checks the expected word itself: a real shell has to turn it back into exactly the
    // directory, as a single argument.
    EXPECT_EQ(ShellSays(word), dir + "\n");
  }
}

TEST(PrintedCommands, QuoteIdsGivenOnTheCommandLine) {
  // A run without --wait names the flow twice in its hints.
  FakeKestrum run;
  run.On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":"t1","status":"QUEUED"})"));
  // Unquoted, f 1;x would be split at the blank and ended at the semicolon, with x run as a second
  // command.
  Ran ran = RunDrovan(run, {"run", "f 1;x", "--skip-upstream-check", "--skip-join-type-check"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("查看: kestrum etl get 'f 1;x'（"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("run 'f 1;x' --wait 才会"), std::string::npos) << ran.err;
  EXPECT_EQ(ShellSays("'f 1;x'"), "f 1;x\n");

  // rmdir of a DATA_SET directory names the tool that deletes it.
  FakeKestrum rmdir;
  // The id d 1 is absent from the ETL tree and present in the DATA_SET tree, which is what leads
  // rmdir to refuse and name the other tool.
  rmdir.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(R"({"id":"root","name":"根"})"))
      .On("GET", "/api/directory/DATA_SET/authorized-tree",
          Answer::Ok(R"({"id":"dsroot","name":"数据","contents":[{"id":"d 1","name":"报表"}]})"));
  Ran removed = RunDrovan(rmdir, {"rmdir", "d 1"});
  EXPECT_EQ(removed.status, 1);
  EXPECT_NE(removed.err.find("数据集目录请用: tamsel dir delete 'd 1' --yes\n"), std::string::npos) << removed.err;
}

// The default workspaces ("drovan_<id>_<time>") in a directory.
std::set<std::string> DefaultWorkspaces(const std::string& dir) {
  // A directory that cannot be opened gives an empty set, the same as one without workspaces.
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind("drovan_", 0) == 0) out.insert(e->d_name);
    ::closedir(d);
  }
  return out;
}

TEST(PlatformIDs, ThatAreNoPlainIDsAreRefused) {
  // The part of the message that all these refusals share. It ends in a semicolon, after which
  // each case adds what may already have happened on the platform and what to do next.
  const std::string kRule = "（有效的 ID 只含字母、数字和 - _ .，以字母或数字开头，最长 128 字节；它会被用作路径和命令参数，因此不予使用）；";
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(FakeKestrum&)> setUp;
    std::string out;    // all of standard output
    std::string error;  // the end of standard error
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"create's new flow id with a command substitution",
       [](FakeKestrum& f) {
         // The raw string needs the delimiter x because the text contains a closing parenthesis
         // followed by a quote, which would end a plain one.
         f.On("POST", "/api/etl/create", Answer::Ok(R"x({"dataFlowId":"etl 1;$(id)"})x"));
         return std::vector<std::string>{"create", "--name", "n", "--parent-dir", "e1", "--skip-dir-check"};
       },
       "落位计划（请与用户确认目录后再执行）：\n  · ETL 本体 'n' → e1\n"
       "  · 输出数据集 → 未指定目录；若本 ETL 有输出节点，save 前必须在 etl.go 用 BasicOutputDatasetInDir 指定 DATA_SET "
       "目录（无输出的中间 ETL 可忽略）\n正在创建新 ETL ...\n",
       "Error: 平台返回的新 ETL 的 dataFlowId 不是有效的 ID: \"etl 1;$(id)\"" + kRule +
           "未创建工作目录，也未写入任何文件（预留的 ETL 在首次 save 之前不会出现在平台上）；请确认 kestrum 指向的平台环境无误后重试，"
           "或联系平台管理员\n",
       {"POST /api/etl/create"}},
      {"create's new flow id holding a newline",
       [](FakeKestrum& f) {
         // The JSON escape becomes a real newline in the id, and the error prints it as \n again,
         // so the message stays on one line.
         f.On("POST", "/api/etl/create", Answer::Ok(R"({"response":{"dataFlowId":"f1\nf2"}})"));
         return std::vector<std::string>{"create", "--name", "n", "--parent-dir", "e1", "--skip-dir-check"};
       },
       "",
       "Error: 平台返回的新 ETL 的 dataFlowId 不是有效的 ID: \"f1\\nf2\"" + kRule,
       {"POST /api/etl/create"}},
      {"mkdir's new directory id",
       [](FakeKestrum& f) {
         f.On("POST", "/api/directory", Answer::Ok(R"x({"dirId":"d1 $(touch x)"})x"));
         return std::vector<std::string>{"mkdir", "ODS", "--parent", "p1", "--type", "DATA_SET"};
       },
       "正在创建目录 \"ODS\" (类型: DATA_SET, 父目录: p1) ...\n",
       "Error: 平台返回的新 DATA_SET 目录的 dirId 不是有效的 ID: \"d1 $(touch x)\"" + kRule +
           "目录可能已经创建，请用 kestrum ds tree 查看并确认后再使用\n",
       {"POST /api/directory"}},
      {"mkdir-pair's new ETL directory id",
       [](FakeKestrum& f) {
         // Only the ETL id is refused. The DATA_SET directory is still requested and its id d1
         // reported.
         f.On("POST", "/api/directory", Answer::Ok(R"({"dirId":"../e1"})"))
             .On("POST", "/api/directory", Answer::Ok(R"({"dirId":"d1"})"));
         return std::vector<std::string>{"mkdir-pair", "ODS", "--etl-parent", "e0", "--ds-parent", "d0"};
       },
       "",
       "✓ DATA_SET 目录创建成功: d1\nError: ETL 目录创建失败: 平台返回的新 ETL 目录的 dirId 不是有效的 ID: \"../e1\"" + kRule +
           "目录可能已经创建，请用 kestrum etl tree 查看并确认后再使用\n",
       {"POST /api/directory", "POST /api/directory"}},
      {"run's task id, before any task read",
       [](FakeKestrum& f) {
         // Put into a task path, this id would leave it: /api/task/t1/../../etl/f2 resolves to
         // /api/etl/f2. The expected requests therefore end with the execute call.
         f.On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1"})"))
             .On("GET", "/api/etl/f1/edit", Answer::Ok(R"({"dataFlowId":"f1","actions":[]})").Repeat())
             .On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":"t1/../../etl/f2","status":"QUEUED"})"));
         return std::vector<std::string>{"run", "f1", "--wait", "--skip-upstream-check", "--skip-join-type-check"};
       },
       "",
       "Error: 平台返回的任务 ID (taskId) 不是有效的 ID: \"t1/../../etl/f2\"" + kRule +
           "ETL f1 的执行可能已经开始，但无法跟踪该任务；请用 kestrum etl get f1 查看「最近执行」\n",
       {"GET /api/etl/f1/edit", "GET /api/etl/f1", "POST /api/etl/execute"}},
      {"preview's task id, before any task read",
       [](FakeKestrum& f) {
         // This workspace is named ws, so the search for names starting with drovan_ at the end
         // does not count it.
         const std::string ws = ExportedWorkspace(f, false);
         f.On("POST", "/api/etl/preview-async", Answer::Ok(R"({"taskId":"t 1"})"));
         return std::vector<std::string>{"preview", "a", "--dir", ws};
       },
       "",
       "Error: 平台返回的节点 a 的预览任务 ID (taskId) 不是有效的 ID: \"t 1\"" + kRule +
           "该任务无法跟踪或取消，可能仍在平台上运行并占用预览配额；请联系平台管理员\n",
       {"POST /api/etl/preview-async"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    std::vector<std::string> args = c.setUp(fake);
    // Default workspaces are looked for in the fake's directory after the run, so TMPDIR has to
    // point there for that check to mean anything.
    Ran r = RunDrovan(fake, args, {"TMPDIR=" + fake.Dir()});
    EXPECT_EQ(r.status, 1);
    // An empty `out` means that standard output is not checked, not that it must be empty.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    // Guards the subtraction below: with a shorter output it would wrap around and substr would
    // throw.
    ASSERT_GE(r.err.size(), c.error.size()) << r.err;
    // An error text that ends in a newline is complete and must close standard error. One that
    // stops after the shared rule is only searched for.
    if (c.error.back() == '\n') {
      EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_EQ(Requests(fake), c.requests);
    // No default workspace was made for the id.
    EXPECT_EQ(DefaultWorkspaces(fake.Dir()), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace drovan::testprogram
