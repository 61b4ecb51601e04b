// The rmdir command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kRmdirLong[] =
    "删除 ETL 目录树中的空目录，与 mkdir 对称。\n"
    "\n"
    "目录必须为空：只要还有子目录或 ETL 就一律拒绝，本命令不提供任何级联删除，\n"
    "请先用 drovan move 把 ETL 移走或删除子目录。数据集目录请用 tamsel dir delete。\n"
    "\n"
    "注意：目录删除是物理删除，不进回收站、不可恢复。\n"
    "\n"
    "示例:\n"
    "  drovan rmdir <dirId>          # 只预览目标信息，不删除\n"
    "  drovan rmdir <dirId> --yes    # 确认删除";

// The action of `rmdir`.
Error runRmdir(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("rmdir");
}

}  // namespace

std::unique_ptr<cli::Command> newRmdirCommand() {
  auto cmd = std::make_unique<cli::Command>("rmdir <dir_id>", "删除空的 ETL 目录（物理删除，不可恢复）", kRmdirLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runRmdir;
  cli::FlagSet& flags = cmd->Flags();
  flags.Bool("yes", "", false, "确认删除（不加则只打印目标信息并取消）");
  return cmd;
}

}  // namespace drovan::commands
