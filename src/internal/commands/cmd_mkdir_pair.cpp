// The mkdir-pair command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kMkdirPairLong[] =
    "在 BI 系统中同时创建 ETL 目录和 DATA_SET 目录（两棵独立的目录树）。\n"
    "\n"
    "创建 ETL 时常需要同名目录在两棵树中各创建一次，并分别把 ETL 的\n"
    "parentDirId 和输出数据集的 parentDirId 填对。此命令一次完成。\n"
    "\n"
    "父目录 ID 可通过 kestrum 获取：\n"
    "  kestrum etl tree       # ETL 目录树\n"
    "  kestrum ds tree        # 数据集目录树\n"
    "\n"
    "示例:\n"
    "  drovan mkdir-pair \"ODS\" --etl-parent abc123 --ds-parent def456";

// The action of `mkdir-pair`.
Error runMkdirPair(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("mkdir-pair");
}

}  // namespace

std::unique_ptr<cli::Command> newMkdirPairCommand() {
  auto cmd = std::make_unique<cli::Command>("mkdir-pair <name> --etl-parent <id> --ds-parent <id>", "同时创建 ETL 和 DATA_SET 两个同名目录", kMkdirPairLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runMkdirPair;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("etl-parent", "", "", "ETL 目录的父目录 ID (必填)");
  flags.String("ds-parent", "", "", "DATA_SET 目录的父目录 ID (必填)");
  cmd->MarkFlagRequired("etl-parent");
  cmd->MarkFlagRequired("ds-parent");
  return cmd;
}

}  // namespace drovan::commands
