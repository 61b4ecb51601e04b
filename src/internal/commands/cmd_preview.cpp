// The preview command: its record, flags and action.
#include <ostream>
#include <set>

#include "base/fmt/format.h"
#include "internal/commands/client/client.h"
#include "internal/commands/commands.h"
#include "internal/commands/prep/inputschema.h"
#include "internal/commands/prep/joinaliases.h"
#include "internal/commands/preview.h"
#include "internal/commands/registry.h"
#include "internal/etllint/etllint.h"
#include "internal/workspace/workspace.h"
#include "pkg/render/render.h"

namespace drovan::commands {
namespace {

// Previews chosen nodes of the locally exported flow and prints a table for each node that
// succeeds. The action turns flags into options for a runner, which gets its client from a
// factory. The runner loads the saved state and the export, prepares input schemas, lints,
// resolves aliases and starts a session, then reads the outcomes in node order. At the end the
// state's Previewed mark is saved, unless a node failed.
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

// The separator goes before each part but the first: {"a", "b"} with ", " gives "a, b", and no
// parts give an empty text.
std::string joinTexts(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : sep) + parts[i];
  return out;
}

// The action of `preview`.
Error runPreview(cli::Command& cmd, const std::vector<std::string>& args) {
  cli::FlagSet& flags = cmd.Flags();
  previewCommandOptions opts;
  opts.dir = flags.GetString("dir");
  opts.timeoutSeconds = flags.GetInt("timeout");
  opts.limit = flags.GetInt("limit");
  opts.requireNonempty = flags.GetBool("require-nonempty");
  opts.maxParallel = flags.GetInt("max-parallel");
  return runPreviewWithClientFactory(args, opts, defaultPreviewClientFactory, cmd.Out(), cmd.Err());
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

// Keeps the first occurrence of each non-empty id. Nothing is trimmed, so " a" and "a" remain two
// ids. The order of the result is also the order of the output.
std::vector<std::string> dedupePreviewNodeIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& id : ids)
    if (!id.empty() && seen.insert(id).second) out.push_back(id);
  return out;
}

// The ids of the exported nodes, in document order, at most 20 of them
// (then "… 共 N 个").
static std::string exportedNodeList(const json::Value& meta) {
  constexpr size_t kShown = 20;
  std::string out;
  size_t count = 0;
  for (const json::Value& node : meta) {
    if (!node.is_object()) continue;
    auto id = node.find("id");
    if (id == node.end() || !id->is_string()) continue;
    if (count++ < kShown) out += (out.empty() ? "" : ", ") + id->get<std::string>();
  }
  // The count keeps rising after the list is full, so the total is right: 25 ids list the first 20
  // and then report 25.
  if (count > kShown) out += fmt::Sprintf(" …（共 %d 个）", count);
  return out;
}

// An export without "meta" is treated as having no such node rather than as an error.
bool nodeExists(const json::Value& exported, const std::string& nodeID) {
  auto meta = exported.find("meta");
  return meta != exported.end() && findActionByID(*meta, nodeID) != nullptr;
}

Result<previewClientPtr> defaultPreviewClientFactory() {
  Result<ClientHandle> client = getAPIClient();
  if (!client.ok()) return client.error();
  return previewClientPtr(*client);
}

