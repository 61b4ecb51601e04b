// The create command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kCreateLong[] =
    "在 BI 系统中创建新 ETL，并初始化本地工作目录。\n"
    "\n"
    "创建后需要手动或通过 AI 编写 etl.go，定义输入数据集和数据转换节点。\n"
    "输入数据集的 dsId 可通过 kestrum 的 ds search / ds get 获取。\n"
    "\n"
    "示例:\n"
    "  drovan create --name \"日报 ETL\" --dir /tmp/my-new-etl --parent-dir <etl_dir_id> --output-parent-dir <dataset_dir_id>\n"
    "  drovan create --name \"日报 ETL\" --dir /tmp/my-new-etl --parent-dir <etl_dir_id> --output-parent-dir <dataset_dir_id> --dry-run\n"
    "\n"
    "目录说明（创建前先与用户确认；CLI 不会自动创建目录）:\n"
    "  --parent-dir         必填，ETL 自身所在的目录，来自 ETL 目录树（kestrum etl tree）；需要新目录时先用 drovan mkdir 创建\n"
    "  --output-parent-dir  可选（纯中间产物 ETL 可不带）；有输出节点的 ETL 在 save 前必须为每个输出指定 DATA_SET 目录（etl.go 用 BasicOutputDatasetInDir），\n"
    "                       目录来自 kestrum ds tree，新目录用 drovan mkdir --type DATA_SET 创建\n"
    "  --dry-run            只校验目录并打印落位计划（路径和 ID），不预留 ETL ID，也不创建工作目录";

// The action of `create`.
Error runCreate(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("create");
}

}  // namespace

std::unique_ptr<cli::Command> newCreateCommand() {
  auto cmd = std::make_unique<cli::Command>("create", "创建新 ETL 并初始化工作目录", kCreateLong);
  cmd->action = runCreate;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("name", "", "", "ETL 名称 (必填)");
  flags.String("parent-dir", "", "", "ETL 自身的父目录 ID (必填，来自 kestrum etl tree)");
  flags.String("output-parent-dir", "", "", "输出数据集的父目录 ID (可选，来自 kestrum ds tree；有输出节点时 save 前必须指定)");
  flags.Bool("skip-dir-check", "", false, "跳过 parent-dir/output-parent-dir 目录树类型校验");
  flags.Bool("dry-run", "", false, "只校验目录并打印落位计划，不调用创建接口");
  cmd->MarkFlagRequired("name");
  return cmd;
}

}  // namespace drovan::commands
