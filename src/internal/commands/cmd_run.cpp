// The run command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kRunLong[] =
    "触发指定 ETL 的执行。使用 --wait 等待执行完成后返回。\n"
    "\n"
    "执行是异步的：不加 --wait 时触发后立即返回，执行结果以 ETL 记录中的 lastExecution 为准。\n"
    "触发前会检查直接上游数据集状态；若发现 FAILED/失败态，会先输出警告但继续触发执行。\n"
    "\n"
    "--wait 会一直等到执行进入 FINISHED / FAILED / CANCELED；不加 --wait 时请用 kestrum etl get <etl_id> 在「最近执行」中查看结果。\n"
    "再次执行 run 会触发一次新的执行；只有对仍在运行的 ETL 执行 run --wait 才会跟随当前这次执行。\n"
    "\n"
    "示例:\n"
    "  drovan run <etl_id>                            # 触发后立即返回\n"
    "  drovan run <etl_id> --wait                     # 等待执行完成\n"
    "  drovan run <etl_id> --wait --timeout 600       # 最多等待 10 分钟\n"
    "  drovan run <etl_id> --run-upstream --dry-run   # 只输出上游拓扑执行计划\n"
    "  drovan run <etl_id> --run-upstream             # 按拓扑顺序执行上游链并等待\n"
    "  drovan run <etl_id> --skip-upstream-check      # 跳过上游数据集失败状态检查\n"
    "  drovan run <etl_id> --skip-join-type-check     # 跳过 JOIN 键类型不一致检查";

// The action of `run`.
Error runETL(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("run");
}

}  // namespace

std::unique_ptr<cli::Command> newRunCommand() {
  auto cmd = std::make_unique<cli::Command>("run <etl_id>", "触发 ETL 执行", kRunLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runETL;
  cli::FlagSet& flags = cmd->Flags();
  flags.Bool("wait", "", false, "等待执行完成后返回");
  flags.Int("timeout", "", 300, "等待超时秒数（默认 300 秒）");
  flags.Bool("skip-upstream-check", "", false, "跳过运行前上游数据集失败状态检查");
  flags.Bool("skip-join-type-check", "", false, "跳过运行前 JOIN 键类型不一致检查");
  flags.Bool("run-upstream", "", false, "递归解析 ETL 上游链并按拓扑顺序执行");
  flags.Bool("dry-run", "", false, "与 --run-upstream 一起使用，只输出拓扑执行计划");
  return cmd;
}

}  // namespace drovan::commands
