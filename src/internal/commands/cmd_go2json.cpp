// The go2json command: its record, flags and action.
#include "base/fsutil/fsutil.h"
#include "internal/commands/registry.h"
#include "internal/runner/exporter/exporter.h"

namespace drovan::commands {
namespace {

const char kGo2JSONLong[] =
    "使用内嵌脚本解释器运行指定目录中的 etl.go，将生成的 ETL JSON 输出到 stdout，或写入 --output 指定的文件。\n"
    "不依赖 workspace state，纯函数式调用。\n"
    "\n"
    "此命令供其他工具（如 wendle）通过子进程调用来复用 runner。\n"
    "在 WASI 工作站宿主中链式调用时，stdout 受宿主共享缓冲区大小限制，\n"
    "调用方应使用 --output 并自行读取结果文件（与 json2go 的文件交换方式相同）。\n"
    "\n"
    "示例:\n"
    "  drovan go2json --script-dir /tmp/my-etl/etl\n"
    "  drovan go2json --script-dir /tmp/my-etl/etl --output /tmp/etl.json";

// The action of `go2json`.
// The runner prints its notices to standard error, so standard output
// carries only the document.
Error runScript(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)args;
  const cli::FlagSet& flags = cmd.Flags();
  Result<std::string> doc = runner::exporter::ExecuteETL(flags.GetString("script-dir"), cmd.Err());
  if (!doc.ok()) return Error::Wrap("脚本执行失败", doc.error());
  std::string output = flags.GetString("output");
  // "-" is standard output.
  if (!output.empty() && output != "-") {
    if (Error e = fsutil::WriteOutputFile(output, *doc, 0644)) return Error::Wrap("写出结果文件失败", e);
    return {};
  }
  cmd.Out() << *doc;
  cmd.Out().flush();
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newGo2JSONCommand() {
  auto cmd = std::make_unique<cli::Command>("go2json", "将 Go DSL 脚本编译为 ETL JSON（内部命令，供 wendle 等工具子进程调用）", kGo2JSONLong);
  cmd->hidden = true;
  cmd->action = runScript;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("script-dir", "", "", "包含 etl.go 的脚本目录 (必填)");
  flags.String("output", "", "", "结果 JSON 写入该文件（默认输出到 stdout）");
  cmd->MarkFlagRequired("script-dir");
  return cmd;
}

}  // namespace drovan::commands
