// The export command: its record, flags and action.
#include "internal/commands/client/client.h"
#include "internal/commands/prep/inputschema.h"
#include "internal/commands/registry.h"
#include "internal/etllint/etllint.h"
#include "internal/runner/exporter/exporter.h"
#include "internal/workspace/workspace.h"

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

// No workspace is remembered between commands, so `--dir` is the only source.
Error findCurrentWorkspace() {
  return Error::New("请使用 --dir 指定工作目录，或在 edit 命令后记录工作目录路径");
}

// Lint hints of the prepared document on standard error; never a failure.
// Returns the number of errors among them.
int printExportLintWarnings(const json::Value& doc, const std::string& dir, std::ostream& err) {
  etllint::LintResult res = etllint::LintExported(doc);
  if (res.Issues.empty()) return 0;
  err << "\n导出后静态检查提示：\n";
  for (const etllint::Issue& issue : res.Issues) err << issue.String() << "\n";
  err << "共发现 " << res.ErrorCount << " 个错误、" << res.WarnCount << " 个警告；确定性错误请执行 drovan lint --dir "
      << shellWord(dir) << " 查看并修复。\n";
  return res.ErrorCount;
}

// The action of `export`: run the script, check its inputs against the
// platform, store the document as the runner produced it.
Error runExport(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)args;
  std::ostream& out = cmd.Out();
  std::ostream& err = cmd.Err();
  const std::string dir = cmd.Flags().GetString("dir");
  if (dir.empty()) return findCurrentWorkspace();
  Result<workspace::State> state = workspace::LoadState(dir);
  if (!state.ok()) return workspaceStateError(dir, state.error());
  // The script directory is read and the workspace written as one: no
  // other command writes either meanwhile.
  Result<std::vector<workspace::DirLock>> locks = workspace::LockWorkspace(dir);
  if (!locks.ok()) return locks.error();
  state = workspace::LoadState(dir);
  if (!state.ok()) return workspaceStateError(dir, state.error());

  const std::string etlDir = workspace::EtlDir(dir);
  out << "正在导出 ETL (脚本目录: " << etlDir << ") ...\n";
  out.flush();
  // The process ends after this run.
  runner::exporter::LeaveRunsForExit();
  Result<std::string> text = runner::exporter::ExecuteETL(etlDir, err);
  if (!text.ok()) return Error::Wrap("导出失败", text.error());
  Result<json::Value> doc = json::Parse(*text);
  if (!doc.ok()) return Error::Wrap("解析导出 JSON 失败", doc.error());
  if (!doc->is_object()) return Error::New("解析导出 JSON 失败: 导出结果不是 JSON 对象");

  Result<ClientHandle> client = getAPIClient();
  if (!client.ok()) return Error::Wrap("初始化 BI API 客户端失败", client.error());
  Result<json::Value> prepared = prepareExportedInputSchemas(**client, *doc);
  if (!prepared.ok()) return Error::Wrap("导出前接口校验失败", prepared.error());

  if (Error e = workspace::SaveExportedJSON(dir, *doc)) return Error::Wrap("保存导出结果失败", e);
  state->Exported = true;
  state->Previewed = false;
  // What the runner read (and may have added to meta.json), so that later
  // commands can tell when the script directory moved on.
  Result<workspace::FileDigests> digests = workspace::ScriptDigests(dir);
  state->ExportedFiles = digests.ok() ? std::move(*digests) : workspace::FileDigests();
  if (Error e = workspace::SaveState(dir, *state)) return Error::Wrap("更新工作区状态失败", e);

  auto meta = doc->find("meta");
  size_t nodes = meta != doc->end() && meta->is_array() ? meta->size() : 0;
  out << "导出成功: " << nodes << " 个节点\n";
  out << "结果已保存到: " << workspace::ExportedFilePath(dir) << "\n";
  out.flush();
  if (printExportLintWarnings(*prepared, dir, err) > 0) {
    // preview and save stop on these errors, so they are the next step.
    out << "\n下一步: 导出结果有 lint 错误，preview 和 save 会拒绝执行；请修改 etl/ 下的脚本后重新执行 drovan export --dir "
        << shellWord(dir) << "，错误明细见 drovan lint --dir " << shellWord(dir) << "\n";
    return {};
  }
  out << "\n下一步: 执行 drovan preview <node_id> --dir " << shellWord(dir) << " 预览验证\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newExportCommand() {
  auto cmd = std::make_unique<cli::Command>("export", "导出 ETL", kExportLong);
  cmd->action = runExport;
  return cmd;
}

}  // namespace drovan::commands
