// schedule through the program, against the fake companion.
#include "internal/commands/program/program.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// Serves both as an entry in the expected request list and as the key under which BodyOf() finds
// the body sent.
const std::string kSchedule = "POST /api/oriput/etl/schedule";
// Only ds1 and ds2 are usable inputs. The empty dsId and the bare string are there to be skipped,
// and must neither fail the command nor reach the body.
const char kEditView[] =
    R"({"response":{"inputs":[{"dsId":"ds1"},{"dsId":""},"x",{"dsId":"ds2"}],"actions":[]}})";

// A fake that knows flow f1 and answers the schedule request.
void AnswerFlow(FakeKestrum& fake) {
  // The edit view is left out on purpose: timer schedules must not ask for it, and the upstream
  // tests add it themselves.
  fake.On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1"})")).On("POST", "/api/oriput/etl/schedule", Answer::Ok("{}"));
}

TEST(Schedule, DailyBodyAndVerboseBodyBeforeProgress) {
  // The cron "value" is itself JSON text inside a string, hence the escaped quotes. Without timer
  // flags the schedule is daily at 03:00.
  const std::string body =
      R"({"config":{"enableSchedule":true},"cron":{"cronType":"DAILY","value":"{\"hours\":\"03\",\"minute\":\"00\"}"},"dataFlowId":"f1","triggerType":"CRON"})";
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    FakeKestrum fake;
    AnswerFlow(fake);
    std::vector<std::string> args{"schedule", "f1"};
    if (verbose) args.push_back("-v");
    Ran r = RunDrovan(fake, args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The verbose line belongs between the notice and the progress line, so the body is on screen
    // before the request goes out. The parentheses are needed because + binds tighter than the
    // conditional.
    EXPECT_EQ(r.err, kNotice + (verbose ? "请求体: " + body + "\n" : "") + "正在配置 ETL f1 调度...\n");
    EXPECT_EQ(r.out, "✓ ETL f1 定时执行已配置\n  触发模式: 定时 (CRON)\n  调度类型: daily\n");
    // The flow is read first, so a schedule is not sent for a flow that cannot be read.
    EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/f1", kSchedule}));
    EXPECT_EQ(BodyOf(fake, kSchedule), body);
  }
}

