// The edit command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kEditLong[] =
    "从 BI 系统获取 ETL 定义，转换为 Go 脚本格式。\n"
    "执行后会在工作目录中生成 etl.go、meta.json 等文件，供 AI 阅读和修改。\n"
    "\n"
    "示例:\n"
    "  drovan edit abc123def456\n"
    "  drovan edit abc123def456 --dir /tmp/my-etl";

// The action of `edit`.
Error runEdit(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("edit");
}

}  // namespace

std::unique_ptr<cli::Command> newEditCommand() {
  auto cmd = std::make_unique<cli::Command>("edit <etl_id>", "获取 ETL 并导入为 Go 脚本", kEditLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runEdit;
  return cmd;
}

}  // namespace drovan::commands
