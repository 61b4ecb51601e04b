// Cron settings of timed flow schedules: builders, checks of what a user
// gives, and the estimated minutes between two runs.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/errors.h"

namespace drovan::pkg::cronutil {

struct CronSetting {
  bool Enabled = false;
  std::string CronType;
  std::string Value;  // compact JSON object text with sorted text members
};

// Numbers are taken as 64-bit integers, as the command flags hold them.
CronSetting BuildDailyCron(int64_t hour, int64_t minute);
CronSetting BuildHourlyCron(int64_t intervalHours, int64_t minute);
CronSetting BuildMinuteCron(int64_t intervalMinutes);
CronSetting BuildWeeklyCron(const std::string& dayOfWeek, int64_t hour, int64_t minute);
CronSetting BuildMonthlyCron(const std::string& dayOfMonth, int64_t hour, int64_t minute);
CronSetting DisabledCron();

Error ValidateHourMinute(int64_t hour, int64_t minute);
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