// Each case goes through the same flow read and then either sends one cron member or stops with an
// error. The values are normalised on the way: " mon " becomes MON, "05" as a day becomes 5, "l"
// becomes L, and hours and minutes are padded to two digits, so 7 is sent as "07".
TEST(Schedule, TimerFlags) {
  struct Case {
    std::vector<std::string> flags;
    std::string cron;     // the "cron" member sent; empty when nothing is sent
    std::string warning;  // or the error when nothing is sent
  };
  // Flags that a cron type does not use are not checked: hourly accepts --hour 25. A 30 minute
  // interval is below the advised 60 and only warns, while 4 is below the hard limit of 5 and is
  // refused. A day of two blanks counts as a wrong value, not as a missing one. 4294967299 is 2^32
  // + 3, which would pass as hour 3 if it were cut to 32 bits, so the range check has to see the
  // full number.
  const Case cases[] = {
      {{"--cron-type", "hourly", "--interval", "6", "--hour", "25"},
       R"({"cronType":"INTERVAL_HOUR","value":"{\"intervalHour\":\"6\",\"minute\":\"00\"}"})",
       ""},
      {{"--cron-type", "minute", "--interval", "30"}, R"({"cronType":"INTERVAL_MINUTE","value":"{\"intervalMinute\":\"30\"}"})", "⚠️  调度间隔为 30 分钟，低于建议的最低 60 分钟（1 小时），可能造成性能问题\n"},
      {{"--cron-type", "minute", "--interval", "4"}, "", "调度频率过高：最低支持 5 分钟间隔，当前为 4 分钟"},
      {{"--cron-type", "minute"}, "", "minute 模式必须指定 --interval（分钟数）"},
      {{"--cron-type", "weekly", "--day-of-week", " mon ", "--hour", "5"},
       R"({"cronType":"WEEKLY","value":"{\"dow\":\"MON\",\"hours\":\"05\",\"minute\":\"00\"}"})",
       ""},
      {{"--cron-type", "weekly", "--day-of-week", "Monday"}, "", "--day-of-week 仅支持 MON/TUE/WED/THU/FRI/SAT/SUN，当前为 \"Monday\""},
      {{"--cron-type", "monthly", "--day-of-month", "05", "--minute", "7"},
       R"({"cronType":"MONTHLY","value":"{\"dom\":\"5\",\"hours\":\"03\",\"minute\":\"07\"}"})",
       ""},
      {{"--cron-type", "monthly", "--day-of-month", "l"},
       R"({"cronType":"MONTHLY","value":"{\"dom\":\"L\",\"hours\":\"03\",\"minute\":\"00\"}"})",
       ""},
      {{"--cron-type", "weekly", "--day-of-week", "  "}, "", "--day-of-week 仅支持 MON/TUE/WED/THU/FRI/SAT/SUN，当前为 \"  \""},
      {{"--cron-type", "monthly"}, "", "monthly 模式必须指定 --day-of-month（如 1, 15, L）"},
      {{"--cron-type", "monthly", "--day-of-month", "32"}, "", "--day-of-month 仅支持 1-31 或 L（最后一天），当前为 \"32\""},
      // One optional sign only.
      {{"--cron-type", "monthly", "--day-of-month=--5"}, "", "--day-of-month 仅支持 1-31 或 L（最后一天），当前为 \"--5\""},
      {{"--cron-type", "monthly", "--day-of-month=+-5"}, "", "--day-of-month 仅支持 1-31 或 L（最后一天），当前为 \"+-5\""},
      {{"--cron-type", "monthly", "--day-of-month=+5"},
       R"({"cronType":"MONTHLY","value":"{\"dom\":\"5\",\"hours\":\"03\",\"minute\":\"00\"}"})",
       ""},
      {{"--hour", "24"}, "", "--hour 取值范围 0-23，当前为 24"},
      {{"--hour", "4294967299"}, "", "--hour 取值范围 0-23，当前为 4294967299"},
      {{"--cron-type", "yearly"}, "", "不支持的 cron-type: yearly；可用值: daily, hourly, minute, weekly, monthly"},
      {{"--trigger", "daily"}, "", "不支持的 trigger 类型: daily（可选: cron, upstream, upstream-all）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.back());
    FakeKestrum fake;
    AnswerFlow(fake);
    // --inputs goes along in each case to show that a timer schedule pays no attention to it: the
    // body expected below has no inputs member.
    std::vector<std::string> args{"schedule", "f1", "--inputs", "dsX"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Ran r = RunDrovan(fake, args);
    // An empty cron marks a refusal. The flow read has already happened by then, so the request
    // list holds that one GET and no POST.
    if (c.cron.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, kNotice + "Error: " + c.warning + "\n");
      EXPECT_EQ(Requests(fake), std::vector<std::string>{"GET /api/etl/f1"});
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    // A warning carries its own newline and may be empty, whereas the error text above has none
    // and gets it added.
    EXPECT_EQ(r.err, kNotice + c.warning + "正在配置 ETL f1 调度...\n");
    EXPECT_EQ(BodyOf(fake, kSchedule),
              R"({"config":{"enableSchedule":true},"cron":)" + c.cron + R"(,"dataFlowId":"f1","triggerType":"CRON"})");
  }
}

// Malformed numbers are caught while the arguments are parsed, earlier than the range checks on
// --hour and its like.
TEST(Schedule, NumberFlagsTakeOneSignOnly) {
  // The equals sign keeps a value that starts with a dash attached to its flag.
  for (const std::string flag : {"--hour=--5", "--minute=+-5", "--interval=-+30"}) {
    SCOPED_TRACE(flag);
    FakeKestrum fake;
    AnswerFlow(fake);
    Ran r = RunDrovan(fake, {"schedule", "f1", "--cron-type", "minute", flag});
    EXPECT_EQ(r.status, 1);
    // Splits at the first equals sign: "--hour=--5" gives the name --hour and the value --5.
    const std::string value = flag.substr(flag.find('=') + 1), name = flag.substr(0, flag.find('='));
    // The text starts with the error itself and has no notice before it. What follows the first
    // line is left open.
    EXPECT_EQ(r.err.rfind("Error: invalid argument \"" + value + "\" for \"" + name + "\" flag: strconv.ParseInt: parsing \"" +
                              value + "\": invalid syntax\n",
                          0),
              0u)
        << r.err;
    // Not even the flow is read, unlike for a number that parses but is out of range.
    EXPECT_TRUE(Requests(fake).empty());
  }
}

