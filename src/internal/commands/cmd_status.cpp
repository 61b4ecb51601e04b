// The status command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kStatusLong[] =
    "显示当前工作目录的 ETL 编辑状态，包括 ETL ID、文件列表、导出和预览状态。\n"
    "\n"
    "示例:\n"
    "  drovan status --dir /tmp/my-etl";

// The action of `status`.
Error runStatus(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("status");
}

}  // namespace

std::unique_ptr<cli::Command> newStatusCommand() {
  auto cmd = std::make_unique<cli::Command>("status", "显示工作目录状态", kStatusLong);
  cmd->action = runStatus;
  return cmd;
}

}  // namespace drovan::commands
