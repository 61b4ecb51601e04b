/*
 * Checks the helpers that build schedule settings, validate command line values and judge how
 * often a schedule runs. The builders yield a type name plus a small JSON text, and
 * EstimateIntervalMinutes reads such a text back into minutes, the unit ValidateFrequency works
 * in. Messages are compared in full, so a change of wording in the library has to be repeated
 * here.
 */
#include "pkg/cronutil/cronutil.h"

#include <gtest/gtest.h>

#include <limits>

namespace drovan::pkg::cronutil {
namespace {

// Clock fields are padded to two digits ("03", "07"), while interval counts are not ("6", "15").
// The values are JSON strings in both cases, and the member names come out in sorted order.
TEST(Builders, ValuesAreCompactSortedTexts) {
  struct Case {
    CronSetting got;
    const char* type;
    const char* value;
  } cases[] = {
      {BuildDailyCron(3, 0), "DAILY", R"({"hours":"03","minute":"00"})"},
      {BuildHourlyCron(6, 30), "INTERVAL_HOUR", R"({"intervalHour":"6","minute":"30"})"},
      {BuildMinuteCron(15), "INTERVAL_MINUTE", R"({"intervalMinute":"15"})"},
      {BuildWeeklyCron("MON", 5, 0), "WEEKLY", R"({"dow":"MON","hours":"05","minute":"00"})"},
      {BuildMonthlyCron("L", 12, 7), "MONTHLY", R"({"dom":"L","hours":"12","minute":"07"})"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.got.Enabled);
    EXPECT_EQ(c.got.CronType, c.type);
    EXPECT_EQ(c.got.Value, c.value);
  }
  // A disabled setting still carries a complete schedule, daily at 00:00, instead of empty fields.
  CronSetting off = DisabledCron();
  EXPECT_FALSE(off.Enabled);
  EXPECT_EQ(off.CronType, "DAILY");
  EXPECT_EQ(off.Value, R"({"hours":"00","minute":"00"})");
}

TEST(Checks, HourMinute) {
  EXPECT_EQ(ValidateHourMinute(24, 0).Text(), "--hour 取值范围 0-23，当前为 24");
  // Both values are out of range, yet only the hour is reported, because it is checked first.
  EXPECT_EQ(ValidateHourMinute(-1, 99).Text(), "--hour 取值范围 0-23，当前为 -1");
  EXPECT_EQ(ValidateHourMinute(23, 60).Text(), "--minute 取值范围 0-59，当前为 60");
  EXPECT_TRUE(ValidateHourMinute(0, 0).ok());
  // Flag values are 64-bit: a large hour is reported as given, not wrapped into range.
  EXPECT_EQ(ValidateHourMinute(4294967299LL, 0).Text(), "--hour 取值范围 0-23，当前为 4294967299");
}

TEST(Checks, DayOfWeekAndMonth) {
  // Accepted input is trimmed and put in upper case. The error below quotes the text as it was
  // typed, "Monday", and not a normalised form.
  EXPECT_EQ(*ValidateDayOfWeek(" mon "), "MON");
  EXPECT_EQ(ValidateDayOfWeek("Monday").error().Text(),
            "--day-of-week 仅支持 MON/TUE/WED/THU/FRI/SAT/SUN，当前为 \"Monday\"");
  EXPECT_EQ(*ValidateDayOfMonth("l"), "L");
  // The day is parsed as a number and printed again, which removes leading zeros and a plus sign.
  EXPECT_EQ(*ValidateDayOfMonth("05"), "5");
  EXPECT_EQ(*ValidateDayOfMonth("+31"), "31");
  EXPECT_EQ(*ValidateDayOfMonth(" +07 "), "7");
  // One optional sign only.
  for (const char* bad : {"0", "32", "1.5", "", "--5", "++5", "+-5", "-+5", "+", "- 5", "-5"}) {
    EXPECT_EQ(ValidateDayOfMonth(bad).error().Text(),
              std::string("--day-of-month 仅支持 1-31 或 L（最后一天），当前为 \"") + bad + "\"");
  }
}

TEST(Checks, Frequency) {
  EXPECT_EQ(ValidateFrequency("INTERVAL_MINUTE", 4).Err.Text(), "调度频率过高：最低支持 5 分钟间隔，当前为 4 分钟");
  // 5 and 59 are the two ends of the range that is allowed with a warning; 4 is refused above, and
  // 60 is the first value without one.
  for (int m : {5, 59}) {
    FrequencyCheck c = ValidateFrequency("INTERVAL_MINUTE", m);
    EXPECT_TRUE(c.Err.ok());
    EXPECT_EQ(c.Warning, "⚠️  调度间隔为 " + std::to_string(m) + " 分钟，低于建议的最低 60 分钟（1 小时），可能造成性能问题");
  }
  // 0 passes silently although it is below 5. It is also what EstimateIntervalMinutes returns when
  // it cannot read a schedule, so an unknown interval is not treated as too frequent.
  for (int m : {60, 0}) {
    FrequencyCheck c = ValidateFrequency("INTERVAL_MINUTE", m);
    EXPECT_TRUE(c.Err.ok());
    EXPECT_EQ(c.Warning, "");
  }
}

TEST(Estimate, ByTypeAndValue) {
  // These types ignore the value text, so an empty one is fine: a day is 1440 minutes, a week 7 *
  // 1440 = 10080 and a month counts as 30 days, 43200.
  EXPECT_EQ(EstimateIntervalMinutes("DAILY", ""), 1440);
  EXPECT_EQ(EstimateIntervalMinutes("WEEKLY", ""), 10080);
  EXPECT_EQ(EstimateIntervalMinutes("MONTHLY", ""), 43200);
  // Only the hours count: 6 * 60 = 360, and the minute 30 adds nothing.
  EXPECT_EQ(EstimateIntervalMinutes("INTERVAL_HOUR", BuildHourlyCron(6, 30).Value), 360);
  EXPECT_EQ(EstimateIntervalMinutes("INTERVAL_MINUTE", R"({"intervalMinute":"15"})"), 15);
  // The number has to be a JSON string, as the builders write it; a bare 15 counts as unreadable
  // and gives 0.
  EXPECT_EQ(EstimateIntervalMinutes("INTERVAL_MINUTE", R"({"intervalMinute":15})"), 0);
  EXPECT_EQ(EstimateIntervalMinutes("INTERVAL_MINUTE", "not json"), 0);
  for (const char* twoSigns : {R"({"intervalMinute":"--15"})", R"({"intervalMinute":"+-15"})"})
    EXPECT_EQ(EstimateIntervalMinutes("INTERVAL_MINUTE", twoSigns), 0) << twoSigns;
  EXPECT_EQ(EstimateIntervalMinutes("YEARLY", ""), 0);
  // Hours beyond what the minutes can hold count as the longest interval, never wrap.
  EXPECT_EQ(EstimateIntervalMinutes("INTERVAL_HOUR", BuildHourlyCron(4611686018427387904LL, 0).Value),
            std::numeric_limits<long long>::max());
  // 4294967301 is 2^32 + 5, which would be printed as 5 if it passed through a 32-bit integer.
  EXPECT_EQ(BuildMinuteCron(4294967301LL).Value, R"({"intervalMinute":"4294967301"})");
}

}  // namespace
}  // namespace drovan::pkg::cronutil
