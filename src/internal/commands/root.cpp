// The root command, its persistent flags and pre-run hook, the program
// name, the recorded command path and the exit status.
#include <iostream>

#include "internal/commands/commands.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/cmdline.h"
#include "pkg/clifetch/clifetch.h"
#include "pkg/cmdguard/cmdguard.h"

namespace drovan::commands {
namespace {

// Builds the command tree and runs one invocation against it. ExecuteC settles the program name,
// rewrites the help texts when that name is not "drovan", wraps the actions and the pre-run hook,
// and then executes with its own streams around the caller's. The tree has to be complete before
// ExecuteC starts, because the wrappers are put on the commands found at that moment. The returned
// Execution owns the tree and both streams, so they outlive the run.
const char kRootLong[] =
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
    "  drovan save --dir <工作目录>               # 保存到 BI 服务器";

// Switches the usage text off for every later error and records the path
// of the command being executed.
void rootPersistentPreRun(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Root().silence_usage = true;
  pkg::clifetch::RecordCommandPath(pkg::clifetch::CommandPath(cmd));
}

void addRootPersistentFlags(cli::Command& root) {
  root.PersistentFlags().Bool("verbose", "v", false, "显示详细日志");
  root.PersistentFlags().String("dir", "", "", "工作目录路径 (create/edit 未指定时新建临时目录；export、lint、status、preview、save 必须指定)");
}

// Gives every command with an action the shared refusal of blank values,
// so that no command sends a request or makes a workspace for an id or a
// name that says nothing.
void guardBlankValues(cli::Command& cmd) {
  // A command without an action is left without one: the wrapper would make it look runnable and
  // then call an empty std::function, which throws.
  for (const auto& child : cmd.Children()) guardBlankValues(*child);
  if (!cmd.action) return;
  // The old action is moved into the closure before the new one is assigned. A second pass over
  // the same tree would nest the check, so ExecuteC makes just one.
  cmd.action = [action = std::move(cmd.action)](cli::Command& c, const std::vector<std::string>& args) {
    if (Error e = refuseBlankValues(c, args)) return e;
    return action(c, args);
  };
}

// Copies left to right and resumes after each hit in the source text, so inserted text is not
// searched again: replacing "drovan" by "my-drovan" ends after one pass. `from` must not be empty,
// as the position would then stop advancing.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out += text.substr(pos, hit - pos) + to;
  }
  return out + text.substr(pos);
}

}  // namespace

// One shared instance, because ExitCode recognises an interruption by comparing with Is against
// this very error.
const Error& ErrInterrupted() {
  static const Error err = Error::New("interrupted");
  return err;
}

int ExitCode(const Error& err) {
  if (!err) return 0;
  // Tested before the general failure, which would otherwise swallow it; 130 is the shell
  // convention of 128 plus SIGINT's number 2.
  if (err.Is(ErrInterrupted())) return 130;
  return 1;
}

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>("drovan", "Drovan 工作流命令行工具", kRootLong);
  root->persistent_pre_run = rootPersistentPreRun;
  root->AddCommand(newCreateCommand());
  root->AddCommand(newEditCommand());
  root->AddCommand(newExportCommand());
  root->AddCommand(newJSON2GoCommand());
  root->AddCommand(newLintCommand());
  root->AddCommand(newMkdirCommand());
  root->AddCommand(newMkdirPairCommand());
  root->AddCommand(newMoveCommand());
  root->AddCommand(newPreviewCommand());
  root->AddCommand(newRmdirCommand());
  addRootPersistentFlags(*root);
  root->AddCommand(newRunCommand());
  root->AddCommand(newGo2JSONCommand());
  root->AddCommand(newSaveCommand());
  root->AddCommand(newScheduleCommand());
  root->AddCommand(newStatusCommand());
  return root;
}

// DROVAN_PROG_NAME wins and is taken as it stands, even with slashes in it. Otherwise the last
// path component of argv[0] counts: "/opt/bin/dv" and "/opt/bin/dv/" both give "dv", while "/"
// leaves an empty base and falls back to "drovan".
std::string progName(const Invocation& inv) {
  std::string env = inv.getenv ? inv.getenv("DROVAN_PROG_NAME") : "";
  if (!env.empty()) return env;
  if (inv.argv.empty()) return "drovan";
  std::string path = inv.argv[0];
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.empty() ? "drovan" : base;
}

// Touches just the long help and the examples, so the short descriptions keep "drovan"; ExecuteC
// sets the root's own name separately.
void replaceProgNameInTree(cli::Command& cmd, const std::string& name) {
  cmd.long_help = replaceAll(cmd.long_help, "drovan", name);
  cmd.example = replaceAll(cmd.example, "drovan", name);
  for (const auto& child : cmd.Children()) replaceProgNameInTree(*child, name);
}

Execution ExecuteC(const Invocation& inv) { return ExecuteC(NewRootCommand(), inv); }

Execution ExecuteC(std::unique_ptr<cli::Command> root, const Invocation& inv) {
  const std::string name = progName(inv);
  if (name != "drovan") {
    root->use = name;
    replaceProgNameInTree(*root, name);
  }
  guardBlankValues(*root);
  pkg::cmdguard::RejectUnknownSubcommands(*root);
  // Note what the pre-run hook records in this run.
  auto noted = std::make_shared<std::optional<std::string>>();
  // The original hook still runs first. `noted` is shared because this closure lives in the tree,
  // which leaves the function with the result; it stays empty when a run ends before the hook.
  root->persistent_pre_run = [hook = root->persistent_pre_run, noted](cli::Command& cmd,
                                                                      const std::vector<std::string>& args) {
    if (hook) hook(cmd, args);
    *noted = pkg::clifetch::CommandPath(cmd);
  };
  Execution out;
  std::ostream& rawOut = inv.out != nullptr ? *inv.out : std::cout;
  std::ostream& rawErr = inv.err != nullptr ? *inv.err : std::cerr;
  // Held by pointer so that the references given to the root below stay valid when the Execution
  // is moved.
  out.out = std::make_unique<TerminalStream>(rawOut);
  out.err = std::make_unique<TerminalStream>(rawErr);
  // The streams behave as the ones beneath: standard error stays tied to
  // standard output and unit-buffered.
  out.out->flags(rawOut.flags());
  out.err->flags(rawErr.flags());
  if (rawErr.tie() == &rawOut) out.err->tie(out.out.get());
  root->SetOut(*out.out);
  root->SetErr(*out.err);
  std::vector<std::string> args;
  // Drops the program name; the check matters because begin() + 1 on an empty vector is undefined.
  if (!inv.argv.empty()) args.assign(inv.argv.begin() + 1, inv.argv.end());
  cli::ExecuteResult r = root->ExecuteC(args);
  out.command = r.command;
  out.error = r.error;
  out.recorded_command_path = *noted;
  out.root = std::move(root);
  return out;
}

}  // namespace drovan::commands