// The cheap local checks come first: ids, directory, state, export and the existence of each node.
// The factory is called only after they pass, so a mistyped id is refused without a client.
Error runPreviewWithClientFactory(const std::vector<std::string>& args, const previewCommandOptions& opts,
                                  const previewClientFactory& factory, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> nodeIDs = dedupePreviewNodeIDs(args);
  if (nodeIDs.empty()) return Error::New("必须提供至少一个非空的节点 ID");
  if (opts.dir.empty()) return Error::New("请使用 --dir 指定工作目录");
  Result<workspace::State> state = workspace::LoadState(opts.dir);
  if (!state.ok()) return workspaceStateError(opts.dir, state.error());
  if (!workspace::HasExportedJSON(opts.dir)) {
    return Error::New("尚未导出，请先执行 drovan export --dir " + shellWord(opts.dir));
  }
  Result<json::Value> exported = workspace::LoadExportedJSON(opts.dir);
  if (!exported.ok()) return exported.error();
  auto meta = exported->find("meta");
  if (meta == exported->end() || !meta->is_array() || meta->empty()) return Error::New("导出的 ETL 中没有节点");
  for (const std::string& id : nodeIDs)
    if (!nodeExists(*exported, id)) {
      return Error::New(fmt::Sprintf("节点 %s 不存在于导出的 ETL 中；导出中的节点: %s", id, exportedNodeList(*meta)));
    }
  warnStaleExport(opts.dir, *state, err);

  Result<previewClientPtr> client = factory();
  if (!client.ok()) return client.error();
  // A factory can succeed and still hand over a null pointer; it is refused here because the
  // client is dereferenced just below.
  if (*client == nullptr) return Error::New("没有可用的平台客户端");
  Result<json::Value> prepared = prepareExportedInputSchemas(**client, *exported);
  if (!prepared.ok()) return fmt::Errorf("预览前输入 schema 检查失败: %w", prepared.error());
  // The lint looks at the prepared document, not at the export as loaded. Lint errors end the
  // command before the session starts, while warnings are printed and let it go on.
  if (Error lintErr = runLocalLintPreflight("预览", *prepared, err, opts.dir)) return lintErr;
  Result<json::Value> resolved = exportedWithResolvedInputAliases(*exported, *prepared);
  if (!resolved.ok()) return resolved.error();
  auto actions = resolved->find("meta");
  // The earlier check covered the loaded export; this is a newly built document, and its node list
  // is what the session will run.
  if (actions == resolved->end() || !actions->is_array() || actions->empty()) {
    return Error::New("准备后的 ETL 中没有节点");
  }
  std::string flowName;
  if (auto name = prepared->find("name"); name != prepared->end() && name->is_string()) {
    flowName = name->get<std::string>();
  }

  previewRunOptions runOpts;
  runOpts.client = *client;
  runOpts.actions = *actions;
  runOpts.nodeIDs = nodeIDs;
  runOpts.flowID = state->ETLID;
  runOpts.flowName = flowName;
  runOpts.timeoutSeconds = opts.timeoutSeconds;
  runOpts.maxParallel = opts.maxParallel;
  previewSession session(std::move(runOpts), err);
  Result<previewRunResult> run = session.Run();
  // This error concerns the run as a whole. Failures of single nodes arrive in the outcomes and
  // are gathered below.
  if (!run.ok()) return run.error();

  // The deadline is judged once, now that every batch has ended.
  const bool timedOut = session.ContextErr().Is(errDeadlineExceeded());
  std::vector<std::string> failures;
  std::vector<Error> failureCauses;  // the nodes' own errors, kept under the joined text
  std::vector<std::string> emptyNodes;
  for (size_t i = 0; i < nodeIDs.size(); ++i) {
    const std::string& node = nodeIDs[i];
    // Outcomes and task ids are matched to nodes by position, so nodeIDs must stay the same list,
    // in the same order, as the one given to the session.
    const pollOutcome& outcome = run->outcomes[i];
    if (outcome.err) {
      // Once the deadline has passed, each failed node is reported as a timeout, whatever its own
      // error says, and that error is not kept as a cause. Without a task id there is nothing to
      // cancel.
      if (timedOut) {
        if (!run->taskIDs[i].empty()) cancelTask(session.Client(), run->taskIDs[i]);
        failures.push_back(fmt::Sprintf("节点 %s: 预览超时 (%ds)，已取消任务", node, opts.timeoutSeconds));
      } else {
        failures.push_back(fmt::Sprintf("节点 %s: %v", node, outcome.err));
        failureCauses.push_back(outcome.err);
      }
      // A failed node prints no table but does not end the loop, so results that did arrive for
      // other nodes are still shown.
      continue;
    }
    if (nodeIDs.size() > 1) out << fmt::Sprintf("\n===== 节点 %s =====\n", node);
    pkg::render::TabularData table = buildPreviewTabular(outcome.data, state->ETLID, node);
    // Emptiness is judged before the limit is applied, so a small --limit cannot make a node with
    // rows count as empty.
    if (table.Rows.empty()) emptyNodes.push_back(node);
    applyPreviewLimit(table, outcome.elapsed, opts.limit);
    out << pkg::render::RenderTabular(table, "auto");
    // Flushed before the warnings go to the other stream, so that on a terminal the table comes
    // ahead of the warnings about it.
    out.flush();
    // The warnings are built from the full outcome data, not from the table already cut to the
    // limit.
    for (const std::string& warning : buildJoinNullWarnings(*actions, node, outcome.data)) {
      session.WriteErr(fmt::Sprintf("\n警告: %s\n", warning));
    }
  }

  if (!failures.empty()) {
    // An interrupt replaces the list of node failures. The cancellations are read after the wait,
    // so the message can tell confirmed cancels from tasks that may still run.
    if (session.Interrupted()) {
      session.waitForCancelTask();
      const previewCancellations cancels = session.Cancellations();
      if (cancels.mayStillRun.empty()) {
        return fmt::Errorf("预览已中断，已取消 %d 个预览任务: %w", cancels.cancelled.size(), ErrInterrupted());
      }
      return fmt::Errorf("预览已中断，已取消 %d 个预览任务；任务 %s 未确认取消，可能仍在运行: %w",
                         cancels.cancelled.size(), joinTexts(cancels.mayStillRun, ", "), ErrInterrupted());
    }
    return Error::WithCause(fmt::Sprintf("获取预览结果失败: %s", joinTexts(failures, "; ")), Error::Join(failureCauses));
  }
  // A copy of the loaded state is changed, and only its Previewed mark; the other members are
  // written back as they were loaded.
  workspace::State next = *state;
  if (!emptyNodes.empty()) {
    // With --require-nonempty an empty result stores false, which also clears a true left by an
    // earlier preview. The state is saved before the error is returned, so the mark is right even
    // though the command fails.
    next.Previewed = !opts.requireNonempty;
    if (Error saveErr = workspace::SaveState(opts.dir, next)) return fmt::Errorf("更新工作区预览状态失败: %w", saveErr);
    const std::string ids = joinTexts(emptyNodes, ", ");
    if (opts.requireNonempty) {
      return Error::New(fmt::Sprintf(
          "节点 %s 预览结果为 0 行，--require-nonempty 要求至少返回 1 行；请检查 JOIN、筛选条件和输入数据后重试", ids));
    }
    session.WriteErr(fmt::Sprintf(
        "\n警告: 节点 %s 预览执行成功但结果为 0 行，仅表示 ETL 可以执行，不代表数据有效；请检查 JOIN、筛选条件和输入数据后再决定是否保存。"
        "自动化流程可使用 --require-nonempty 阻止继续执行\n",
        ids));
    return Error();
  }
  // Reached only when no node failed and each one returned at least one row.
  next.Previewed = true;
  if (Error saveErr = workspace::SaveState(opts.dir, next)) return fmt::Errorf("更新工作区预览状态失败: %w", saveErr);
  session.WriteErr("\n预览验证通过，可执行 drovan save --dir " + shellWord(opts.dir) + " 保存到 BI 服务器\n");
  return Error();
}

}  // namespace drovan::commands
