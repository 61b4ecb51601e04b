// The command tree: every command's record and flags, the exit status, the
// recorded command path and the program-name rewrite.
#include "internal/commands/commands.h"

#include <gtest/gtest.h>

#include "pkg/clifetch/clifetch.h"

#include <map>
#include <optional>
#include <sstream>

namespace drovan::commands {
namespace {

// Checks the command tree inside the test process, without starting the program. NewRootCommand
// builds the real tree, which two tests compare with tables of expected commands and flags; others
// hand a tree or an argument list to ExecuteC and look at what it recorded and what the action
// received. Trees are built anew for each test, so a replaced action stays within its test. The
// recorded command path is the exception: besides the copy in the Execution result there is one
// for the whole process, which outlives a single run. The last tests cover the program name and
// its replacement in help texts.
TEST(ExitCode, InterruptionAtAnyDepth) {
  EXPECT_EQ(ExitCode(Error()), 0);
  EXPECT_EQ(ExitCode(ErrInterrupted()), 130);
  // The interruption sits two wraps deep here, so the search must follow the whole chain and not
  // just the outermost cause. 130 is the shell convention for a process ended by SIGINT, 128 + 2.
  EXPECT_EQ(ExitCode(Error::Wrap("预览失败", Error::Wrap("等待预览任务", ErrInterrupted()))), 130);
  // In a joined error the interruption is the second member and wrapped as well, so each branch
  // has to be searched; looking at the first member alone would give 1.
  EXPECT_EQ(ExitCode(Error::Join({Error::New("a"), Error::Wrap("b", ErrInterrupted())})), 130);
  // The same text in an ordinary error gives 1: the interruption is recognised by what the error
  // is, not by comparing messages.
  EXPECT_EQ(ExitCode(Error::New("interrupted")), 1);
  EXPECT_EQ(ExitCode(Error::Wrap("预览失败", Error::New("interrupted"))), 1);
  EXPECT_EQ(ErrInterrupted().Text(), "interrupted");
}

// Children are compared by index, so the order of registration is part of what is checked: go2json
// comes after run, not next to json2go. A new command needs its row at the position where it is
// registered.
TEST(Tree, RegistrationOrderRecordsAndRules) {
  auto root = NewRootCommand();
  struct Want {
    const char* use;
    const char* short_help;
    bool hidden;
  };
  const Want want[] = {
      {"create", "创建新 ETL 并初始化工作目录", false},
      {"edit <etl_id>", "获取 ETL 并导入为 Go 脚本", false},
      {"export", "导出 ETL", false},
      {"json2go", "将 ETL JSON 转换为 Go 脚本（内部命令，供 wendle 等工具子进程调用）", true},
      {"lint", "检查导出的 ETL 中的常见问题", false},
      {"mkdir <name> --parent <parent_dir_id>", "在 BI 系统中创建 ETL 子目录", false},
      {"mkdir-pair <name> --etl-parent <id> --ds-parent <id>", "同时创建 ETL 和 DATA_SET 两个同名目录", false},
      {"move <etl_id> [etl_id...] --dir-id <parent_dir_id>", "移动 ETL 到指定目录", false},
      {"preview <node_id> [node_id...]", "预览 ETL 节点数据", false},
      {"rmdir <dir_id>", "删除空的 ETL 目录（物理删除，不可恢复）", false},
      {"run <etl_id>", "触发 ETL 执行", false},
      {"go2json", "将 Go DSL 脚本编译为 ETL JSON（内部命令，供 wendle 等工具子进程调用）", true},
      {"save", "保存 ETL 到 BI 服务器", false},
      {"schedule <etl_id>", "配置 ETL 调度触发方式", false},
      {"status", "显示工作目录状态", false},
  };
  // This has to be an ASSERT, because the loop below indexes both lists with the same i and would
  // read past the end of a shorter tree.
  ASSERT_EQ(root->Children().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    const cli::Command& c = *root->Children()[i];
    EXPECT_EQ(c.use, want[i].use);
    EXPECT_EQ(c.short_help, want[i].short_help);
    EXPECT_EQ(c.hidden, want[i].hidden) << c.use;
    EXPECT_TRUE(c.Runnable()) << c.use;
    EXPECT_EQ(c.example, "") << c.use;
    EXPECT_FALSE(c.long_help.empty()) << c.use;
  }
  EXPECT_EQ(root->use, "drovan");
  EXPECT_EQ(root->short_help, "Drovan 工作流命令行工具");
  // The root has no action of its own, yet running the bare program name still reaches the hook,
  // as the case with the empty path in PreRunHook shows.
  EXPECT_FALSE(root->Runnable());

  // Argument rules: exact 1, at least 1, or none.
  const std::vector<std::string> none, two = {"a", "b"};
  for (const char* name : {"edit", "mkdir", "mkdir-pair", "rmdir", "run", "schedule"}) {
    cli::Command* c = root->FindChild(name);
    // Commands without a rule leave args empty, as the last loop of this test checks, so its
    // presence is asserted before it is called.
    ASSERT_TRUE(c->args) << name;
    EXPECT_EQ(c->args(*c, none).Text(), "accepts 1 arg(s), received 0") << name;
  }
  for (const char* name : {"move", "preview"}) {
    cli::Command* c = root->FindChild(name);
    ASSERT_TRUE(c->args) << name;
    EXPECT_EQ(c->args(*c, none).Text(), "requires at least 1 arg(s), only received 0") << name;
    // An Error tests true when it holds a failure, so false means that two arguments are accepted
    // where the rule asks for at least one.
    EXPECT_FALSE(c->args(*c, two)) << name;
  }
  for (const char* name : {"create", "export", "json2go", "lint", "go2json", "save", "status"}) {
    EXPECT_FALSE(root->FindChild(name)->args) << name;
  }
}

// Works in both directions: each row must be found in the tree with its exact properties, and the
// number of rows per command must equal the number of flags registered. A flag added to the tree
// without a row here therefore fails on the count.
TEST(Tree, FlagsOfEveryCommand) {
  auto root = NewRootCommand();
  struct Want {
    const char* command;
    const char* flag;
    const char* shorthand;
    const char* type;
    // The default in its text form whatever the type, so the int 120 is "120", an unset bool is
    // "false" and an empty stringSlice is "[]".
    const char* def;
    bool required;
    const char* usage;
  };
  const Want want[] = {
      {"", "verbose", "v", "bool", "false", false, "显示详细日志"},
      {"", "dir", "", "string", "", false, "工作目录路径 (create/edit 未指定时新建临时目录；export、lint、status、preview、save 必须指定)"},
      {"create", "name", "", "string", "", true, "ETL 名称 (必填)"},
      {"create", "parent-dir", "", "string", "", false, "ETL 自身的父目录 ID (必填，来自 kestrum etl tree)"},
      {"create", "output-parent-dir", "", "string", "", false,
       "输出数据集的父目录 ID (可选，来自 kestrum ds tree；有输出节点时 save 前必须指定)"},
      {"create", "skip-dir-check", "", "bool", "false", false, "跳过 parent-dir/output-parent-dir 目录树类型校验"},
      {"create", "dry-run", "", "bool", "false", false, "只校验目录并打印落位计划，不调用创建接口"},
      {"json2go", "input", "", "string", "", true, "输入 JSON 文件路径 (必填)"},
      {"json2go", "output-dir", "", "string", "", true, "输出目录路径，生成 etl.go/meta.json/*.sql (必填)"},
      {"mkdir", "parent", "", "string", "", true, "父目录 ID (必填)"},
      {"mkdir", "type", "", "string", "ETL", false, "目录类型: ETL 或 DATA_SET (默认 ETL)"},
      {"mkdir-pair", "etl-parent", "", "string", "", true, "ETL 目录的父目录 ID (必填)"},
      {"mkdir-pair", "ds-parent", "", "string", "", true, "DATA_SET 目录的父目录 ID (必填)"},
      {"move", "dir-id", "d", "string", "", false, "目标 ETL 目录 ID"},
      {"move", "skip-dir-check", "", "bool", "false", false, "跳过目标目录 ETL 树类型校验"},
      {"move", "dry-run", "", "bool", "false", false, "只输出将调用的接口和请求体，不实际移动"},
      {"preview", "timeout", "", "int", "120", false, "预览超时时间 (秒)"},
      {"preview", "limit", "", "int", "50", false, "限制 CLI 截取行数；不影响后端预览样本，也不是物化数据集总行数"},
      {"preview", "require-nonempty", "", "bool", "false", false, "预览结果为 0 行时返回错误"},
      {"preview", "max-parallel", "", "int", "2", false,
       "同时运行的预览任务上限（对齐 BI 单用户预览并发限制）；1 表示逐节点串行"},
      {"rmdir", "yes", "", "bool", "false", false, "确认删除（不加则只打印目标信息并取消）"},
      {"run", "wait", "", "bool", "false", false, "等待执行完成后返回"},
      {"run", "timeout", "", "int", "300", false, "等待超时秒数（默认 300 秒）"},
      {"run", "skip-upstream-check", "", "bool", "false", false, "跳过运行前上游数据集失败状态检查"},
      {"run", "skip-join-type-check", "", "bool", "false", false, "跳过运行前 JOIN 键类型不一致检查"},
      {"run", "run-upstream", "", "bool", "false", false, "递归解析 ETL 上游链并按拓扑顺序执行"},
      {"run", "dry-run", "", "bool", "false", false, "与 --run-upstream 一起使用，只输出拓扑执行计划"},
      {"go2json", "script-dir", "", "string", "", true, "包含 etl.go 的脚本目录 (必填)"},
      {"go2json", "output", "", "string", "", false, "结果 JSON 写入该文件（默认输出到 stdout）"},
      {"save", "skip-dir-check", "", "bool", "false", false,
       "跳过 ETL parentDirId 和输出数据集 parentDirId 目录树类型校验"},
      {"save", "dry-run", "", "bool", "false", false, "只检查保存影响，不调用 direct-save"},
      {"save", "format", "", "string", "text", false, "输出格式: text 或 json"},
      {"save", "allow-output-replacement", "", "bool", "false", false, "显式允许移除已绑定输出并创建新输出数据集"},
      {"schedule", "trigger", "", "string", "cron", false,
       "触发模式: cron（定时）, upstream（任一上游更新）, upstream-all（全部上游更新）"},
      {"schedule", "cron-type", "", "string", "daily", false,
       "调度类型: daily, hourly, minute, weekly, monthly（仅 --trigger cron 时有效）"},
      {"schedule", "hour", "", "int", "3", false, "执行小时（0-23，默认 3）"},
      {"schedule", "minute", "", "int", "0", false, "执行分钟（0-59，默认 0）"},
      {"schedule", "interval", "", "int", "0", false, "间隔数（hourly 为小时数，minute 为分钟数）"},
      {"schedule", "day-of-week", "", "string", "", false, "星期几: MON, TUE, WED, THU, FRI, SAT, SUN"},
      {"schedule", "day-of-month", "", "string", "", false, "每月几号: 1-31 或 L（最后一天）"},
      {"schedule", "disable", "", "bool", "false", false, "关闭调度"},
      {"schedule", "inputs", "", "stringSlice", "[]", false, "上游触发时监听的数据集 dsId 列表（逗号分隔）"},
  };
  // Rows seen per command name, with the root under the empty name.
  std::map<std::string, size_t> count;
  for (const Want& w : want) {
    // An empty command name selects the root, whose two flags are registered as persistent so that
    // subcommands accept them too; the other rows are looked up among the command's own flags.
    cli::Command* c = *w.command ? root->FindChild(w.command) : root.get();
    ASSERT_NE(c, nullptr) << w.command;
    cli::FlagSet& set = *w.command ? c->Flags() : c->PersistentFlags();
    cli::Flag* f = set.Lookup(w.flag);
    ASSERT_NE(f, nullptr) << w.command << " --" << w.flag;
    EXPECT_EQ(f->shorthand, w.shorthand) << w.flag;
    EXPECT_EQ(f->TypeName(), w.type) << w.flag;
    EXPECT_EQ(f->def_value, w.def) << w.flag;
    EXPECT_EQ(f->required, w.required) << w.flag;
    EXPECT_EQ(f->usage, w.usage) << w.flag;
    count[w.command]++;
  }
  // No command has flags beyond these.
  EXPECT_EQ(root->PersistentFlags().Sorted().size(), count[""]);
  EXPECT_TRUE(root->Flags().empty());
  for (const auto& child : root->Children()) {
    // Name() is the first word of use, so "mkdir <name> ..." is counted under "mkdir". A command
    // without rows, such as edit, gets 0 from the map's operator[] and must have no flags. This
    // holds on a tree that has not run: during a run the root's flags are readable through the
    // child's set as well.
    EXPECT_EQ(child->Flags().Sorted().size(), count[child->Name()]) << child->Name();
    EXPECT_TRUE(child->PersistentFlags().empty()) << child->Name();
  }
}

// Runs the real tree with one action replaced by a check of what it receives.
TEST(Tree, FlagValuesReachTheAction) {
  auto check = [](const std::string& name, const std::vector<std::string>& argv,
                  const std::function<void(cli::Command&, const std::vector<std::string>&)>& verify) {
    auto root = NewRootCommand();
    bool ran = false;
    // The action is replaced before the tree is moved into ExecuteC. Capturing by reference is
    // enough, since the action runs within that call, while ran, verify and the streams are still
    // alive.
    root->FindChild(name)->action = [&](cli::Command& c, const std::vector<std::string>& args) -> Error {
      ran = true;
      verify(c, args);
      return {};
    };
    std::ostringstream out, err;
    // The lookup answers every environment variable with an empty string, so the settings of the
    // machine running the tests have no influence.
    Invocation inv{argv, [](const std::string&) { return std::string(); }, &out, &err};
    Execution run = ExecuteC(std::move(root), inv);
    EXPECT_FALSE(run.error) << run.error.Text();
    // Without this check, a run that stopped before the action would pass, because verify and its
    // expectations would never be executed.
    EXPECT_TRUE(ran) << err.str();
  };
  // --dir belongs to the root and is given before the command name, yet the action reads it from
  // its own command's flags.
  check("status", {"drovan", "--dir", "x", "status"},
        [](cli::Command& c, const auto&) { EXPECT_EQ(c.Flags().GetString("dir"), "x"); });
  // Flags and arguments may be mixed: e1 stands between two flags and is still the one argument.
  // --wait=false equals the default but counts as changed, which lets an action tell it from a
  // flag that was not given. Read as octal, 016 would be 14.
  check("run", {"drovan", "run", "-v", "e1", "--wait=false", "--timeout", "016"}, [](cli::Command& c, const auto& a) {
    EXPECT_TRUE(c.Flags().GetBool("verbose"));
    EXPECT_FALSE(c.Flags().GetBool("wait"));
    EXPECT_TRUE(c.Flags().Changed("wait"));
    EXPECT_EQ(c.Flags().GetInt("timeout"), 16);  // decimal, the leading zero notwithstanding
    EXPECT_EQ(a, (std::vector<std::string>{"e1"}));
  });
  // -d is the shorthand of move's own --dir-id; the root's --dir has none, so the two do not
  // collide.
  check("move", {"drovan", "move", "-d", "x", "a", "b"}, [](cli::Command& c, const auto& a) {
    EXPECT_EQ(c.Flags().GetString("dir-id"), "x");
    EXPECT_EQ(a, (std::vector<std::string>{"a", "b"}));
  });
  // Each use of a stringSlice flag is split at commas and added to the earlier ones: "a,b" and
  // then "c" give three values. Flags that were not given return their defaults.
  check("schedule", {"drovan", "schedule", "e1", "--inputs", "a,b", "--inputs", "c"}, [](cli::Command& c, const auto&) {
    EXPECT_EQ(c.Flags().GetStringSlice("inputs"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(c.Flags().GetString("trigger"), "cron");
    EXPECT_EQ(c.Flags().GetInt("hour"), 3);
  });
  check("preview", {"drovan", "preview", "n1", "n2", "--limit", "16"}, [](cli::Command& c, const auto& a) {
    EXPECT_EQ(c.Flags().GetInt("limit"), 16);
    EXPECT_EQ(c.Flags().GetInt("timeout"), 120);
    EXPECT_EQ(a, (std::vector<std::string>{"n1", "n2"}));
  });
}

TEST(PreRunHook, RecordsTheDottedPathBeforeTheAction) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> recorded;  // none: the hook did not run
  };
  // The cases fix the order of the steps: flag errors, help, unknown commands and the argument
  // rule end a run before the hook, while the required-flag check comes after it. An empty string
  // means that the hook ran for the root itself, which differs from no value. Nested commands are
  // joined by a dot, without the program name.
  const Case cases[] = {
      {{"drovan", "edit", "abc"}, "edit"},
      {{"drovan", "--dir", "x", "mkdir-pair", "n", "--etl-parent", "a", "--ds-parent", "b"}, "mkdir-pair"},
      {{"drovan", "create", "--parent-dir", "p"}, "create"},  // the hook runs before the required-flag check
      {{"drovan", "completion", "bash"}, "completion.bash"},
      {{"drovan"}, ""},
      {{"drovan", "save", "--help"}, std::nullopt},
      {{"drovan", "edit"}, std::nullopt},                            // argument rule
      {{"drovan", "preview", "n", "--timeout", "x"}, std::nullopt},  // flag error
      {{"drovan", "exprt"}, std::nullopt},                           // unknown command
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    Execution run = ExecuteC({c.argv, {}, &out, &err});
    EXPECT_EQ(run.recorded_command_path, c.recorded) << c.argv.back();
    // The hook also sets silence_usage, so the flag is false for mistakes found before the hook
    // and true for errors that come later.
    EXPECT_EQ(run.root->silence_usage, c.recorded.has_value()) << c.argv.back();
  }
  // The process-wide record that platform clients read is set by the first run.
  EXPECT_FALSE(pkg::clifetch::RecordedCommandPath().empty());

  std::string seen = "unset";
  auto root = NewRootCommand();
  root->FindChild("status")->action = [&seen](cli::Command&, const std::vector<std::string>&) -> Error {
    seen = pkg::clifetch::RecordedCommandPath();
    return {};
  };
  std::ostringstream out, err;
  ExecuteC(std::move(root), {{"drovan", "status"}, {}, &out, &err});
  EXPECT_NE(seen, "unset");
  // The value is not compared with "status", because the process-wide record may come from an
  // earlier run, in this test or another one.
  EXPECT_NE(seen, "") << "recorded before any action runs";
}

TEST(ProgName, Rules) {
  // The value is captured by copy, since the returned lambda outlives the parameter v. Other
  // variable names yield an empty string.
  auto env = [](std::string v) { return [v](const std::string& n) { return n == "DROVAN_PROG_NAME" ? v : ""; }; };
  EXPECT_EQ(progName({{"/usr/bin/drovan"}, env("")}), "drovan");
  // A value from the environment wins over argv and is taken as it is, with its spaces; an empty
  // one counts as not set, and the last path component of argv[0] is used.
  EXPECT_EQ(progName({{"/usr/bin/drovan"}, env(" spaced ")}), " spaced ");
  EXPECT_EQ(progName({{"./tools/x-tool"}, env("")}), "x-tool");
  EXPECT_EQ(progName({{"plain"}, env("")}), "plain");
  // With no argv at all, or an empty first element, no name can be derived and the built-in one is
  // the fallback.
  EXPECT_EQ(progName({{}, env("")}), "drovan");
  EXPECT_EQ(progName({{""}, env("")}), "drovan");
}

// The replacement walks down into subcommands, takes every occurrence in a text and respects case,
// so "Drovan" stays. Use lines, short texts and flag descriptions keep the built-in name.
TEST(ProgName, RewriteTouchesLongAndExampleTextsOnly) {
  cli::Command root("drovan", "drovan short", "run drovan now; drovan again; Drovan stays");
  root.example = "drovan x";
  cli::Command* sub = root.AddCommand(std::make_unique<cli::Command>("sub drovan", "about drovan", "see drovan"));
  sub->Flags().String("f", "", "", "flag of drovan");
  replaceProgNameInTree(root, "mytool");
  EXPECT_EQ(root.use, "drovan");
  EXPECT_EQ(root.short_help, "drovan short");
  EXPECT_EQ(root.long_help, "run mytool now; mytool again; Drovan stays");
  EXPECT_EQ(root.example, "mytool x");
  EXPECT_EQ(sub->use, "sub drovan");
  EXPECT_EQ(sub->short_help, "about drovan");
  EXPECT_EQ(sub->long_help, "see mytool");
  EXPECT_EQ(sub->example, "");
  EXPECT_EQ(sub->Flags().Lookup("f")->usage, "flag of drovan");
}

}  // namespace
}  // namespace drovan::commands
