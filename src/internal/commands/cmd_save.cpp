// The save command: its record, flags and action.
#include "internal/commands/client/client.h"
#include "internal/commands/registry.h"
#include "internal/commands/save.h"
#include "pkg/biurl/biurl.h"

namespace drovan::commands {
namespace {

// Gathers the save flags into options and passes them, with both output streams and two callbacks,
// to runSaveWithClientFactory, which carries out the save. One callback builds the mutation client
// and the other finds the web-link base of a client it is given. No client is built before that
// call, so its callee decides when one is needed.
const char kSaveLong[] =
    "将导出的 ETL 与服务端当前版本合并后保存到 BI 系统。\n"
    "需要先执行 export 命令生成 _exported.json。\n"
    "\n"
    "保存流程：\n"
    "  1. 读取本地导出的 ETL JSON\n"
    "  2. 从 BI 获取当前版本的 ETL 作为 base（使用 edit API）\n"
    "  3. 将导出的 meta 合并到 base 的 actions 中\n"
    "  4. 调用 BI 的 direct-save API 保存\n"
    "\n"
    "示例:\n"
    "  drovan save --dir /tmp/my-etl";

// The action of `save`.
Error runSave(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)args;
  cli::FlagSet& flags = cmd.Flags();
  saveOptions opts;
  opts.dir = flags.GetString("dir");
  opts.skipDirCheck = flags.GetBool("skip-dir-check");
  opts.dryRun = flags.GetBool("dry-run");
  opts.format = flags.GetString("format");
  opts.allowOutputReplacement = flags.GetBool("allow-output-replacement");
  // Holds `cmd` by reference, so it may be called only while runSave is running. A failure to
  // build the client comes back as the error of the result.
  auto factory = [&cmd]() -> Result<saveClientHandle> {
    auto built = getMutationAPIClient(cmd.Err());
    if (!built.ok()) return built.error();
    return saveClientHandle(*built);
  };
  // Captures nothing: the base is worked out from the client passed in, so links follow the
  // environment that client addresses.
  auto linkBase = [](const pkg::clifetch::APIClient& client) {
    return resourceLinkBase(client, [](const pkg::clifetch::Client& handle) { return pkg::biurl::BaseURL(handle); });
  };
  return runSaveWithClientFactory(opts, cmd.Out(), cmd.Err(), factory, linkBase);
}

}  // namespace

std::unique_ptr<cli::Command> newSaveCommand() {
  auto cmd = std::make_unique<cli::Command>("save", "保存 ETL 到 BI 服务器", kSaveLong);
  cmd->action = runSave;
  cli::FlagSet& flags = cmd->Flags();
  flags.Bool("skip-dir-check", "", false, "跳过 ETL parentDirId 和输出数据集 parentDirId 目录树类型校验");
  flags.Bool("dry-run", "", false, "只检查保存影响，不调用 direct-save");
  flags.String("format", "", "text", "输出格式: text 或 json");
  flags.Bool("allow-output-replacement", "", false, "显式允许移除已绑定输出并创建新输出数据集");
  return cmd;
}

}  // namespace drovan::commands
