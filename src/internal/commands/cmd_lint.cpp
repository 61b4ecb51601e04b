// The lint command: its record, flags and action.
#include "internal/commands/registry.h"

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

// The action of `lint`.
Error runLint(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("lint");
}

}  // namespace

std::unique_ptr<cli::Command> newLintCommand() {
  auto cmd = std::make_unique<cli::Command>("lint", "检查导出的 ETL 中的常见问题", kLintLong);
  cmd->action = runLint;
  return cmd;
}

}  // namespace drovan::commands