TEST(Schedule, DisableIgnoresTheTrigger) {
  // An unknown trigger is an error when a schedule is switched on, but has no effect together with
  // --disable.
  for (const std::string trigger : {"upstream", "nonsense"}) {
    FakeKestrum fake;
    AnswerFlow(fake);
    Ran r = RunDrovan(fake, {"schedule", "f1", "--disable", "--trigger", trigger});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ ETL f1 调度已关闭\n");
    // Switching off still sends a complete timer body: a daily cron at 00:00 and the CRON trigger,
    // with enableSchedule false as the part that counts.
    EXPECT_EQ(BodyOf(fake, kSchedule),
              R"({"config":{"enableSchedule":false},"cron":{"cronType":"DAILY","value":"{\"hours\":\"00\",\"minute\":\"00\"}"},"dataFlowId":"f1","triggerType":"CRON"})");
    // Even with the upstream trigger there is no read of the edit view, because no input list is
    // needed.
    EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/f1", kSchedule}));
  }
}

TEST(Schedule, UpstreamListsEveryCurrentInput) {
  struct Case {
    std::string trigger;
    std::vector<std::string> inputs;
    std::string config, list, warnings, listening;
  };
  // The body lists both current inputs, not just the chosen ones: with --inputs dsX,ds2, ds1 is
  // sent with false and ds2 with true. dsX is no input of the flow, so it earns a warning and
  // stays out of the body. With upstream-all both are true and allRefresh is set.
  const Case cases[] = {
      {"upstream", {"--inputs", "dsX,ds2"}, R"({"allRefresh":false,"enableSchedule":true})", R"([{"cascadeUpdateEnabled":false,"dsId":"ds1"},{"cascadeUpdateEnabled":true,"dsId":"ds2"}])", "警告: 数据集 dsX 不在 ETL 的输入列表中，跳过\n", "  监听数据集: [dsX ds2]\n"},
      {"upstream-all", {}, R"({"allRefresh":true,"enableSchedule":true})", R"([{"cascadeUpdateEnabled":true,"dsId":"ds1"},{"cascadeUpdateEnabled":true,"dsId":"ds2"}])", "", "  监听数据集: 全部当前输入数据集\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    FakeKestrum fake;
    AnswerFlow(fake);
    fake.On("GET", "/api/etl/f1/edit", Answer::Ok(kEditView));
    // The bogus cron type would be refused for a timer; here it shows that upstream triggers leave
    // the timer flags unread.
    std::vector<std::string> args{"schedule", "f1", "--trigger", c.trigger, "--cron-type", "bogus"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    Ran r = RunDrovan(fake, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kNotice + c.warnings + "正在配置 ETL f1 调度...\n");
    const bool all = c.trigger == "upstream-all";
    // The std::string around the conditional is required, since a literal and a char pointer
    // cannot be added.
    EXPECT_EQ(r.out, "✓ ETL f1 上游触发已配置\n" +
                         std::string(all ? "  触发模式: 全部上游更新 (AFTER_ALL_REFRESH)\n"
                                         : "  触发模式: 任一上游更新 (AFTER_REFRESH)\n") +
                         c.listening);
    // An upstream body has an inputs member where a timer body has its cron member.
    EXPECT_EQ(BodyOf(fake, kSchedule), R"({"config":)" + c.config + R"(,"dataFlowId":"f1","inputs":)" + c.list +
                                           R"(,"triggerType":")" + (all ? "AFTER_ALL_REFRESH" : "AFTER_REFRESH") +
                                           R"("})");
    // The edit view is read after the flow and before the POST, because the body is built from its
    // inputs.
    EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/f1", "GET /api/etl/f1/edit", kSchedule}));
  }
}

