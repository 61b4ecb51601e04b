// The mkdir command: its record, flags and action.
#include "base/fmt/format.h"
#include "internal/commands/dirops.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/links.h"

namespace drovan::commands {
namespace {

// Creates one directory under a given parent and prints its new id for use with create. The
// builder binds one positional name and two flags to the action, which checks the type, obtains a
// client, posts the request, takes the id out of the reply and checks that id before it reports
// success. Progress and result go to standard output, and a failing step ends the command with an
// error.
const char kMkdirLong[] =
    "在 BI 系统的指定父目录下创建新的子目录。\n"
    "\n"
    "父目录 ID 可通过 kestrum 的目录树命令获取：\n"
    "  kestrum etl tree\n"
    "\n"
    "创建后返回新目录的 dirId，可用于 create 命令的 --parent-dir 参数。\n"
    "\n"
    "示例:\n"
    "  drovan mkdir \"ODS\" --parent abc123def456\n"
    "  drovan mkdir \"DM层\" --parent abc123def456 --type DATA_SET";

// The action of `mkdir`.
Error runMkdir(cli::Command& cmd, const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  const cli::FlagSet& flags = cmd.Flags();
  const std::string parent = flags.GetString("parent");
  const std::string dirType = flags.GetString("type");
  // The match is exact, so "etl" in lower case is refused. It comes before a client is obtained,
  // so a wrong type sends no create request.
  if (dirType != "ETL" && dirType != "DATA_SET") {
    return Error::New("不支持的目录类型: " + dirType + "，仅支持 ETL 或 DATA_SET");
  }
  auto client = getMutationAPIClient(cmd.Err());
  if (!client.ok()) return client.error();

  std::ostream& out = cmd.Out();
  const std::string body = directoryCreateBody(name, parent, dirType);
  out << fmt::Sprintf("正在创建目录 \"%s\" (类型: %s, 父目录: %s) ...\n", name, dirType, parent);
  auto reply = postDirectoryCreate(**client, body);
  if (!reply.ok()) return Error::Wrap("创建目录失败", reply.error());
  json::Value replyObject;
  auto id = directoryIDOfReply(*reply, &replyObject);
  if (!id.ok()) return Error::Wrap("解析响应失败", id.error());
  // An empty id without an error still counts as a failure; the message includes replyObject,
  // which was handed to the call above, to show what came back.
  if (id->empty()) return Error::New(fmt::Sprintf("创建目录失败：响应中缺少 dirId: %v", replyObject));
  if (Error e = checkNewDirectoryID(*id, dirType)) return e;

  out << "\n目录创建成功:\n";
  out << "  名称:     " << name << "\n";
  out << "  目录 ID:  " << *id << "\n";
  out << "  类型:     " << dirType << "\n";
  out << "  父目录:   " << parent << "\n";
  std::string link = dirLink(commandLinkBase(*client), dirType, *id);
  // The link line is optional: an empty link is skipped and the command still succeeds.
  if (!link.empty()) out << "  链接:     " << link << "\n";
  out << "\n可在 create 命令中使用此目录 ID:\n";
  out << "  drovan create --name \"ETL名称\" --parent-dir " << shellWord(*id) << "\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newMkdirCommand() {
  auto cmd = std::make_unique<cli::Command>("mkdir <name> --parent <parent_dir_id>", "在 BI 系统中创建 ETL 子目录", kMkdirLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runMkdir;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("parent", "", "", "父目录 ID (必填)");
  flags.String("type", "", "ETL", "目录类型: ETL 或 DATA_SET (默认 ETL)");
  cmd->MarkFlagRequired("parent");
  return cmd;
}

}  // namespace drovan::commands
