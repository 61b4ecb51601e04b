// The json2go command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kJSON2GoLong[] =
    "将 ETL actions JSON 文件反向生成 etl.go + *.sql + meta.json。\n"
    "支持 platform 为 \"bi\"（BI ETL）和 \"workflow\"（离线开发数据流）的 JSON。\n"
    "\n"
    "此命令供其他工具（如 wendle）通过子进程调用来复用 importer。\n"
    "与 go2json 命令类似，不依赖 workspace state，纯函数式调用。\n"
    "\n"
    "临时目录策略：所有文件先生成到输出目录旁的临时目录，全部成功后才移入输出目录；\n"
    "失败时不会留下半成品，也不会破坏输出目录中已有的可编辑文件。\n"
    "\n"
    "兜底 SQL：脚本 API 无法表达的节点类型会在本地生成 SQL；检测到已登录的 kestrum 时，\n"
    "会向平台查询上游节点的 schema，以生成更准确的 SQL。\n"
    "\n"
    "示例:\n"
    "  drovan json2go --input /tmp/flow/_input.json --output-dir /tmp/flow/etl";

// The action of `json2go`.
Error runImport(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("json2go");
}

}  // namespace

std::unique_ptr<cli::Command> newJSON2GoCommand() {
  auto cmd = std::make_unique<cli::Command>("json2go", "将 ETL JSON 转换为 Go 脚本（内部命令，供 wendle 等工具子进程调用）", kJSON2GoLong);
  cmd->hidden = true;
  cmd->action = runImport;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("input", "", "", "输入 JSON 文件路径 (必填)");
  flags.String("output-dir", "", "", "输出目录路径，生成 etl.go/meta.json/*.sql (必填)");
  cmd->MarkFlagRequired("input");
  cmd->MarkFlagRequired("output-dir");
  return cmd;
}

}  // namespace drovan::commands
