// The move command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kMoveLong[] =
    "移动一个或多个lumeno ETL 到 ETL 目录树中的指定目录。\n"
    "目标目录 ID 必须来自 kestrum etl tree 返回的 ETL 目录树，而不是 DATA_SET 或 workflow 目录树。\n"
    "命令会先读取 ETL 名称，再调用批量移动接口 /api/etl/move，避免手写内部接口时误用单数字段。\n"
    "\n"
    "示例:\n"
    "  drovan move <etl_id> --dir-id <etl_dir_id>\n"
    "  drovan move <etl_id1> <etl_id2> --dir-id <etl_dir_id>\n"
    "  drovan move <etl_id> --dir-id <etl_dir_id> --dry-run";

// The action of `move`.
Error runMove(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("move");
}

}  // namespace

std::unique_ptr<cli::Command> newMoveCommand() {
  auto cmd = std::make_unique<cli::Command>("move <etl_id> [etl_id...] --dir-id <parent_dir_id>", "移动 ETL 到指定目录", kMoveLong);
  cmd->args = cli::MinimumNArgs(1);
  cmd->action = runMove;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("dir-id", "d", "", "目标 ETL 目录 ID");
  flags.Bool("skip-dir-check", "", false, "跳过目标目录 ETL 树类型校验");
  flags.Bool("dry-run", "", false, "只输出将调用的接口和请求体，不实际移动");
  return cmd;
}

}  // namespace drovan::commands
