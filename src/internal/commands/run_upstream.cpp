// Upstream chains: the flows that produce a flow's input datasets, planned
// depth first and run one after another, the flow itself last.
#include <map>
#include <ostream>
#include <set>

#include "base/fmt/format.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/run.h"
#include "internal/commands/support/replies.h"

namespace drovan::commands {

namespace {

// The planning walk: flows on the current search path and flows planned.
class upstreamPlanner {
 public:
  // The client is held by reference, so it must outlive the planner.
  explicit upstreamPlanner(const runClient& client) : client_(client) {}

  // Adds a flow's producers before the flow itself, by recursion. If A reads a dataset made by B,
  // and B reads one made by C, visit(A) leaves the steps C, B, A.
  Error visit(const std::string& flowID) {
    // A flow reached by two routes is planned once, and the second visit succeeds without a
    // request. This is not a cycle, which is why finished flows are kept apart from those still
    // open.
    if (done_.count(flowID) != 0) return {};
    // Meeting a flow that is still open means it feeds itself, directly or through others; without
    // this test the recursion would not end.
    if (visiting_.count(flowID) != 0) return Error::New(fmt::Sprintf("发现 ETL 上游循环依赖: %s", flowID));
    visiting_.insert(flowID);
    auto flow = fetchRunUpstreamETL(client_, flowID);
    if (!flow.ok()) return flow.error();
    for (const std::string& dsID : flow->inputDatasetIDs) {
      auto producer = fetchDatasetProducerETLID(client_, dsID);
      if (!producer.ok()) return producer.error();
      // An empty ID means that no flow produces the dataset, so the chain ends here without an
      // error.
      if (producer->empty()) continue;
      if (Error e = visit(*producer)) return e;
    }
    // The flow leaves the open path only after all its producers are planned. An error return
    // skips this, so a planner that failed must not be reused.
    visiting_.erase(flowID);
    done_.insert(flowID);
    steps_.push_back(runUpstreamStep{flowID, flow->name});
    return {};
  }

  // Moves the steps out, so call it once, after visit has succeeded.
  std::vector<runUpstreamStep> take() { return std::move(steps_); }

