/*
 * Prints the lint findings for a document and turns them into a verdict: errors produce a failure,
 * while warnings alone are printed and still return success.
 */
#include "internal/commands/lintpreflight.h"

#include "internal/etllint/etllint.h"

namespace drovan::commands {

Error runLocalLintPreflight(const std::string& label, const json::Value& doc, std::ostream& sink) {
  etllint::LintResult result = etllint::LintExported(doc);
  // With no findings the sink stays untouched, heading included.
  if (result.Issues.empty()) return {};
  sink << "\n" << label << "前静态检查提示：\n";
  for (const etllint::Issue& issue : result.Issues) sink << issue.String() << "\n";
  sink << "共发现 " << result.ErrorCount << " 个错误、" << result.WarnCount << " 个警告。\n";
  if (result.ErrorCount > 0)
    return Error::New(label + "前静态检查发现 " + std::to_string(result.ErrorCount) + " 个错误，请先执行 drovan lint 并修复");
  return {};
}

}  // namespace drovan::commands
