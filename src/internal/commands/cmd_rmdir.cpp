// The rmdir command: its record, flags and action.
#include "base/fmt/format.h"
#include "base/fmt/value.h"
#include "base/json/json.h"
#include "base/json/members.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/client/client.h"
#include "internal/commands/prep/dirtree.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/error_text.h"
#include "internal/commands/support/replies.h"

namespace drovan::commands {
namespace {

// Deletes one ETL directory after checking that it is empty. The action finds the id in the
// directory tree, looks at its child directories there, and asks the directory search for the
// flows it holds; both must come up empty. Without --yes it then shows the target and stops with
// an error. After the delete request the tree is fetched again, and success is reported only when
// the id is gone from it.
const char kRmdirLong[] =
    "删除 ETL 目录树中的空目录，与 mkdir 对称。\n"
    "\n"
    "目录必须为空：只要还有子目录或 ETL 就一律拒绝，本命令不提供任何级联删除，\n"
    "请先用 drovan move 把 ETL 移走或删除子目录。数据集目录请用 tamsel dir delete。\n"
    "\n"
    "注意：目录删除是物理删除，不进回收站、不可恢复。\n"
    "\n"
    "示例:\n"
    "  drovan rmdir <dirId>          # 只预览目标信息，不删除\n"
    "  drovan rmdir <dirId> --yes    # 确认删除";

// At most this many children and flows are listed for a non-empty directory.
constexpr size_t kMaxListedChildren = 20;

// A member in its default text form; "<nil>" when it is missing.
std::string memberText(const json::Value& obj, const char* key) {
  const json::Value* m = json::MemberOf(obj, key);
  return m ? fmt::FormatValue(*m) : "<nil>";
}

// The flow objects in a directory: the first page (at most 500) of the
// directory search. A reply whose shape is not a "contents" list is an
// error, so an unreadable reply never passes for an empty directory.
Result<std::vector<json::Value>> listETLsInDir(const pkg::clifetch::APIClient& client, const std::string& dirID) {
  // One page is enough for the caller's decision, since a single flow already blocks the delete.
  // In a directory with more than 500 flows, the count in the refusal is that of the page.
  const std::string query = url::EncodeQuery({{"dirId", {dirID}},
                                              {"dirType", {"ETL"}},
                                              {"limit", {"500"}},
                                              {"offset", {"0"}},
                                              {"orderBy", {"fileType"}},
                                              {"permissionType", {"ALL"}},
                                              {"resourceOnly", {"true"}},
                                              {"searchCategory", {"ALL"}}});
  auto reply = client.Do("GET", "/api/directory/ETL/search?" + query, "");
  if (!reply.ok()) return reply.error();
  auto obj = acceptedReply(*reply);
  if (!obj.ok()) return obj.error();
  const json::Value page = unwrapAPIResponse(*obj);
  auto contents = page.find("contents");
  if (contents == page.end() || !contents->is_array()) {
    return Error::New("无法识别目录搜索响应（缺少 contents 列表），不能确认目录为空，未删除");
  }
  return actionArray(*contents);
}

// The listing of a non-empty directory: object children first, then the
// flows, at most 20 lines and a summary line when there are more.
std::string formatRmdirChildren(const json::Value& children, const std::vector<json::Value>& flows) {
  std::vector<std::string> lines;
  auto add = [&](const char* mark, const json::Value& item, const char* idKey) {
    // Entries beyond the cap are dropped here, yet the total below still counts them.
    if (lines.size() < kMaxListedChildren) {
      lines.push_back(fmt::Sprintf("  - [%s] %s (%s)", mark, memberText(item, "name"), memberText(item, idKey)));
    }
  };
  // The two kinds keep their id under different members: "id" for a directory and "dataFlowId" for
  // a flow.
  for (const json::Value& child : actionArray(children)) add("目录", child, "id");
  for (const json::Value& flow : flows) add("ETL", flow, "dataFlowId");
  // With 15 child directories and 10 flows the total is 25: all 15 directories and the first 5
  // flows are listed, then the summary line gives 25 and 20.
  const size_t total = arrayLen(children) + flows.size();
  if (total > kMaxListedChildren) {
    lines.push_back(fmt::Sprintf("  ... 共 %d 项，仅列出前 %d 项", total, kMaxListedChildren));
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The action of `rmdir`. Nothing is deleted unless every check passed and
// --yes is given.
Error runRmdir(cli::Command& cmd, const std::vector<std::string>& args) {
  const std::string dirID = text::TrimSpace(args.at(0));
  if (dirID.empty()) return Error::New("必须指定 dirId");
  auto client = getMutationAPIClient(cmd.Err());
  if (!client.ok()) return client.error();
  const pkg::clifetch::APIClient& api = **client;

  auto tree = fetchDirectoryTree(api, kTreeETL);
  if (!tree.ok()) return Error::Wrap("获取 ETL 目录树失败", tree.error());
  // The root is refused before the lookup, so it is rejected even when it holds nothing.
  if (memberText(*tree, "id") == dirID) return Error::New("根目录 " + dirID + " 不可删除");
  const json::Value* node = findDirTreeNode(&*tree, dirID);
  // The dataset tree is fetched only to give a more helpful refusal. If that fetch fails, its
  // error is ignored and the plain "not found" message is used; neither path deletes anything.
  if (node == nullptr) {
    auto datasets = fetchDirectoryTree(api, kTreeDataSet);
    if (datasets.ok() && treeContainsID(&*datasets, dirID)) {
      return Error::New(fmt::Sprintf(
          "目录 %s 属于数据集(DATA_SET)目录树，不属于 ETL 目录树\n数据集目录请用: tamsel dir delete %s --yes", dirID,
          shellWord(dirID)));
    }
    return Error::New("目录 " + dirID + " 未在 ETL 目录树中找到；可用 kestrum etl tree 查看有效目录 ID");
  }

  const std::string name = memberText(*node, "name");
  // children is a reference to either the node's list or this empty array, so nothing is copied;
  // being static, the array outlives the reference. A missing or non-array "contents" counts as no
  // child directories.
  static const json::Value noChildren = json::Value::array();
  auto contents = node->find("contents");
  const json::Value& children = contents != node->end() && contents->is_array() ? *contents : noChildren;

  // The flows are queried with or without --yes, so the preview can state that the directory is
  // empty. A failed query ends the command instead of counting as zero flows.
  auto flows = listETLsInDir(api, dirID);
  if (!flows.ok()) return Error::Wrap("查询目录内 ETL 失败", flows.error());
  if (!children.empty() || !flows->empty()) {
    return Error::New(fmt::Sprintf(
        "目录 %s (%s) 非空，含 %d 个子目录、%d 个 ETL:\n%s\n请先移走或删除这些内容（本命令不提供级联删除）:\n"
        "  移走 ETL: drovan move <etlId...> --dir-id <目标ETL目录>\n  查看子目录: kestrum etl tree",
        dirID, name, children.size(), flows->size(), formatRmdirChildren(children, *flows)));
  }

  // Ending with an error keeps a run without --yes from looking like a finished delete to a
  // calling script.
  if (!cmd.Flags().GetBool("yes")) {
    std::ostream& err = cmd.Err();
    err << "即将删除 ETL 目录: " << name << "\n";
    err << "  dirId: " << dirID << "\n";
    err << "  目录为空（0 个子目录、0 个 ETL）\n";
    err << "警告: 目录删除是物理删除，不进回收站、不可恢复。\n";
    err << "确认无误请重跑并加上 --yes\n";
    return Error::New("操作已取消");
  }

  auto deleted = api.Do("POST", "/api/oridel/directory/" + url::PathEscape(dirID), "");
  if (!deleted.ok()) {
    // When a platform message can be drawn from the error text, it is shown with a hint about the
    // usual conditions, and the original error stays attached as the cause. Otherwise the error is
    // wrapped as it is.
    std::string message = extractBIErrorMessage(deleted.error().Text());
    if (!message.empty()) return Error::WithCause("删除目录失败（目录须为空且有删除权限）: " + message, deleted.error());
    return Error::Wrap("删除目录失败", deleted.error());
  }
  // The content of the delete reply is not examined; the tree read back decides. If this read
  // fails, the outcome is unknown, so the message says that the request was already submitted.
  auto after = fetchDirectoryTree(api, kTreeETL);
  if (!after.ok()) return Error::Wrap("删除请求已提交，但回读目录树失败", after.error());
  if (findDirTreeNode(&*after, dirID) != nullptr) {
    return Error::New("删除请求已提交，但回读时目录 " + dirID + " 仍存在");
  }
  cmd.Out() << "✓ ETL 目录 " << dirID << " (" << name << ") 已删除\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newRmdirCommand() {
  auto cmd = std::make_unique<cli::Command>("rmdir <dir_id>", "删除空的 ETL 目录（物理删除，不可恢复）", kRmdirLong);
  // Exactly one argument is required, which is what lets the action read args.at(0) without a
  // check of its own.
  cmd->args = cli::ExactArgs(1);
  cmd->action = runRmdir;
  cli::FlagSet& flags = cmd->Flags();
  flags.Bool("yes", "", false, "确认删除（不加则只打印目标信息并取消）");
  return cmd;
}

}  // namespace drovan::commands
