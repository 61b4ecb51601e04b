// The lint command: its record, flags and action.
#include <ostream>

#include "base/fsutil/fsutil.h"
#include "internal/commands/registry.h"
#include "internal/etllint/etllint.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {
namespace {

const char kLintLong[] =
    "对 _exported.json 执行本地静态检查，在保存或预览前尽早发现高频错误。\n"
    "需要先执行 export 命令生成 _exported.json。\n"
    "\n"
    "检查项包括：\n"
    "  - SQL_SCRIPT 节点误用 sqlScript 代替 sql\n"
    "  - SQL 引用的 inputN 超过实际输入源数量\n"
    "  - SQL 中使用 <> NULL / != NULL（应为 IS NOT NULL）\n"
    "  - SQL 末尾多余分号\n"
    "  - UNION 各分支列数不一致\n"
    "  - 列别名重复\n"
    "  - 字段名首尾空白或换行\n"
    "  - SQL / 算子疑似使用 raw name，但输入字段存在 alias/displayName\n"
    "  - CALCULATOR 计算列 Formula 缺少 Type\n"
    "  - etl/etl.go 中 JOIN/聚合/筛选/字段类型等枚举位置的字面量：值不合法报错，合法但未用常量给出提示\n"
    "\n"
    "确定性错误返回非零退出码，启发式问题仅输出 warning。\n"
    "\n"
    "示例:\n"
    "  drovan lint --dir /tmp/my-etl";

// Each finding's one-line text on a line of its own.
void writeFindings(std::ostream& sink, const std::vector<etllint::Issue>& issues) {
  for (const etllint::Issue& issue : issues) sink << issue.String() << "\n";
}

// The findings of the flow script "etl/etl.go"; none when it cannot be read.
etllint::LintResult lintScriptFile(const std::string& ws) {
  const std::string path = fsutil::Join({workspace::EtlDir(ws), "etl.go"});
  Result<std::string> content = fsutil::ReadFile(path);
  if (!content.ok()) return {};  // a missing script is not reported
  return etllint::LintScript(path, *content);
}

// The action of `lint`: the script and the stored export, checked locally;
// everything it writes goes to standard error.
Error runLint(cli::Command& cmd, const std::vector<std::string>&) {
  const std::string dir = cmd.Flags().GetString("dir");
  if (dir.empty()) return Error::New("请使用 --dir 指定工作目录");
  std::ostream& sink = cmd.Err();

  etllint::LintResult result = lintScriptFile(dir);
  if (!workspace::HasExportedJSON(dir)) {
    writeFindings(sink, result.Issues);
    return Error::New("未找到 _exported.json，请先执行 drovan export --dir " + shellWord(dir));
  }
  Result<json::Value> doc = workspace::LoadExportedJSON(dir);
  if (!doc.ok()) {
    writeFindings(sink, result.Issues);
    return doc.error();
  }
  // lint reads no state otherwise; a workspace without one just gets no
  // word about a stale export.
  if (Result<workspace::State> st = workspace::LoadState(dir); st.ok()) warnStaleExport(dir, *st, sink);
  etllint::LintResult exported = etllint::LintExported(*doc);
  result.Issues.insert(result.Issues.end(), exported.Issues.begin(), exported.Issues.end());
  result.ErrorCount += exported.ErrorCount;
  result.WarnCount += exported.WarnCount;

  if (result.Issues.empty()) {
    sink << "✓ lint 通过，未发现问题\n";
    return {};
  }
  writeFindings(sink, result.Issues);
  sink << "\n共发现 " << result.ErrorCount << " 个错误、" << result.WarnCount << " 个警告\n";
  if (result.ErrorCount > 0) return Error::New("lint 发现 " + std::to_string(result.ErrorCount) + " 个错误");
  return {};
}

}  // namespace

Error runLocalLintPreflight(const std::string& label, const json::Value& doc, std::ostream& sink,
                            const std::string& dir) {
  etllint::LintResult result = etllint::LintExported(doc);
  if (result.Issues.empty()) return {};
  sink << "\n"
       << label << "前静态检查提示：\n";
  writeFindings(sink, result.Issues);
  sink << "共发现 " << result.ErrorCount << " 个错误、" << result.WarnCount << " 个警告。\n";
  if (result.ErrorCount > 0) {
    return Error::New(label + "前静态检查发现 " + std::to_string(result.ErrorCount) +
                      " 个错误，请先执行 drovan lint" + (dir.empty() ? std::string() : " --dir " + shellWord(dir)) + " 并修复");
  }
  return {};
}

std::unique_ptr<cli::Command> newLintCommand() {
  auto cmd = std::make_unique<cli::Command>("lint", "检查导出的 ETL 中的常见问题", kLintLong);
  cmd->action = runLint;
  return cmd;
}

}  // namespace drovan::commands
