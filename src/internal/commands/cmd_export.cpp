// The export command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kExportLong[] =
    "将工作目录中的 Go 脚本导出为 ETL JSON。\n"
    "\n"
    "导出结果缓存到工作目录的 _exported.json 中。\n"
    "后续请使用 drovan preview 做验证。\n"
    "\n"
    "示例:\n"
    "  drovan export --dir /tmp/my-etl";

// The action of `export`.
Error runExport(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("export");
}

}  // namespace

std::unique_ptr<cli::Command> newExportCommand() {
  auto cmd = std::make_unique<cli::Command>("export", "导出 ETL", kExportLong);
  cmd->action = runExport;
  return cmd;
}

}  // namespace drovan::commands