TEST(Schedule, UpstreamFailuresSendNothing) {
  // The read error is appended unchanged to both messages about an unreadable edit view.
  const std::string editFailure = "CLI fetch 失败 (GET /api/etl/f1/edit): boom";
  struct Case {
    std::string name;
    Answer edit;
    std::vector<std::string> inputs;
    std::string error;
  };
  // Naming inputs does not help when the edit view cannot be read: sending just those would
  // overwrite the listeners the flow already has, so nothing is sent. An empty input list and a
  // list without a usable id, such as the number 7, have separate messages. A reply that arrives
  // but is not JSON, or is an error body, counts as a failure to parse and not as a flow without
  // inputs.
  const Case cases[] = {
      {"edit view unreadable, inputs listed", Answer::Fail("Error: boom\n"), {"--inputs", "ds1"}, "无法获取 ETL 当前输入列表，未提交调度配置（仅按 --inputs 提交会覆盖 ETL 现有的全部上游监听）: " + editFailure},
      {"edit view unreadable", Answer::Fail("Error: boom\n"), {}, "无法获取 ETL 当前输入列表，不能自动推断上游监听数据集: " + editFailure},
      {"no inputs", Answer::Ok(R"({"dataFlowId":"f1","inputs":[]})"), {}, "ETL 没有输入数据集，无法配置上游触发"},
      {"no usable input", Answer::Ok(R"({"dataFlowId":"f1","inputs":[{"dsId":7}]})"), {}, "ETL 没有有效输入数据集，无法配置上游触发"},
      {"none listed is an input", Answer::Ok(kEditView), {"--inputs", "dsX"}, "--inputs 中指定的数据集均不在 ETL 的输入列表中，无法配置上游触发"},
      {"not JSON", Answer::Ok("oops"), {}, "解析 ETL 数据失败: 无法解析 JSON 响应（响应内容: \"oops\"）"},
      {"error body", Answer::Ok(R"({"success":false,"message":"internal error"})"), {"--inputs", "ds1"}, R"(解析 ETL 数据失败: 响应不是 ETL 数据（平台消息: internal error）: {"success":false,"message":"internal error"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    AnswerFlow(fake);
    fake.On("GET", "/api/etl/f1/edit", c.edit);
    std::vector<std::string> args{"schedule", "f1", "--trigger", "upstream"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    Ran r = RunDrovan(fake, args);
    EXPECT_EQ(r.status, 1);
    // The error is searched for anywhere in the text, so lines printed before it, such as a
    // warning about a skipped input, do not matter.
    EXPECT_NE(r.err.find("Error: " + c.error + "\n"), std::string::npos) << r.err;
    // The command stops after the two reads, which leaves the existing schedule as it was.
    EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/f1", "GET /api/etl/f1/edit"}));
  }
}

TEST(Schedule, AnUnreadableFlowSendsNothing) {
  struct Case {
    std::string name;
    Answer read;
    std::string error;
  };
  // A request that succeeds may still bring no flow: an error body with success false and a plain
  // null are both refused, and the reply is quoted in the message.
  const Case cases[] = {
      {"read fails", Answer::Fail("Error: not found\n"), "CLI fetch 失败 (GET /api/etl/f%2F1): not found"},
      {"error body", Answer::Ok(R"({"code":500,"success":false,"message":"internal error","data":null})"),
       R"(响应不是 ETL 数据（平台消息: internal error）: {"code":500,"success":false,"message":"internal error","data":null})"},
      {"null", Answer::Ok("null"), "响应不是 ETL 数据: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    // The slash in the id must be escaped in the path, or f/1 would address another resource. The
    // error message keeps the id as it was typed.
    fake.On("GET", "/api/etl/f%2F1", c.read);
    // Hour 99 is out of range too, but the flow is read first, so its error is the one reported.
    Ran r = RunDrovan(fake, {"schedule", "f/1", "--hour", "99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotice + "Error: ETL f/1 不存在或不可读，未提交调度配置: " + c.error + "\n");
    EXPECT_EQ(Requests(fake), std::vector<std::string>{"GET /api/etl/f%2F1"});
  }
}

}  // namespace
}  // namespace drovan::testprogram
