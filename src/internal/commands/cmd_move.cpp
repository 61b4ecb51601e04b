// The move command: its record, flags and action.
#include <set>

#include "base/fmt/format.h"
#include "base/json/json.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/dirops.h"
#include "internal/commands/prep/dirtree.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/links.h"
#include "internal/commands/support/replies.h"

namespace drovan::commands {
namespace {

// Moves one or more flows into a target directory in a single batch request. The ids are
// normalised, the target is checked and each flow is read before anything is posted, because the
// request carries names next to ids. If the request fails or its reply is not accepted, the flows
// are read back and their current parent decides between success and error. A dry run stops after
// printing the request.
const char kMoveLong[] =
    "移动一个或多个lumeno ETL 到 ETL 目录树中的指定目录。\n"
    "目标目录 ID 必须来自 kestrum etl tree 返回的 ETL 目录树，而不是 DATA_SET 或 workflow 目录树。\n"
    "命令会先读取 ETL 名称，再调用批量移动接口 /api/etl/move，避免手写内部接口时误用单数字段。\n"
    "\n"
    "示例:\n"
    "  drovan move <etl_id> --dir-id <etl_dir_id>\n"
    "  drovan move <etl_id1> <etl_id2> --dir-id <etl_dir_id>\n"
    "  drovan move <etl_id> --dir-id <etl_dir_id> --dry-run";

const char kMovePath[] = "/api/etl/move";

using moveClient = pkg::clifetch::APIClient;

// What is read of one flow.
struct etlMoveInfo {
  std::string ID;
  std::string Name;
  std::string ParentDirID;
};

// The ids trimmed, blanks dropped, each kept at its first occurrence.
std::vector<std::string> normalizeMoveIDs(const std::vector<std::string>& args) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const std::string& arg : args) {
    std::string id = text::TrimSpace(arg);
    // insert(...).second is true just for an id not seen before, so the arguments "b", " a ", "b"
    // yield b, a. The set tests membership while the vector keeps the order.
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

// Used on both sides of the move: before it for the name, and after a failed request for the
// parent. The ID stored is the one asked for, not one taken from the reply.
Result<etlMoveInfo> fetchETLMoveInfo(const moveClient& client, const std::string& id) {
  auto reply = client.Do("GET", "/api/etl/" + url::PathEscape(id), "");
  if (!reply.ok()) return reply.error();
  auto parsed = flowRecordOfReply(*reply);
  if (!parsed.ok()) return parsed.error();
  const json::Value& flow = *parsed;
  etlMoveInfo info{id, json::FirstTextOf(flow, {"name", "dataFlowName"}, json::Trim::kKeep), ""};
  // A flow without a name goes by its id, so the names list of the request gets no empty entry.
  if (info.Name.empty()) info.Name = id;
  auto parent = flow.find("parentDirId");
  // A missing or non-text parent leaves the field empty. The confirmation then reports a mismatch,
  // since the target is never empty there.
  if (parent != flow.end() && parent->is_string()) info.ParentDirID = parent->get<std::string>();
  return info;
}

// Stops at the first flow that cannot be read, so one bad id keeps the whole batch from being
// posted. On success there is one record for each id, in the same order.
Result<std::vector<etlMoveInfo>> fetchETLMoveInfos(const moveClient& client, const std::vector<std::string>& ids) {
  std::vector<etlMoveInfo> infos;
  for (const std::string& id : ids) {
    auto info = fetchETLMoveInfo(client, id);
    if (!info.ok()) return fmt::Errorf("移动预检失败: 无法读取 ETL %s: %w", id, info.error());
    infos.push_back(std::move(*info));
  }
  return infos;
}

// The two lists are parallel: position i in both belongs to the same flow. Flow a named Sales and
// an unnamed flow b, moved to t, give dataFlowIds [a, b], dataFlowNames [Sales, b] and parentDirId
// t.
json::Value buildETLMovePayload(const std::vector<etlMoveInfo>& infos, const std::string& target) {
  json::Value ids = json::Value::array();
  json::Value names = json::Value::array();
  for (const etlMoveInfo& info : infos) {
    ids.push_back(info.ID);
    names.push_back(info.Name);
  }
  return json::Value{{"dataFlowIds", std::move(ids)}, {"dataFlowNames", std::move(names)}, {"parentDirId", target}};
}

void printMoveDryRun(std::ostream& out, const json::Value& body) {
  json::Value request{{"body", body}, {"method", "POST"}, {"path", kMovePath}};
  out << json::MarshalIndent(request, "", "  ") << "\n";
}

// Nothing when every flow now lies in the target; else what was found first.
Error confirmETLMove(const moveClient& client, const std::vector<std::string>& ids, const std::string& target) {
  for (const std::string& id : ids) {
    auto info = fetchETLMoveInfo(client, id);
    if (!info.ok()) return fmt::Errorf("读取 ETL %s 失败: %w", id, info.error());
    if (info->ParentDirID != target) {
      return Error::New(fmt::Sprintf("ETL %s 当前 parentDirId=%q，期望 %q", id, info->ParentDirID, target));
    }
  }
  return {};
}

void printMoveSuccess(std::ostream& out, const std::vector<std::string>& ids, const std::string& target,
                      const std::string& linkBase) {
  // A single flow gets its own location output; for several, just the count is printed. The
  // directory link follows in both cases.
  if (ids.size() == 1) {
    out << fmt::Sprintf("✓ ETL %s 已移动到目录 %s\n", ids[0], target);
    printETLLocation(out, linkBase, ids[0], nullptr);
  } else {
    out << fmt::Sprintf("✓ %d 个 ETL 已移动到目录 %s\n", ids.size(), target);
  }
  printETLDirLink(out, linkBase, target);
}

Error runMoveWithClient(cli::Command& cmd, const ClientHandle& client, const std::vector<std::string>& args) {
  const std::vector<std::string> ids = normalizeMoveIDs(args);
  if (ids.empty()) return Error::New("必须指定至少一个 ETL ID");
  const cli::FlagSet& flags = cmd.Flags();
  const std::string target = text::TrimSpace(flags.GetString("dir-id"));
  if (target.empty()) return Error::New("必须通过 --dir-id 指定目标 ETL 目录 ID");
  const moveClient& api = *client;
  // The target is checked before the flows are read, so a wrong directory ends the command without
  // a request for each flow.
  if (Error e = validateDirectoryRefs(api, {{target, kTreeETL, "--dir-id"}}, flags.GetBool("skip-dir-check"))) {
    return e;
  }
  auto infos = fetchETLMoveInfos(api, ids);
  if (!infos.ok()) return infos.error();
  const json::Value body = buildETLMovePayload(*infos, target);
  // A dry run also needs the client and the reads above, because the names in the printed body
  // come from the platform.
  if (flags.GetBool("dry-run")) {
    printMoveDryRun(cmd.Out(), body);
    return {};
  }

  cmd.Err() << fmt::Sprintf("正在移动 %d 个 ETL 到目录 %s ...\n", ids.size(), target);
  auto moved = api.Do("POST", kMovePath, json::Marshal(body));
  // A reply that reports a failure, or is no JSON object, does not show the
  // move either; the flows read back tell what happened.
  const Error failed = moved.ok() ? acceptedReply(*moved).error() : moved.error();
  if (failed) {
    // The platform may report an error for a move that took effect.
    if (Error unconfirmed = confirmETLMove(api, ids, target)) {
      return fmt::Errorf("移动 ETL 失败: %w；读回确认也未通过: %v", failed, unconfirmed);
    }
    // The move counts as done here, so the reported error is lowered to a warning and the normal
    // success output follows.
    cmd.Err() << "警告: " << kMovePath << " 返回错误，但读回确认移动已生效: " << failed.Text() << "\n";
  }
  printMoveSuccess(cmd.Out(), ids, target, commandLinkBase(client));
  return {};
}

// The action of `move`.
Error runMove(cli::Command& cmd, const std::vector<std::string>& args) {
  auto client = getMutationAPIClient(cmd.Err());
  if (!client.ok()) return client.error();
  return runMoveWithClient(cmd, *client, args);
}

}  // namespace

std::unique_ptr<cli::Command> newMoveCommand() {
  auto cmd = std::make_unique<cli::Command>("move <etl_id> [etl_id...] --dir-id <parent_dir_id>", "移动 ETL 到指定目录", kMoveLong);
  cmd->args = cli::MinimumNArgs(1);
  cmd->action = runMove;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("dir-id", "d", "", "目标 ETL 目录 ID");
  flags.Bool("skip-dir-check", "", false, "跳过目标目录 ETL 树类型校验");
  flags.Bool("dry-run", "", false, "只输出将调用的接口和请求体，不实际移动");
  return cmd;
}

}  // namespace drovan::commands
