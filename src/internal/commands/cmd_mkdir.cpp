// The mkdir command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kMkdirLong[] =
    "在 BI 系统的指定父目录下创建新的子目录。\n"
    "\n"
    "父目录 ID 可通过 kestrum 的目录树命令获取：\n"
    "  kestrum etl tree\n"
    "\n"
    "创建后返回新目录的 dirId，可用于 create 命令的 --parent-dir 参数。\n"
    "\n"
    "示例:\n"
    "  drovan mkdir \"ODS\" --parent abc123def456\n"
    "  drovan mkdir \"DM层\" --parent abc123def456 --type DATA_SET";

// The action of `mkdir`.
Error runMkdir(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("mkdir");
}

}  // namespace

std::unique_ptr<cli::Command> newMkdirCommand() {
  auto cmd = std::make_unique<cli::Command>("mkdir <name> --parent <parent_dir_id>", "在 BI 系统中创建 ETL 子目录", kMkdirLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runMkdir;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("parent", "", "", "父目录 ID (必填)");
  flags.String("type", "", "ETL", "目录类型: ETL 或 DATA_SET (默认 ETL)");
  cmd->MarkFlagRequired("parent");
  return cmd;
}

}  // namespace drovan::commands
