// The status command: its record, flags and action.
#include <ostream>

#include "internal/commands/registry.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {
namespace {

const char kStatusLong[] =
    "显示当前工作目录的 ETL 编辑状态，包括 ETL ID、文件列表、导出和预览状态。\n"
    "\n"
    "示例:\n"
    "  drovan status --dir /tmp/my-etl";

// A blank line, the heading and one "  - name" line per file; nothing when
// the listing fails or is empty.
void writeFileBlock(std::ostream& out, const char* heading, std::string_view dir) {
  Result<std::vector<std::string>> names = workspace::ListFiles(dir);
  if (!names.ok() || names->empty()) return;
  out << "\n"
      << heading << "\n";
  for (const std::string& name : *names) out << "  - " << name << "\n";
}

// The action of `status`: the workspace's state and files, read locally.
Error runStatus(cli::Command& cmd, const std::vector<std::string>&) {
  const std::string dir = cmd.Flags().GetString("dir");
  if (dir.empty()) return Error::New("请使用 --dir 指定工作目录");
  Result<workspace::State> st = workspace::LoadState(dir);
  if (!st.ok()) return workspaceStateError(dir, st.error());

  std::ostream& out = cmd.Out();
  out << "工作目录: " << dir << "\n";
  out << "ETL ID:   " << st->ETLID << "\n";
  if (!st->ETLName.empty()) out << "ETL 名称: " << st->ETLName << "\n";
  out << "创建时间: " << st->CreatedAt << "\n";
  out << "已导出:   " << (st->Exported ? "是" : "否") << "\n";
  out << "已预览:   " << (st->Previewed ? "是" : "否") << "\n";
  out << staleExportLine(dir, *st);
  writeFileBlock(out, "系统文件 (工作目录根):", dir);
  writeFileBlock(out, "ETL 脚本文件 (etl/ 子目录):", workspace::EtlDir(dir));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newStatusCommand() {
  auto cmd = std::make_unique<cli::Command>("status", "显示工作目录状态", kStatusLong);
  cmd->action = runStatus;
  return cmd;
}

}  // namespace drovan::commands