 private:
  const runClient& client_;
  std::set<std::string> visiting_;
  std::set<std::string> done_;
  std::vector<runUpstreamStep> steps_;
};

}  // namespace

Result<runUpstreamETL> fetchRunUpstreamETL(const runClient& client, const std::string& flowID) {
  auto reply = client.Do("GET", "/api/etl/" + url::PathEscape(flowID) + "/edit", "");
  if (!reply.ok()) return fmt::Errorf("读取 ETL %s 失败: %w", flowID, reply.error());
  auto parsed = flowRecordOfReply(*reply);
  if (!parsed.ok()) return fmt::Errorf("解析 ETL %s 失败: %w", flowID, parsed.error());
  const json::Value record = std::move(*parsed);
  runUpstreamETL flow;
  flow.name = json::FirstTextOf(record, {"name", "dataFlowName"}, json::Trim::kSpace);
  // The ID stands in for a missing name, so plans and progress messages have something to show.
  if (flow.name.empty()) flow.name = flowID;
  flow.inputDatasetIDs = extractInputDatasetIDs(record);
  return flow;
}

// Separates "no producer" from failure: a record without a model object gives an empty string,
// while a failed or rejected request gives an error.
Result<std::string> fetchDatasetProducerETLID(const runClient& client, const std::string& dsID) {
  auto reply = client.Do("GET", "/api/data-source/" + url::PathEscape(dsID), "");
  if (!reply.ok()) return fmt::Errorf("读取数据集 %s 失败: %w", dsID, reply.error());
  auto obj = acceptedReply(*reply);
  if (!obj.ok()) return fmt::Errorf("解析数据集 %s 失败: %w", dsID, obj.error());
  const json::Value record = unwrapAPIResponse(*obj);
  auto model = record.find("model");
  if (model == record.end() || !model->is_object()) return std::string();
  return json::FirstTextOf(*model, {"dataFlowId"}, json::Trim::kSpace);
}

// The root ID is trimmed because it is compared with producer IDs that were trimmed on reading; a
// stray space would hide a cycle back to the root.
Result<std::vector<runUpstreamStep>> buildRunUpstreamPlan(const runClient& client, const std::string& flowID) {
  upstreamPlanner planner(client);
  if (Error e = planner.visit(text::TrimSpace(flowID))) return e;
  return planner.take();
}

// The first failing step ends the chain. Steps that ran before it are not undone.
Error runUpstreamWithClient(const runContext& ctx, const std::string& flowID) {
  auto plan = buildRunUpstreamPlan(ctx.client, flowID);
  if (!plan.ok()) return plan.error();
  // A dry run still sends the requests that planning needs, but starts no flow.
  if (ctx.opts.dryRun) {
    printRunUpstreamPlan(ctx.out, *plan);
    return {};
  }
  const pkg::taskutil::WaitClock checkClock = ctx.clock.waitClock();
  const size_t n = plan->size();
  for (size_t i = 0; i < n; ++i) {
    const runUpstreamStep& step = (*plan)[i];
    // The planner puts the requested flow last, so with three steps the target is index 2.
    const bool target = i + 1 == n;
    ctx.err << fmt::Sprintf("执行上游链路 %d/%d: %s (%s)\n", i + 1, n, step.Name, step.ETLID);
    printJoinTypeWarningsBeforeRun(ctx.client, step.ETLID, ctx.opts.skipJoinTypeCheck, ctx.err);

    // Only the target's new calculator fields are verified.
    std::vector<outputSchemaVerificationPlan> plans;
    if (target) {
      // This must come before the run: it records the dataset timestamps that the later check
      // expects to see change.
      auto prepared = prepareOutputSchemaVerificationPlans(ctx.client, step.ETLID);
      if (!prepared.ok()) return fmt::Errorf("目标 ETL 输出字段注册校验准备失败: %w", prepared.error());
      plans = markOutputSchemaVerificationStarted(std::move(*prepared), ctx.clock.now());
    }
    auto outcome = runOneETLWithClientResult(ctx, step.ETLID, true);
    if (!outcome.ok()) return fmt::Errorf("上游链路执行失败: %s (%s): %w", step.Name, step.ETLID, outcome.error());
    if (Error e = markPlansOfFollowedExecution(*outcome, plans)) return e;
    // Placement is checked before binding, since an output created by this run gets its final
    // dataset ID looked up only afterwards.
    if (Error e = verifyOutputPlacementAfterRun(ctx.client, step.ETLID, ctx.linkBase, ctx.err, checkClock)) {
      return fmt::Errorf("上游链路 %s (%s) 输出落位校验失败: %w", step.Name, step.ETLID, e);
    }
    auto bound = bindDeferredOutputSchemaVerificationPlans(ctx.client, step.ETLID, std::move(plans));
    if (!bound.ok()) {
      return fmt::Errorf("上游链路 %s (%s) 输出字段注册校验绑定物化数据集失败: %w", step.Name, step.ETLID,
                         bound.error());
    }
    if (bound->empty()) continue;
    ctx.err << "正在验证目标 ETL 新增计算字段的物化、注册与查询结果...\n";
    // The interval of 0 selects the default pause between polls.
    if (Error e = verifyOutputSchemaRegistrations(ctx.client, *bound, ctx.opts.timeoutSeconds, 0, ctx.out, checkClock)) {
      return e;
    }
  }
  return {};
}

void printRunUpstreamPlan(std::ostream& out, const std::vector<runUpstreamStep>& steps) {
  std::string plan = "run-upstream 执行计划:\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    plan += fmt::Sprintf("  %d. %s (%s)\n", i + 1, steps[i].Name, steps[i].ETLID);
  }
  out << plan;
}

}  // namespace drovan::commands
