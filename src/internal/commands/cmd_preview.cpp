// The preview command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kPreviewLong[] =
    "使用导出的 ETL JSON 预览指定节点的输出数据。\n"
    "需要先执行 export 命令生成 _exported.json。\n"
    "预览使用本地导出的 actions（而非服务器上的版本）。\n"
    "\n"
    "--limit 只限制 CLI 在渲染前保留的行数；摘要同时显示平台返回的样本行数和 --limit 截取后的行数，\n"
    "渲染器还可能为适应终端进一步缩短较大的结果；两者都不是物化输出数据集的总行数。\n"
    "\n"
    "可一次传入多个节点 ID（例如双输出 ETL 的两个输出分支），它们按批并行预览、按参数顺序输出，比逐个节点调用更快。\n"
    "--max-parallel 限制同时运行的预览任务数（默认 2，即 BI 单用户预览并发上限）；\n"
    "若网页中有其他预览在运行导致提交被拒绝，请降为 1。\n"
    "\n"
    "示例:\n"
    "  drovan preview id_1614234445981\n"
    "  drovan preview id_out_a id_out_b --dir /tmp/my-etl\n"
    "  drovan preview id_1614234445981 --require-nonempty";

// The action of `preview`.
Error runPreview(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("preview");
}

}  // namespace

std::unique_ptr<cli::Command> newPreviewCommand() {
  auto cmd = std::make_unique<cli::Command>("preview <node_id> [node_id...]", "预览 ETL 节点数据", kPreviewLong);
  cmd->args = cli::MinimumNArgs(1);
  cmd->action = runPreview;
  cli::FlagSet& flags = cmd->Flags();
  flags.Int("timeout", "", 120, "预览超时时间 (秒)");
  flags.Int("limit", "", 50, "限制 CLI 截取行数；不影响后端预览样本，也不是物化数据集总行数");
  flags.Bool("require-nonempty", "", false, "预览结果为 0 行时返回错误");
  flags.Int("max-parallel", "", 2, "同时运行的预览任务上限（对齐 BI 单用户预览并发限制）；1 表示逐节点串行");
  return cmd;
}

}  // namespace drovan::commands
