// The schedule command: its record, flags and action.
#include <set>

#include "base/fmt/format.h"
#include "base/json/json.h"
#include "base/url/url.h"
#include "internal/commands/client/client.h"
#include "internal/commands/registry.h"
#include "internal/commands/support/replies.h"
#include "pkg/cronutil/cronutil.h"

namespace drovan::commands {
namespace {

// Sets or switches off the trigger of one flow with a single schedule request. runSchedule first
// confirms that the flow can be read, then fills a JSON body from one of three sources: the
// disabled cron setting, the timer flags, or the flow's current inputs. Failures up to that point
// return before the POST, so the flow's present schedule is left as it was. The confirmation text
// is printed only after the reply has been accepted.
const char kScheduleLong[] =
    "配置 ETL 的调度触发方式：定时执行或上游数据集更新后触发。\n"
    "\n"
    "触发模式（--trigger）：\n"
    "  cron          定时执行（默认）\n"
    "  upstream      任一上游数据集更新后触发（AFTER_REFRESH）\n"
    "  upstream-all  全部上游数据集更新后触发（AFTER_ALL_REFRESH）\n"
    "\n"
    "定时执行的调度类型（--cron-type，仅 --trigger cron 时有效）：\n"
    "  daily     每天执行，使用 --hour 和 --minute\n"
    "  hourly    每隔 N 小时执行，需指定 --interval（小时数），使用 --minute\n"
    "  minute    每隔 N 分钟执行，需指定 --interval（分钟数，最小 5）\n"
    "  weekly    每周执行，需指定 --day-of-week，使用 --hour 和 --minute\n"
    "  monthly   每月执行，需指定 --day-of-month（1-31 或 L），使用 --hour 和 --minute\n"
    "\n"
    "上游触发（--trigger upstream / upstream-all）：\n"
    "  --inputs 指定监听的数据集 dsId 列表（逗号分隔，可重复指定）。\n"
    "  不指定 --inputs 时自动监听 ETL 当前所有输入数据集。\n"
    "\n"
    "安全限制：\n"
    "  - 定时最高频率为 5 分钟一次\n"
    "  - 低于 1 小时间隔会发出性能警告\n"
    "\n"
    "示例:\n"
    "  drovan schedule <etlId> --cron-type daily --hour 3 --minute 0\n"
    "  drovan schedule <etlId> --cron-type hourly --interval 2 --minute 30\n"
    "  drovan schedule <etlId> --cron-type weekly --day-of-week MON --hour 9 --minute 0\n"
    "  drovan schedule <etlId> --trigger upstream\n"
    "  drovan schedule <etlId> --trigger upstream --inputs <dsId1>,<dsId2>\n"
    "  drovan schedule <etlId> --trigger upstream-all\n"
    "  drovan schedule <etlId> --trigger upstream-all --inputs <dsId1>,<dsId2>\n"
    "  drovan schedule <etlId> --disable";

namespace cronutil = pkg::cronutil;

using scheduleClient = pkg::clifetch::APIClient;

// The cron setting that the timer flags describe.
Result<cronutil::CronSetting> buildCronConfig(const cli::FlagSet& flags) {
  // The type decides which of the values below count: hourly ignores the hour, and minute ignores
  // both hour and minute. The comparison is exact, so "Daily" falls through to the error at the
  // end.
  const std::string cronType = flags.GetString("cron-type");
  const int64_t hour = flags.GetInt("hour");
  const int64_t minute = flags.GetInt("minute");
  const int64_t interval = flags.GetInt("interval");
  if (cronType == "daily") {
    if (Error e = cronutil::ValidateHourMinute(hour, minute)) return e;
    return cronutil::BuildDailyCron(hour, minute);
  }
  if (cronType == "hourly") {
    // The flag defaults to 0, which stands for "not given"; negative numbers get the same message.
    if (interval <= 0) return Error::New("hourly 模式必须指定 --interval（小时数）");
    // The 0 fills the unused hour so that only the minute is judged: --hour 99 does no harm to an
    // hourly schedule.
    if (Error e = cronutil::ValidateHourMinute(0, minute)) return e;
    return cronutil::BuildHourlyCron(interval, minute);
  }
  if (cronType == "minute") {
    if (interval <= 0) return Error::New("minute 模式必须指定 --interval（分钟数）");
    // Only a positive interval is required here; how often a run may happen is judged later by
    // ValidateFrequency in runSchedule.
    return cronutil::BuildMinuteCron(interval);
  }
  // Weekly and monthly runs: a required day, checked before the time of day.
  auto onDay = [&](const char* flag, const char* missing, Result<std::string> (*validate)(const std::string&),
                   cronutil::CronSetting (*build)(const std::string&, int64_t, int64_t))
      -> Result<cronutil::CronSetting> {
    const std::string day = flags.GetString(flag);
    if (day.empty()) return Error::New(missing);
    auto normalised = validate(day);
    if (!normalised.ok()) return normalised.error();
    if (Error e = cronutil::ValidateHourMinute(hour, minute)) return e;
    // The builder gets the validator's form of the day, not the text typed by the user.
    return build(*normalised, hour, minute);
  };
  if (cronType == "weekly") {
    // For example, --day-of-week MON --hour 9 --minute 0 goes through ValidateDayOfWeek, then the
    // hour and minute check, and ends in BuildWeeklyCron with 9 and 0.
    return onDay("day-of-week", "weekly 模式必须指定 --day-of-week（如 MON, TUE）", cronutil::ValidateDayOfWeek,
                 cronutil::BuildWeeklyCron);
  }
  if (cronType == "monthly") {
    return onDay("day-of-month", "monthly 模式必须指定 --day-of-month（如 1, 15, L）", cronutil::ValidateDayOfMonth,
                 cronutil::BuildMonthlyCron);
  }
  return Error::New("不支持的 cron-type: " + cronType + "；可用值: daily, hourly, minute, weekly, monthly");
}

json::Value cronMember(const cronutil::CronSetting& setting) {
  // The setting's Enabled value is not part of this member; runSchedule writes the on/off switch
  // to config.enableSchedule.
  return json::Value{{"cronType", setting.CronType}, {"value", setting.Value}};
}

// The upstream inputs to send: every current input of the flow, each one
// triggering a run when --inputs is empty or lists it.
Result<json::Value> buildUpstreamInputs(const scheduleClient& client, std::ostream& warnings, const std::string& flowID,
                                        const std::vector<std::string>& listed) {
  // Used for lookups only; the warnings further down walk `listed` itself and so keep the user's
  // order.
  const std::set<std::string> wanted(listed.begin(), listed.end());
  auto reply = client.Do("GET", "/api/etl/" + url::PathEscape(flowID) + "/edit", "");
  if (!reply.ok()) {
    // Sending only the listed ids would replace every upstream trigger the
    // flow has with that partial list.
    if (!listed.empty()) {
      return fmt::Errorf("无法获取 ETL 当前输入列表，未提交调度配置（仅按 --inputs 提交会覆盖 ETL 现有的全部上游监听）: %w",
                         reply.error());
    }
    return fmt::Errorf("无法获取 ETL 当前输入列表，不能自动推断上游监听数据集: %w", reply.error());
  }
  auto parsed = flowRecordOfReply(*reply);
  if (!parsed.ok()) return fmt::Errorf("解析 ETL 数据失败: %w", parsed.error());
  // Refers into `parsed`, which must stay alive while the inputs are read.
  const json::Value& flow = *parsed;
  auto inputs = flow.find("inputs");
  // A missing member, one that is not an array and an empty array all mean the same: there is
  // nothing to watch.
  if (inputs == flow.end() || !inputs->is_array() || inputs->empty()) {
    return Error::New("ETL 没有输入数据集，无法配置上游触发");
  }
  json::Value entries = json::Value::array();
  std::set<std::string> known;
  for (const json::Value& input : actionArray(*inputs)) {
    std::string dsID = json::FirstTextOf(input, {"dsId"}, json::Trim::kKeep);
    // An input without an id cannot be named in the request, so it is left out of both the entries
    // and the known ids.
    if (dsID.empty()) continue;
    known.insert(dsID);
    // With inputs A, B and C and --inputs B, all three are sent, B with true and A and C with
    // false. With nothing listed, all three get true.
    const bool cascade = listed.empty() || wanted.count(dsID) > 0;
    entries.push_back(json::Value{{"cascadeUpdateEnabled", cascade}, {"dsId", dsID}});
  }
  // Reached when the flow has inputs but none of them carries an id.
  if (entries.empty()) return Error::New("ETL 没有有效输入数据集，无法配置上游触发");
  bool anyKnown = false;
  for (const std::string& id : listed) {
    if (known.count(id)) {
      anyKnown = true;
    } else {
      warnings << "警告: 数据集 " << id << " 不在 ETL 的输入列表中，跳过\n";
    }
  }
  // Without this stop, a list of unknown ids would send every entry with false: an enabled
  // schedule that no dataset triggers.
  if (!listed.empty() && !anyKnown) {
    return Error::New("--inputs 中指定的数据集均不在 ETL 的输入列表中，无法配置上游触发");
  }
  return entries;
}

// Fills the upstream members of the body; on failure the body is left unchanged.
Error applyUpstreamSchedule(json::Value& body, const scheduleClient& client, std::ostream& warnings,
                            const std::string& flowID, const std::string& triggerType, bool allRefresh,
                            const std::vector<std::string>& listed) {
  auto inputs = buildUpstreamInputs(client, warnings, flowID, listed);
  if (!inputs.ok()) return inputs.error();
  body["triggerType"] = triggerType;
  // allRefresh has to agree with triggerType; the callers pair false with AFTER_REFRESH and true
  // with AFTER_ALL_REFRESH.
  body["config"] = json::Value{{"allRefresh", allRefresh}, {"enableSchedule", true}};
  body["inputs"] = std::move(*inputs);
  return {};
}

std::string formatList(const std::vector<std::string>& items) {
  std::string out = "[";
  // The separator goes before each item but the first: "a" and "b" give [a b], and an empty list
  // gives [].
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

// The action of `schedule`.
Error runSchedule(cli::Command& cmd, const std::vector<std::string>& args) {
  const std::string& flowID = args.at(0);
  std::ostream& err = cmd.Err();
  auto client = getMutationAPIClient(err);
  if (!client.ok()) return client.error();
  // Refers to the object held by `client`, which lives until the end of this function.
  const scheduleClient& api = **client;

  // A successful request is not enough: the reply must also hold a flow record. Both failures give
  // the same message and stop before any schedule is built.
  if (auto flow = api.Do("GET", "/api/etl/" + url::PathEscape(flowID), ""); !flow.ok()) {
    return fmt::Errorf("ETL %s 不存在或不可读，未提交调度配置: %w", flowID, flow.error());
  } else if (auto record = flowRecordOfReply(*flow); !record.ok()) {
    return fmt::Errorf("ETL %s 不存在或不可读，未提交调度配置: %w", flowID, record.error());
  }

  const cli::FlagSet& flags = cmd.Flags();
  const bool disable = flags.GetBool("disable");
  const std::string trigger = flags.GetString("trigger");
  const std::vector<std::string> listed = flags.GetStringSlice("inputs");
  json::Value body = json::Value::object();
  body["dataFlowId"] = flowID;
  // Tested first, so --disable wins over --trigger and the timer flags, whose values are then not
  // even checked.
  if (disable) {
    body["triggerType"] = "CRON";
    body["cron"] = cronMember(cronutil::DisabledCron());
    body["config"] = json::Value{{"enableSchedule", false}};
  } else if (trigger == "cron") {
    auto setting = buildCronConfig(flags);
    if (!setting.ok()) return setting.error();
    // The check runs on the finished setting, so it covers all five schedule types in one place.
    // An error ends the command, while a warning is printed and the work goes on.
    auto frequency =
        cronutil::ValidateFrequency(setting->CronType, cronutil::EstimateIntervalMinutes(setting->CronType, setting->Value));
    if (frequency.Err) return frequency.Err;
    if (!frequency.Warning.empty()) err << frequency.Warning << "\n";
    body["triggerType"] = "CRON";
    body["cron"] = cronMember(*setting);
    body["config"] = json::Value{{"enableSchedule", setting->Enabled}};
  } else if (trigger == "upstream") {
    if (Error e = applyUpstreamSchedule(body, api, err, flowID, "AFTER_REFRESH", false, listed)) return e;
  } else if (trigger == "upstream-all") {
    if (Error e = applyUpstreamSchedule(body, api, err, flowID, "AFTER_ALL_REFRESH", true, listed)) return e;
  } else {
    // Also reached for an empty --trigger, since only the three exact names are accepted.
    return Error::New("不支持的 trigger 类型: " + trigger + "（可选: cron, upstream, upstream-all）");
  }

  const std::string payload = json::Marshal(body);
  // Shows the very text that is sent, and does so before sending, so it can be seen even when the
  // request fails.
  if (flags.GetBool("verbose")) err << "请求体: " << payload << "\n";
  err << "正在配置 ETL " << flowID << " 调度...\n";
  // Sending can fail in two ways, and both end in the same wrapped error: the request itself
  // fails, or it succeeds with a reply that acceptedReply turns down.
  if (auto sent = api.Do("POST", "/api/oriput/etl/schedule", payload); !sent.ok()) {
    return Error::Wrap("配置调度失败", sent.error());
  } else if (auto accepted = acceptedReply(*sent); !accepted.ok()) {
    return Error::Wrap("配置调度失败", accepted.error());
  }

  std::ostream& out = cmd.Out();
  // Has to come before the trigger test: --trigger is "cron" by default, so a disabled schedule
  // would otherwise be reported as a configured timer.
  if (disable) {
    out << "✓ ETL " << flowID << " 调度已关闭\n";
    return {};
  }
  if (trigger == "cron") {
    out << "✓ ETL " << flowID << " 定时执行已配置\n";
    out << "  触发模式: 定时 (CRON)\n";
    out << "  调度类型: " << flags.GetString("cron-type") << "\n";
    return {};
  }
  out << "✓ ETL " << flowID << " 上游触发已配置\n";
  // Only the two upstream modes get this far; other trigger values were refused while the body was
  // built.
  out << (trigger == "upstream" ? "  触发模式: 任一上游更新 (AFTER_REFRESH)\n" : "  触发模式: 全部上游更新 (AFTER_ALL_REFRESH)\n");
  if (!listed.empty()) {
    out << "  监听数据集: " << formatList(listed) << "\n";
  } else {
    out << "  监听数据集: 全部当前输入数据集\n";
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newScheduleCommand() {
  auto cmd = std::make_unique<cli::Command>("schedule <etl_id>", "配置 ETL 调度触发方式", kScheduleLong);
  // runSchedule takes args.at(0) as the flow id and depends on this check.
  cmd->args = cli::ExactArgs(1);
  cmd->action = runSchedule;
  cli::FlagSet& flags = cmd->Flags();
  // Together with the defaults below, a call with nothing but the flow id sets a daily run at
  // 03:00.
  flags.String("trigger", "", "cron", "触发模式: cron（定时）, upstream（任一上游更新）, upstream-all（全部上游更新）");
  flags.String("cron-type", "", "daily", "调度类型: daily, hourly, minute, weekly, monthly（仅 --trigger cron 时有效）");
  flags.Int("hour", "", 3, "执行小时（0-23，默认 3）");
  flags.Int("minute", "", 0, "执行分钟（0-59，默认 0）");
  // The default 0 is not a usable interval, which lets buildCronConfig tell that the flag is
  // missing.
  flags.Int("interval", "", 0, "间隔数（hourly 为小时数，minute 为分钟数）");
  flags.String("day-of-week", "", "", "星期几: MON, TUE, WED, THU, FRI, SAT, SUN");
  flags.String("day-of-month", "", "", "每月几号: 1-31 或 L（最后一天）");
  flags.Bool("disable", "", false, "关闭调度");
  // Empty by default, which buildUpstreamInputs takes as all current inputs.
  flags.StringSlice("inputs", "", {}, "上游触发时监听的数据集 dsId 列表（逗号分隔）");
  return cmd;
}

}  // namespace drovan::commands
