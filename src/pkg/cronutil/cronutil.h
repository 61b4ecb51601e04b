// Cron settings of timed flow schedules: builders, checks of what a user
// gives, and the estimated minutes between two runs.
#pragma once

#include <string>

#include "base/errors/errors.h"

namespace drovan::pkg::cronutil {

struct CronSetting {
  bool Enabled = false;
  std::string CronType;
  std::string Value;  // compact JSON object text with sorted text members
};

CronSetting BuildDailyCron(int hour, int minute);
CronSetting BuildHourlyCron(int intervalHours, int minute);
CronSetting BuildMinuteCron(int intervalMinutes);
CronSetting BuildWeeklyCron(const std::string& dayOfWeek, int hour, int minute);
CronSetting BuildMonthlyCron(const std::string& dayOfMonth, int hour, int minute);
CronSetting DisabledCron();

Error ValidateHourMinute(int hour, int minute);
// The normalised weekday word ("MON"), or an error quoting the input.
Result<std::string> ValidateDayOfWeek(const std::string& text);
// "L" or the day number 1-31 in plain decimal, or an error quoting the input.
Result<std::string> ValidateDayOfMonth(const std::string& text);

struct FrequencyCheck {
  std::string Warning;  // empty when there is nothing to warn about
  Error Err;
};
FrequencyCheck ValidateFrequency(const std::string& cronType, long long intervalMinutes);

// Minutes between two runs; 0 when unknown.
long long EstimateIntervalMinutes(const std::string& cronType, const std::string& value);

}  // namespace drovan::pkg::cronutil
