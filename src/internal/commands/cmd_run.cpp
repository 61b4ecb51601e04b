// The run command: its record, flags, action and order of steps.
#include <algorithm>
#include <chrono>
#include <ostream>

#include "base/fmt/format.h"
#include "internal/commands/client/client.h"
#include "internal/commands/dirops.h"
#include "internal/commands/registry.h"
#include "internal/commands/run.h"

namespace drovan::commands {
namespace {

// Triggers one flow, or hands over to the upstream mode, and with --wait also checks what the run
// produced. runETL turns the flags into options and a runContext, and runETLWithClient works only
// from that context. In a plain run the advisory checks come first, then the verification plans
// are prepared, the flow is triggered, and output placement and field registration are checked.
// The plans are handed from step to step, so the order of the calls matters. Without --wait the
// command ends after the trigger.
const char kRunLong[] =
    "触发指定 ETL 的执行。使用 --wait 等待执行完成后返回。\n"
    "\n"
    "执行是异步的：不加 --wait 时触发后立即返回，执行结果以 ETL 记录中的 lastExecution 为准。\n"
    "触发前会检查直接上游数据集状态；若发现 FAILED/失败态，会先输出警告但继续触发执行。\n"
    "\n"
    "--wait 会一直等到执行进入 FINISHED / FAILED / CANCELED；不加 --wait 时请用 kestrum etl get <etl_id> 在「最近执行」中查看结果。\n"
    "再次执行 run 会触发一次新的执行；只有对仍在运行的 ETL 执行 run --wait 才会跟随当前这次执行。\n"
    "\n"
    "示例:\n"
    "  drovan run <etl_id>                            # 触发后立即返回\n"
    "  drovan run <etl_id> --wait                     # 等待执行完成\n"
    "  drovan run <etl_id> --wait --timeout 600       # 最多等待 10 分钟\n"
    "  drovan run <etl_id> --run-upstream --dry-run   # 只输出上游拓扑执行计划\n"
    "  drovan run <etl_id> --run-upstream             # 按拓扑顺序执行上游链并等待\n"
    "  drovan run <etl_id> --skip-upstream-check      # 跳过上游数据集失败状态检查\n"
    "  drovan run <etl_id> --skip-join-type-check     # 跳过 JOIN 键类型不一致检查";

// The action of `run`: the flow id is taken as given.
Error runETL(cli::Command& cmd, const std::vector<std::string>& args) {
  cli::FlagSet& flags = cmd.Flags();
  runOptions opts;
  opts.wait = flags.GetBool("wait");
  opts.timeoutSeconds = flags.GetInt("timeout");
  opts.skipUpstreamCheck = flags.GetBool("skip-upstream-check");
  opts.skipJoinTypeCheck = flags.GetBool("skip-join-type-check");
  opts.runUpstream = flags.GetBool("run-upstream");
  opts.dryRun = flags.GetBool("dry-run");
  opts.verbose = flags.GetBool("verbose");
  auto client = getMutationAPIClient(cmd.Err());
  if (!client.ok()) return client.error();
  // `client` stays in this scope until the run returns, so the API object taken from it here
  // outlives its use.
  const runContext ctx{**client, cmd.Out(), cmd.Err(), opts, runClock{}, commandLinkBase(*client)};
  return runETLWithClient(ctx, args.at(0));
}

}  // namespace

Error runETLWithClient(const runContext& ctx, const std::string& flowID) {
  const runOptions& opts = ctx.opts;
  // Refused before any request: the path below has no plan-only mode and would trigger a real run.
  if (opts.dryRun && !opts.runUpstream) return Error::New("--dry-run 仅支持与 --run-upstream 一起使用");
  // The upstream mode takes over completely; none of the checks below run for it here.
  if (opts.runUpstream) return runUpstreamWithClient(ctx, flowID);

  if (!opts.skipUpstreamCheck) {
    // A failed check only prints a warning, so a trouble reading the datasets does not block the
    // trigger.
    if (Error e = warnFailedUpstreamDatasets(ctx.client, flowID, ctx.err)) {
      ctx.err << fmt::Sprintf("警告: 上游数据集状态检查失败，继续触发 ETL: %v\n", e);
    }
  }
  printJoinTypeWarningsBeforeRun(ctx.client, flowID, opts.skipJoinTypeCheck, ctx.err);

  std::vector<outputSchemaVerificationPlan> plans;
  if (opts.wait) {
    // Unlike the checks above, a failure here ends the command, while nothing has been triggered
    // yet.
    auto prepared = prepareOutputSchemaVerificationPlans(ctx.client, flowID);
    if (!prepared.ok()) return fmt::Errorf("运行前输出字段注册校验准备失败: %w", prepared.error());
    plans = std::move(*prepared);
  }
  // Taken after the preparation, so the time spent preparing does not count against the timeout
  // below.
  const auto started = ctx.clock.now();
  plans = markOutputSchemaVerificationStarted(std::move(plans), started);

  auto outcome = runOneETLWithClientResult(ctx, flowID, opts.wait);
  if (!outcome.ok()) return outcome.error();
  if (Error e = markPlansOfFollowedExecution(*outcome, plans)) return e;
  if (!opts.wait) return {};

  const pkg::taskutil::WaitClock checkClock = ctx.clock.waitClock();
  // A placement error ends the command here, before the plans are bound, even though the run
  // itself is over.
  if (Error e = verifyOutputPlacementAfterRun(ctx.client, flowID, ctx.linkBase, ctx.err, checkClock)) return e;
  auto bound = bindDeferredOutputSchemaVerificationPlans(ctx.client, flowID, std::move(plans));
  if (!bound.ok()) return fmt::Errorf("输出字段注册校验绑定物化数据集失败: %w", bound.error());
  // With no plan left there is nothing to verify, so the command succeeds however much time was
  // used.
  if (bound->empty()) return {};

  ctx.err << "正在逐输出验证新增计算字段的物化、注册与查询结果...\n";
  // Whole seconds since the start; a wall clock set back counts as none.
  const int64_t elapsed =
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(ctx.clock.now() - started).count());
  // With --timeout 600 and 590.9 s gone, elapsed is cut to 590 and verification gets 10 s. At 600
  // this error is returned instead, so the limit passed on is at least 1.
  if (opts.timeoutSeconds <= elapsed) return Error::New("ETL 已完成，但等待窗口已耗尽，无法验证输出字段注册");
  return verifyOutputSchemaRegistrations(ctx.client, *bound, opts.timeoutSeconds - elapsed, 0, ctx.out, checkClock);
}

std::unique_ptr<cli::Command> newRunCommand() {
  auto cmd = std::make_unique<cli::Command>("run <etl_id>", "触发 ETL 执行", kRunLong);
  // runETL reads args.at(0) and relies on this check for it to exist.
  cmd->args = cli::ExactArgs(1);
  cmd->action = runETL;
  cli::FlagSet& flags = cmd->Flags();
  flags.Bool("wait", "", false, "等待执行完成后返回");
  flags.Int("timeout", "", 300, "等待超时秒数（默认 300 秒）");
  flags.Bool("skip-upstream-check", "", false, "跳过运行前上游数据集失败状态检查");
  flags.Bool("skip-join-type-check", "", false, "跳过运行前 JOIN 键类型不一致检查");
  flags.Bool("run-upstream", "", false, "递归解析 ETL 上游链并按拓扑顺序执行");
  flags.Bool("dry-run", "", false, "与 --run-upstream 一起使用，只输出拓扑执行计划");
  return cmd;
}

}  // namespace drovan::commands
