// The schedule command: its record, flags and action.
#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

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

// The action of `schedule`.
Error runSchedule(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)cmd;
  (void)args;
  return notAvailable("schedule");
}

}  // namespace

std::unique_ptr<cli::Command> newScheduleCommand() {
  auto cmd = std::make_unique<cli::Command>("schedule <etl_id>", "配置 ETL 调度触发方式", kScheduleLong);
  cmd->args = cli::ExactArgs(1);
  cmd->action = runSchedule;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("trigger", "", "cron", "触发模式: cron（定时）, upstream（任一上游更新）, upstream-all（全部上游更新）");
  flags.String("cron-type", "", "daily", "调度类型: daily, hourly, minute, weekly, monthly（仅 --trigger cron 时有效）");
  flags.Int("hour", "", 3, "执行小时（0-23，默认 3）");
  flags.Int("minute", "", 0, "执行分钟（0-59，默认 0）");
  flags.Int("interval", "", 0, "间隔数（hourly 为小时数，minute 为分钟数）");
  flags.String("day-of-week", "", "", "星期几: MON, TUE, WED, THU, FRI, SAT, SUN");
  flags.String("day-of-month", "", "", "每月几号: 1-31 或 L（最后一天）");
  flags.Bool("disable", "", false, "关闭调度");
  flags.StringSlice("inputs", "", {}, "上游触发时监听的数据集 dsId 列表（逗号分隔）");
  return cmd;
}

}  // namespace drovan::commands
