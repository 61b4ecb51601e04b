/*
 * Builds cron settings as a type word plus a JSON text, and checks the values that go into them.
 * The builders do no range checks, so numbers and words have to pass the Validate functions
 * beforehand. EstimateIntervalMinutes reads back the interval members that the hourly and minute
 * builders write, and its result has the unit that ValidateFrequency expects.
 */
#include "pkg/cronutil/cronutil.h"

#include <charconv>
#include <limits>
#include <set>

#include "base/json/json.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"

namespace drovan::pkg::cronutil {

namespace {

const std::set<std::string>& validDaysOfWeek() {
  // Allocated once and never freed, so the set stays usable while other static objects are
  // destroyed at exit.
  static const std::set<std::string>* days = new std::set<std::string>{"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
  return *days;
}

std::string TwoDigits(int64_t v) {
  std::string s = std::to_string(v);
  // Pads behind the sign: 5 gives "05", -5 gives "-05" and 123 stays "123".
  if (v >= 0 && s.size() < 2) s.insert(0, "0");
  else if (v < 0 && s.size() < 3) s.insert(1, "0");
  return s;
}

CronSetting Make(const char* type, json::Value members) {
  return CronSetting{true, type, json::Marshal(members)};
}

// An optional sign followed by decimal digits.
bool ParseDecimal(const std::string& s, long long& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // The sign is consumed by hand because from_chars accepts no leading plus.
    neg = s[i] == '-';
    i++;
  }
  // from_chars would take a second sign itself ("--5").
  if (i == s.size() || s[i] < '0' || s[i] > '9') return false;
  long long v = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  // The whole text must be used up: "12x" stops at the x and fails, and a number too large for
  // long long fails through the error code.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // The magnitude is at most 9223372036854775807, so negating it cannot overflow.
  out = neg ? -v : v;
  return true;
}

}  // namespace

CronSetting BuildDailyCron(int64_t hour, int64_t minute) {
  return Make("DAILY", {{"hours", TwoDigits(hour)}, {"minute", TwoDigits(minute)}});
}

CronSetting BuildHourlyCron(int64_t intervalHours, int64_t minute) {
  // The interval is not padded, unlike the minute: 2 hours at minute 5 gives "2" and "05".
  return Make("INTERVAL_HOUR", {{"intervalHour", std::to_string(intervalHours)}, {"minute", TwoDigits(minute)}});
}

CronSetting BuildMinuteCron(int64_t intervalMinutes) {
  return Make("INTERVAL_MINUTE", {{"intervalMinute", std::to_string(intervalMinutes)}});
}

CronSetting BuildWeeklyCron(const std::string& dayOfWeek, int64_t hour, int64_t minute) {
  return Make("WEEKLY", {{"dow", dayOfWeek}, {"hours", TwoDigits(hour)}, {"minute", TwoDigits(minute)}});
}

CronSetting BuildMonthlyCron(const std::string& dayOfMonth, int64_t hour, int64_t minute) {
  return Make("MONTHLY", {{"dom", dayOfMonth}, {"hours", TwoDigits(hour)}, {"minute", TwoDigits(minute)}});
}

CronSetting DisabledCron() {
  // A disabled setting still carries a complete type and value, those of a daily run at 00:00.
  CronSetting c = BuildDailyCron(0, 0);
  c.Enabled = false;
  return c;
}

Error ValidateHourMinute(int64_t hour, int64_t minute) {
  if (hour < 0 || hour > 23) return Error::New("--hour 取值范围 0-23，当前为 " + std::to_string(hour));
  if (minute < 0 || minute > 59) return Error::New("--minute 取值范围 0-59，当前为 " + std::to_string(minute));
  return {};
}

Result<std::string> ValidateDayOfWeek(const std::string& text) {
  std::string word = text::ToUpper(text::TrimSpace(text));
  if (validDaysOfWeek().count(word)) return word;
  return Error::New("--day-of-week 仅支持 MON/TUE/WED/THU/FRI/SAT/SUN，当前为 " + text::Quote(text));
}

Result<std::string> ValidateDayOfMonth(const std::string& text) {
  std::string t = text::TrimSpace(text);
  if (t == "L" || t == "l") return std::string("L");
  long long v = 0;
  // Writing the number back normalises the text: "+07" becomes "7", while "0" and "32" are
  // refused.
  if (ParseDecimal(t, v) && v >= 1 && v <= 31) return std::to_string(v);
  return Error::New("--day-of-month 仅支持 1-31 或 L（最后一天），当前为 " + text::Quote(text));
}

FrequencyCheck ValidateFrequency(const std::string& /*cronType*/, long long intervalMinutes) {
  // Zero and negative intervals match neither range, so an unknown estimate of 0 brings neither
  // warning nor error.
  if (intervalMinutes >= 1 && intervalMinutes <= 4) {
    return {"", Error::New("调度频率过高：最低支持 5 分钟间隔，当前为 " + std::to_string(intervalMinutes) + " 分钟")};
  }
  if (intervalMinutes >= 5 && intervalMinutes <= 59) {
    return {"⚠️  调度间隔为 " + std::to_string(intervalMinutes) + " 分钟，低于建议的最低 60 分钟（1 小时），可能造成性能问题",
            {}};
  }
  return {};
}

long long EstimateIntervalMinutes(const std::string& cronType, const std::string& value) {
  if (cronType == "DAILY") return 1440;
  if (cronType == "WEEKLY") return 10080;
  // A month counts as 30 days: 30 * 24 * 60 = 43200.
  if (cronType == "MONTHLY") return 43200;
  const char* key = cronType == "INTERVAL_HOUR" ? "intervalHour" : cronType == "INTERVAL_MINUTE" ? "intervalMinute"
                                                                                                 : nullptr;
  if (!key) return 0;
  auto parsed = json::Parse(value);
  if (!parsed.ok() || !parsed->is_object()) return 0;
  auto it = parsed->find(key);
  // The interval has to be JSON text, as the builders write it; a bare number counts as unknown.
  if (it == parsed->end() || !it->is_string()) return 0;
  long long v = 0;
  if (!ParseDecimal(it->get<std::string>(), v)) return 0;
  if (cronType != "INTERVAL_HOUR") return v;
  // Hours beyond what minutes can hold count as the longest interval.
  constexpr long long kMax = std::numeric_limits<long long>::max();
  // The comparison comes before the multiplication because v * 60 itself could overflow; 2 hours
  // simply give 120.
  if (v > kMax / 60) return kMax;
  if (v < -kMax / 60) return -kMax;
  return v * 60;
}

}  // namespace drovan::pkg::cronutil
