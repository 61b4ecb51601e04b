// The mkdir-pair command: its record, flags and action.
#include "base/fmt/format.h"
#include "internal/commands/dirops.h"
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

const char kMkdirPairLong[] =
    "在 BI 系统中同时创建 ETL 目录和 DATA_SET 目录（两棵独立的目录树）。\n"
    "\n"
    "创建 ETL 时常需要同名目录在两棵树中各创建一次，并分别把 ETL 的\n"
    "parentDirId 和输出数据集的 parentDirId 填对。此命令一次完成。\n"
    "\n"
    "父目录 ID 可通过 kestrum 获取：\n"
    "  kestrum etl tree       # ETL 目录树\n"
    "  kestrum ds tree        # 数据集目录树\n"
    "\n"
    "示例:\n"
    "  drovan mkdir-pair \"ODS\" --etl-parent abc123 --ds-parent def456";

// Creates one directory of the pair, announcing it on `progress`; the new
// id, or the platform's message, or the request's error.
Result<std::string> createDirectory(const pkg::clifetch::APIClient& client, std::ostream& progress,
                                    const std::string& name, const std::string& parentID,
                                    const std::string& dirType) {
  progress << fmt::Sprintf("正在创建 %s 目录 \"%s\" (父目录: %s)...\n", dirType, name, parentID);
  auto reply = postDirectoryCreate(client, directoryCreateBody(name, parentID, dirType));
  if (!reply.ok()) return reply.error();
  auto id = directoryIDOfReply(*reply, nullptr);
  if (!id.ok()) return Error::Wrap("解析响应失败", id.error());
  if (id->empty()) return Error::New("响应中缺少 dirId");
  if (Error e = checkNewDirectoryID(*id, dirType)) return e;
  return id;
}

// The action of `mkdir-pair`. Everything it writes goes to standard error.
Error runMkdirPair(cli::Command& cmd, const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  std::ostream& err = cmd.Err();
  auto client = getMutationAPIClient(err);
  if (!client.ok()) return client.error();

  const cli::FlagSet& flags = cmd.Flags();
  // Both directories are attempted; one that was created stays when the other fails.
  auto etl = createDirectory(**client, err, name, flags.GetString("etl-parent"), "ETL");
  auto ds = createDirectory(**client, err, name, flags.GetString("ds-parent"), "DATA_SET");
  err << "\n";

  if (etl.ok() && ds.ok()) {
    err << "✓ 目录创建成功:\n";
    err << "  ETL 目录 ID:      " << *etl << "\n";
    err << "  DATA_SET 目录 ID:  " << *ds << "\n";
    err << "\n可直接用于 create 命令:\n";
    err << "  drovan create --name \"ETL名称\" --parent-dir " << shellWord(*etl) << " --output-parent-dir " << shellWord(*ds)
        << "\n";
    return {};
  }
  if (!etl.ok() && ds.ok()) {
    err << "⚠ ETL 目录创建失败: " << etl.error().Text() << "\n";
    err << "✓ DATA_SET 目录创建成功: " << *ds << "\n";
    return Error::Wrap("ETL 目录创建失败", etl.error());
  }
  if (etl.ok()) {
    err << "✓ ETL 目录创建成功: " << *etl << "\n";
    err << "⚠ DATA_SET 目录创建失败: " << ds.error().Text() << "\n";
    return Error::Wrap("DATA_SET 目录创建失败", ds.error());
  }
  // Both failures stay findable under the one text.
  return Error::WithCause("两棵目录树均创建失败:\n  ETL: " + etl.error().Text() + "\n  DATA_SET: " + ds.error().Text(),
                          Error::Join({etl.error(), ds.error()}));
}

}  // namespace

std::unique_ptr<cli::Command> newMkdirPairCommand() {
  auto cmd = std::make_unique<cli::Command>("mkdir-pair <name> --etl-parent <id> --ds-parent <id>", "同时创建 ETL 和 DATA_SET 两个同名目录", kMkdirPairLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runMkdirPair;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("etl-parent", "", "", "ETL 目录的父目录 ID (必填)");
  flags.String("ds-parent", "", "", "DATA_SET 目录的父目录 ID (必填)");
  cmd->MarkFlagRequired("etl-parent");
  cmd->MarkFlagRequired("ds-parent");
  return cmd;
}

}  // namespace drovan::commands
