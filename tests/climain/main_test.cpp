// argv → standard output, standard error, exit status and usage event,
// through Main with captured streams.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <sstream>

#include "climain/climain.h"

namespace drovan::climain {
namespace {

struct Outcome {
  std::string out, err;
  int status = -1;
  std::vector<UsageEvent> events;
};

Outcome RunMain(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
  Outcome o;
  std::ostringstream out, err;
  MainOptions opts;
  opts.argv = std::move(argv);
  opts.getenv = [env](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  opts.out = &out;
  opts.err = &err;
  opts.observe = [&o](const UsageEvent& e) { o.events.push_back(e); };
  o.status = Main("9.8.7", opts);
  o.out = out.str();
  o.err = err.str();
  return o;
}

const char kRootHelp[] =
    "drovan 提供 ETL 编辑的完整工作流支持。\n"
    "通过调用 BI API，实现 ETL 的获取、导入、导出验证、预览和保存。\n"
    "\n"
    "认证由底层 CLI 负责：\n"
    "  - kestrum: 使用 'kestrum auth use <profile>' 设置的活跃环境\n"
    "  - kestrum-lite: 使用 KESTRUM_BASE_URL / KESTRUM_TOKEN 环境变量\n"
    "\n"
    "使用流程:\n"
    "  drovan edit <etl_id> --dir <工作目录>      # 获取 ETL 并导入为 Go 脚本\n"
    "  # ... AI 修改 etl.go ...\n"
    "  drovan export --dir <工作目录>             # 导出并验证\n"
    "  drovan preview <node_id> --dir <工作目录>  # 预览验证\n"
    "  drovan save --dir <工作目录>               # 保存到 BI 服务器\n"
    "\n"
    "Usage:\n"
    "  drovan [flags]\n"
    "  drovan [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  create      创建新 ETL 并初始化工作目录\n"
    "  edit        获取 ETL 并导入为 Go 脚本\n"
    "  export      导出 ETL\n"
    "  help        Help about any command\n"
    "  lint        检查导出的 ETL 中的常见问题\n"
    "  mkdir       在 BI 系统中创建 ETL 子目录\n"
    "  mkdir-pair  同时创建 ETL 和 DATA_SET 两个同名目录\n"
    "  move        移动 ETL 到指定目录\n"
    "  preview     预览 ETL 节点数据\n"
    "  rmdir       删除空的 ETL 目录（物理删除，不可恢复）\n"
    "  run         触发 ETL 执行\n"
    "  save        保存 ETL 到 BI 服务器\n"
    "  schedule    配置 ETL 调度触发方式\n"
    "  status      显示工作目录状态\n"
    "\n"
    "Flags:\n"
    "      --dir string   工作目录路径 (create/edit 未指定时新建临时目录；export、lint、status、preview、save 必须指定)\n"
    "  -h, --help         help for drovan\n"
    "  -v, --verbose      显示详细日志\n"
    "\n"
    "Use \"drovan [command] --help\" for more information about a command.\n";

const char kGlobalFlags[] =
    "Global Flags:\n"
    "      --dir string   工作目录路径 (create/edit 未指定时新建临时目录；export、lint、status、preview、save 必须指定)\n"
    "  -v, --verbose      显示详细日志\n";

const char kEditUsage[] =
    "Usage:\n"
    "  drovan edit <etl_id> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for edit\n"
    "\n";

TEST(Main, BareRootPrintsHelpWithoutHiddenCommands) {
  Outcome o = RunMain({"drovan"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kRootHelp);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.find("json2go"), std::string::npos);
  EXPECT_EQ(o.out.find("go2json"), std::string::npos);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].Name, "drovan_command");
  EXPECT_EQ(o.events[0].AppVersion, "9.8.7");
  EXPECT_EQ(o.events[0].Command, "drovan");
  EXPECT_TRUE(o.events[0].Success);
  EXPECT_EQ(o.events[0].ErrorCategory, "none");
}

struct Case {
  const char* name;
  std::vector<std::string> argv;
  std::string out;
  std::string err;
  int status;
  std::string event_command;
  std::string category = "unknown";  // of a failure
};

const std::string kMissingCompanion = "/nonexistent/kestrum";
const std::string kNoCompanion = "Error: KESTRUM_PATH=\"" + kMissingCompanion + "\" 不存在\n";

// Points the companion-client lookup at a path that does not exist while alive.
struct MissingCompanion {
  MissingCompanion() { ::setenv("KESTRUM_PATH", kMissingCompanion.c_str(), 1); }
  ~MissingCompanion() { ::unsetenv("KESTRUM_PATH"); }
};

// Every failing case ends with exit status 1 and reports the event.
TEST(Main, Table) {
  MissingCompanion noCompanion;
  const Case cases[] = {
      {"unknown command with suggestion",
       {"drovan", "exprt"},
       "",
       "Error: unknown command \"exprt\" for \"drovan\"\n\nDid you mean this?\n\texport\n\n"
       "Run 'drovan --help' for usage.\n",
       1,
       "drovan"},
      {"unknown command without suggestion",
       {"drovan", "nosuch"},
       "",
       "Error: unknown command \"nosuch\" for \"drovan\"\nRun 'drovan --help' for usage.\n",
       1,
       "drovan"},
      {"edit without id",
       {"drovan", "edit"},
       "",
       std::string("Error: accepts 1 arg(s), received 0\n") + kEditUsage + kGlobalFlags + "\n",
       1,
       "edit"},
      {"required flag after hook: no usage",
       {"drovan", "create", "--parent-dir", "p"},
       "",
       "Error: required flag(s) \"name\" not set\n",
       1,
       "create"},
      {"both required flags, sorted",
       {"drovan", "mkdir-pair", "x"},
       "",
       "Error: required flag(s) \"ds-parent\", \"etl-parent\" not set\n",
       1,
       "mkdir-pair"},
      {"global flag before the command",
       {"drovan", "--dir", "/nonexistent/x", "status"},
       "",
       "Error: 工作目录无效: 读取工作区状态失败: open /nonexistent/x/_drovan_state.json: no such file or directory；"
       "/nonexistent/x 不是 Drovan 工作目录（没有 _drovan_state.json），drovan create 或 drovan edit <etl_id> --dir "
       "/nonexistent/x 会创建工作目录\n",
       1,
       "status",
       "local_io"},
      // These reach their actions, which stop at the missing companion client.
      {"shorthand of the global flag", {"drovan", "run", "-v", "abc"}, "", kNoCompanion, 1, "run"},
      {"bool flag with =false", {"drovan", "run", "abc", "--wait=false"}, "", kNoCompanion, 1, "run"},
      {"shorthand with value", {"drovan", "move", "-d", "x", "a", "b"}, "", kNoCompanion, 1, "move"},
      {"repeated list flag",
       {"drovan", "schedule", "e1", "--inputs", "a,b", "--inputs", "c"},
       "",
       kNoCompanion,
       1,
       "schedule"},
      {"integer with a leading zero",
       {"drovan", "preview", "n1", "--limit", "010"},
       "",
       "Error: 请使用 --dir 指定工作目录\n",
       1,
       "preview"},
      {"extra words are ignored by export",
       {"drovan", "export", "a", "b"},
       "",
       "Error: 请使用 --dir 指定工作目录，或在 edit 命令后记录工作目录路径\n",
       1,
       "export"},
      {"hidden command runs",
       {"drovan", "go2json", "--script-dir", "d"},
       "",
       "Error: 脚本执行失败: 无法切换到脚本目录 d: chdir d: no such file or directory\n",
       1,
       "go2json"},
      {"root rejects words after --",
       {"drovan", "--", "exprt"},
       "",
       "Error: unknown command \"exprt\" for \"drovan\"\n\nDid you mean this?\n\texport\n"
       "Run 'drovan --help' for usage.\n",
       1,
       "drovan"},
  };
  for (const Case& c : cases) {
    Outcome o = RunMain(c.argv);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    ASSERT_EQ(o.events.size(), 1u) << c.name;
    EXPECT_EQ(o.events[0].Command, c.event_command) << c.name;
    EXPECT_EQ(o.events[0].Success, c.status == 0) << c.name;
    EXPECT_EQ(o.events[0].ErrorCategory, c.status == 0 ? "none" : c.category) << c.name;
  }
}

TEST(Main, ArgumentAndFlagErrorsShowUsage) {
  Outcome move = RunMain({"drovan", "move"});
  EXPECT_EQ(move.status, 1);
  EXPECT_EQ(move.err.rfind("Error: requires at least 1 arg(s), only received 0\nUsage:\n"
                           "  drovan move <etl_id> [etl_id...] --dir-id <parent_dir_id> [flags]\n\nFlags:\n"
                           "  -d, --dir-id string    目标 ETL 目录 ID\n",
                           0),
            0u)
      << move.err;

  Outcome timeout = RunMain({"drovan", "preview", "n1", "--timeout", "abc"});
  EXPECT_EQ(timeout.status, 1);
  EXPECT_EQ(timeout.out, "");
  EXPECT_EQ(
      timeout.err,
      "Error: invalid argument \"abc\" for \"--timeout\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax\n"
      "Usage:\n"
      "  drovan preview <node_id> [node_id...] [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help               help for preview\n"
      "      --limit int          限制 CLI 截取行数；不影响后端预览样本，也不是物化数据集总行数 (default 50)\n"
      "      --max-parallel int   同时运行的预览任务上限（对齐 BI 单用户预览并发限制）；1 表示逐节点串行 (default 2)\n"
      "      --require-nonempty   预览结果为 0 行时返回错误\n"
      "      --timeout int        预览超时时间 (秒) (default 120)\n"
      "\n" +
          std::string(kGlobalFlags) + "\n");

  Outcome unknown = RunMain({"drovan", "save", "--nosuch"});
  EXPECT_EQ(unknown.err.rfind("Error: unknown flag: --nosuch\nUsage:\n  drovan save [flags]\n", 0), 0u);
}

TEST(Main, HelpRequestSucceedsAndNamesTheCommand) {
  Outcome o = RunMain({"drovan", "save", "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.rfind("将导出的 ETL 与服务端当前版本合并后保存到 BI 系统。\n", 0), 0u);
  EXPECT_NE(o.out.find("\nUsage:\n  drovan save [flags]\n"), std::string::npos);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events[0].Command, "save");
  EXPECT_TRUE(o.events[0].Success);

  Outcome help_cmd = RunMain({"drovan", "help", "mkdir"});
  EXPECT_EQ(help_cmd.status, 0);
  EXPECT_EQ(help_cmd.out.rfind("在 BI 系统的指定父目录下创建新的子目录。\n", 0), 0u);
  EXPECT_NE(help_cmd.out.find("  drovan mkdir <name> --parent <parent_dir_id> [flags]\n"), std::string::npos);
}

TEST(Main, ProgramNameRewritesUseLinesAndLongTextsOnly) {
  Outcome o = RunMain({"drovan"}, {{"DROVAN_PROG_NAME", "mytool"}});
  EXPECT_EQ(o.status, 0);
  std::string want = kRootHelp;
  for (size_t p; (p = want.find("drovan")) != std::string::npos;) want.replace(p, 6, "mytool");
  EXPECT_EQ(o.out, want);
  EXPECT_NE(o.out.find("  mytool edit <etl_id> --dir <工作目录>      # 获取 ETL 并导入为 Go 脚本\n"), std::string::npos);

  Outcome edit = RunMain({"drovan", "edit", "--help"}, {{"DROVAN_PROG_NAME", "mytool"}});
  EXPECT_NE(edit.out.find("  mytool edit abc123def456 --dir /tmp/my-etl\n"), std::string::npos);
  EXPECT_NE(edit.out.find("  mytool edit <etl_id> [flags]\n"), std::string::npos);
  EXPECT_EQ(edit.out.find("drovan"), std::string::npos);

  // Short texts keep their words.
  Outcome help = RunMain({"drovan", "help", "help"}, {{"DROVAN_PROG_NAME", "mytool"}});
  EXPECT_NE(help.out.find("Simply type mytool help [path to command]"), std::string::npos);

  // The invoked path's base name when the variable is empty.
  Outcome by_path = RunMain({"/opt/bin/othertool", "exprt"}, {{"DROVAN_PROG_NAME", ""}});
  EXPECT_EQ(by_path.err,
            "Error: unknown command \"exprt\" for \"othertool\"\n\nDid you mean this?\n\texport\n\n"
            "Run 'othertool --help' for usage.\n");
  ASSERT_EQ(by_path.events.size(), 1u);
  EXPECT_EQ(by_path.events[0].Command, "othertool");

  Outcome same = RunMain({"/usr/local/bin/drovan"}, {{"DROVAN_PROG_NAME", "drovan"}});
  EXPECT_EQ(same.out, kRootHelp);
}

TEST(Main, EventDurationAndCommandOfNestedCommands) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> times = {Clock::time_point(std::chrono::milliseconds(1000)),
                                          Clock::time_point(std::chrono::microseconds(2'234'900))};
  size_t calls = 0;
  std::vector<UsageEvent> events;
  std::ostringstream out, err;
  MainOptions opts;
  opts.argv = {"drovan", "completion", "bash"};
  opts.getenv = [](const std::string&) { return std::string(); };
  opts.out = &out;
  opts.err = &err;
  opts.now = [&] { return times[std::min(calls++, times.size() - 1)]; };
  opts.observe = [&](const UsageEvent& e) { events.push_back(e); };
  opts.error_category = [](const Error& e) { return e ? std::string("validation") : std::string("none"); };
  EXPECT_EQ(Main("1.0", opts), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].DurationMS, 1234);
  EXPECT_EQ(events[0].Command, "completion bash");
  EXPECT_NE(out.str().find("complete -o default -F __drovan_complete drovan"), std::string::npos);
}

TEST(UsageStatsCommandPath, Forms) {
  EXPECT_EQ(usageStatsCommandPath(nullptr), "drovan");
  cli::Command root("mytool");
  cli::Command* a = root.AddCommand(std::make_unique<cli::Command>("mkdir-pair <name>"));
  cli::Command* b = a->AddCommand(std::make_unique<cli::Command>("bash"));
  EXPECT_EQ(usageStatsCommandPath(&root), "mytool");
  EXPECT_EQ(usageStatsCommandPath(a), "mkdir-pair");
  EXPECT_EQ(usageStatsCommandPath(b), "mkdir-pair bash");
}

}  // namespace
}  // namespace drovan::climain
