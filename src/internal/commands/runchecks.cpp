/*
 * Checks the results of a flow's run in two ways: it rereads the flow to see that its output
 * datasets were created, and it polls those datasets until their calculator fields show up in both
 * metadata and preview. For the field check, plans are prepared before the run, marked with a
 * start time, bound to datasets that the run created, and then polled. Each plan carries the
 * expected fields and the evidence used to tell this run's results from older ones. Both checks
 * wait through the clock they are given, and both read the platform through the same client.
 */
#include "internal/commands/runchecks.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <thread>

#include "base/fmt/format.h"
#include "base/json/members.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/support/replies.h"
#include "pkg/biurl/biurl.h"

namespace drovan::commands {

namespace {

using std::chrono::seconds;

// Pauses fall only between reads, so three reads wait 4 seconds in total at most, besides the
// requests.
constexpr int kPlacementReads = 3;
constexpr seconds kPlacementPause{2};
// These two defaults, in seconds, replace a timeout or interval that is zero or negative.
constexpr int64_t kDefaultSchemaTimeout = 300;
constexpr int64_t kDefaultSchemaInterval = 3;
// The longest pause a nanosecond duration holds.
constexpr int64_t kMaxPauseSeconds = std::chrono::duration_cast<seconds>(pkg::pollutil::Duration::max()).count();

// Uses the caller's Sleep when set and blocks the thread otherwise. Replace Sleep and Now
// together: polling ends only when Now reaches the deadline, so a Sleep that returns at once needs
// a Now that moves on.
void sleepFor(const runCheckClock& clock, pkg::pollutil::Duration d) {
  if (clock.Sleep) {
    clock.Sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

pkg::pollutil::TimePoint nowOf(const runCheckClock& clock) {
  return clock.Now ? clock.Now() : std::chrono::steady_clock::now();
}

// now + n seconds, held at the largest time point instead of overflowing.
pkg::pollutil::TimePoint deadlineAfter(pkg::pollutil::TimePoint now, int64_t n) {
  using TP = pkg::pollutil::TimePoint;
  // The comparison is made in whole seconds, before n is converted to the clock's finer unit, so
  // even the largest int64_t cannot overflow.
  const auto room = std::chrono::duration_cast<seconds>(TP::max() - now).count();
  if (n >= room) return TP::max();
  return now + seconds(n);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The ID is escaped so that a slash or question mark in it cannot change the request path.
std::string datasetPath(const std::string& datasetID) { return "/api/data-source/" + url::PathEscape(datasetID); }

// ---- date-times ----

struct scanner {
  // A view, so the text must outlive the scanner. A failed scan can leave i moved forward; callers
  // that try another layout must restore it.
  std::string_view s;
  size_t i = 0;

  bool done() const { return i >= s.size(); }
  bool eat(char c) {
    if (done() || s[i] != c) return false;
    i++;
    return true;
  }
  bool digit() const { return !done() && s[i] >= '0' && s[i] <= '9'; }
  // Between min and max decimal digits.
  bool number(int min, int max, int& out) {
    // Takes as many digits as it can up to max. With limits 1 and 2, "9:05" gives 9 and stops at
    // the colon; with 2 and 2 the same text fails, though the 9 has been consumed.
    int n = 0;
    out = 0;
    while (n < max && digit()) {
      out = out * 10 + (s[i] - '0');
      i++;
      n++;
    }
    return n >= min;
  }
};

// Calendar fields as written, without a time zone. They are range-checked at the end of
// scanDateTime, so convert them only after it returns true.
struct civilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
};

// "YYYY-MM-DD h[h]:mm:ss" and an optional fraction; the scanner stops after it.
bool scanDateTime(scanner& sc, civilTime& t) {
  if (!(sc.number(4, 4, t.year) && sc.eat('-') && sc.number(2, 2, t.month) && sc.eat('-') &&
        sc.number(2, 2, t.day) && sc.eat(' ') && sc.number(1, 2, t.hour) && sc.eat(':') &&
        sc.number(2, 2, t.minute) && sc.eat(':') && sc.number(2, 2, t.second))) {
    return false;
  }
  // A point or comma counts as a fraction only if a digit follows. Otherwise it stays unread, and
  // the caller's end-of-text tests reject it.
  if (!sc.done() && (sc.s[sc.i] == '.' || sc.s[sc.i] == ',') && sc.i + 1 < sc.s.size() && sc.s[sc.i + 1] >= '0' &&
      sc.s[sc.i + 1] <= '9') {
    sc.i++;
    int digits = 0;
    while (sc.digit()) {
      // Digits after the ninth are consumed but dropped, which keeps nanos below one billion.
      if (digits < 9) t.nanos = t.nanos * 10 + (sc.s[sc.i] - '0');
      digits++;
      sc.i++;
    }
    // Scales short fractions up to nanoseconds: ".25" gives 25 after two digits, and seven more
    // factors of ten make 250000000.
    for (; digits < 9; digits++) t.nanos *= 10;
  }
  // Checks the date as a whole, so that 30 February is refused even though each number looks
  // plausible. A second of 60 is refused too.
  const std::chrono::year_month_day ymd{std::chrono::year(t.year), std::chrono::month(t.month),
                                        std::chrono::day(t.day)};
  return ymd.ok() && t.hour < 24 && t.minute < 60 && t.second < 60;
}

// Subtracts the offset to reach UTC: 08:00:00 with an offset of 28800 seconds becomes 00:00:00.
// The date must already be valid.
schemaTime fromUTC(const civilTime& t, int offsetSeconds) {
  const std::chrono::sys_days day{std::chrono::year_month_day{std::chrono::year(t.year), std::chrono::month(t.month),
                                                              std::chrono::day(t.day)}};
  auto tp = std::chrono::time_point_cast<schemaTime::duration>(
      day + std::chrono::hours(t.hour) + std::chrono::minutes(t.minute) + seconds(t.second) - seconds(offsetSeconds));
  return tp + std::chrono::duration_cast<schemaTime::duration>(std::chrono::nanoseconds(t.nanos));
}

// Reads the fields in the process's local time zone, so the result depends on where the program
// runs.
std::optional<schemaTime> fromLocal(const civilTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A negative value lets mktime decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  // mktime returns -1 on failure, but that is also the valid time one second before the epoch. The
  // weekday tells them apart, because success sets it to 0 through 6.
  tm.tm_wday = -1;  // set by a successful conversion
  const std::time_t secs = std::mktime(&tm);
  if (tm.tm_wday < 0) return std::nullopt;
  return schemaTime(std::chrono::duration_cast<schemaTime::duration>(seconds(secs))) +
         std::chrono::duration_cast<schemaTime::duration>(std::chrono::nanoseconds(t.nanos));
}

// A sign and hours and minutes, with or without ":" between them.
bool scanOffset(scanner& sc, bool colon, int& offsetSeconds) {
  // The offset must end the text, and the colon must be present exactly when asked for. "+0530"
  // without a colon gives 5 * 3600 + 30 * 60 = 19800 seconds; "+05:30" fails in that mode at the
  // colon.
  if (sc.done() || (sc.s[sc.i] != '+' && sc.s[sc.i] != '-')) return false;
  const int sign = sc.s[sc.i] == '-' ? -1 : 1;
  sc.i++;
  int hh = 0, mm = 0;
  if (!sc.number(2, 2, hh)) return false;
  if (colon && !sc.eat(':')) return false;
  if (!sc.number(2, 2, mm) || !sc.done()) return false;
  if (hh > 24 || mm > 60) return false;
  offsetSeconds = sign * (hh * 3600 + mm * 60);
  return true;
}

}  // namespace

// ---- Placement check ----

Result<json::Value> readPlatformObject(const placementClient& client, const std::string& method,
                                       const std::string& path, const std::string& body) {
  // Fails on a request error or a rejected reply, and passes the error on without context, so
  // callers add the dataset or step it belongs to.
  auto reply = client.Do(method, path, body);
  if (!reply.ok()) return reply.error();
  auto obj = acceptedReply(*reply);
  if (!obj.ok()) return obj.error();
  return unwrapAPIResponse(*obj);
}

Result<json::Value> fetchServerETLForPlacement(const placementClient& client, const std::string& flowID) {
  auto reply = client.Do("GET", "/api/etl/" + url::PathEscape(flowID) + "/edit", "");
  if (!reply.ok()) return reply.error();
  auto flow = flowRecordOfReply(*reply);
  if (!flow.ok()) return fmt::Errorf("解析 ETL edit 响应失败: %w", flow.error());
  return flow;
}

// These outputs cannot be confirmed or refuted from the flow record, so they give a warning and do
// not fail the check.
void warnUnverifiableOutputs(std::ostream& out, const std::vector<outputPlacement>& placements) {
  for (const outputPlacement& p : placements) {
    if (!p.unverifiable) continue;
    out << "警告 [run.output_placement_unverified]: 增量输出 '" << p.displayName() << "'（节点 " << p.nodeID
        << "）以顶层 dsId 绑定且无 dataSource，无法自动核验落位，请用 kestrum etl get <etl_id> --raw 人工确认\n";
  }
}

void printVerifiedOutputLocations(std::ostream& out, const std::string& linkBase,
                                  const std::vector<outputPlacement>& placements) {
  for (const outputPlacement& p : placements) {
    out << "  输出 '" << p.displayName() << "' (dsId " << p.dsID << ")\n";
    std::string link = pkg::biurl::Dataset(linkBase, p.dsID);
    if (!link.empty()) out << "    链接: " << link << "\n";
    out << "    路径: " << p.storagePath() << "\n";
  }
}

// Returns an error only if outputs are still not created after the last read. The pauses give the
// platform time to record datasets that appear shortly after the run.
Error verifyOutputPlacementAfterRun(const placementClient& client, const std::string& flowID,
                                    const std::string& linkBase, std::ostream& out, const runCheckClock& clock) {
  std::vector<outputPlacement> placements, confirmed, pending;
  for (int attempt = 1; attempt <= kPlacementReads; attempt++) {
    if (attempt > 1) sleepFor(clock, kPlacementPause);
    auto flow = fetchServerETLForPlacement(client, flowID);
    if (!flow.ok()) {
      out << fmt::Sprintf(
          "警告 [run.output_placement_unverified]: ETL 已执行成功，但回读服务端数据失败，无法确认输出数据集已创建: %v\n",
          flow.error());
      // The run itself has succeeded by now, so a failed reread is reported as a warning and must
      // not turn the result into a failure.
      return {};
    }
    // Each read replaces the earlier results, so the verdict rests on the latest one and no output
    // is listed twice.
    placements = collectOutputPlacements(*flow);
    confirmed.clear();
    pending.clear();
    for (const outputPlacement& p : placements) {
      if (p.unverifiable) continue;
      (p.created && !p.dsID.empty() ? confirmed : pending).push_back(p);
    }
    // Unverifiable outputs were left out of pending, so they do not prolong the wait. A flow
    // without outputs also stops here after one read.
    if (pending.empty()) break;
  }

  if (!pending.empty()) {
    warnUnverifiableOutputs(out, placements);
    std::vector<std::string> names;
    for (const outputPlacement& p : pending) {
      names.push_back("'" + p.displayName() + "'（节点 " + p.nodeID + "，dsId " + p.dsID + "）");
    }
    return Error::New("ETL 执行完成，但以下输出数据集仍未创建: " + join(names, "、") +
                      "；请检查输出节点的 parentDirId 是否为有效的 DATA_SET 目录（保存日志中的 save.output_dir_rectified "
                      "警告）、节点与上游的连线是否正确，必要时在页面端确认输出节点的\"保存至\"配置");
  }

  warnUnverifiableOutputs(out, placements);
  // With nothing confirmed, a success line would mislead, so only the warnings above are printed.
  if (confirmed.empty()) return {};
  // Pending is empty at this point, so whatever is not confirmed is unverifiable: 5 placements
  // with 3 confirmed leave 2.
  const size_t unverifiable = placements.size() - confirmed.size();
  if (unverifiable > 0) {
    out << "✓ 已确认 " << confirmed.size() << " 个输出数据集创建并绑定稳定 dsId（另有 " << unverifiable
        << " 个增量输出未自动核验）\n";
  } else {
    out << "✓ 所有输出数据集均已创建并绑定稳定 dsId（共 " << confirmed.size() << " 个输出）\n";
  }
  printVerifiedOutputLocations(out, linkBase, confirmed);
  return {};
}

// ---- Field registration check: plans ----

std::set<std::string> calculatorFieldsForOutput(flowSchemaResolver& resolver, const std::string& nodeID) {
  // Selects fields by the prefix of their source signature. The set also gives the plan its fields
  // in sorted order.
  std::set<std::string> names;
  for (const auto& [name, field] : resolver.outputSchema(nodeID)) {
    if (field.sourceSignature.starts_with("CALCULATOR:")) names.insert(name);
  }
  return names;
}

// Must run before the flow is started. A baseline read afterwards could already hold the new
// timestamps, and the check would then wait for a change that had already happened.
Result<std::vector<outputSchemaVerificationPlan>> prepareOutputSchemaVerificationPlans(const placementClient& client,
                                                                                       const std::string& flowID) {
  auto flow = fetchServerETLForPlacement(client, flowID);
  if (!flow.ok()) return flow.error();
  flowSchemaResolver resolver = newFlowSchemaResolver(*flow);

  std::set<std::string> deferred;
  for (const outputPlacement& p : collectOutputPlacements(*flow)) {
    // Deferral needs an explicit "not created". When the created state is unknown, the dataset is
    // treated as existing and its baseline is read.
    if (p.hasDataSource && p.createdKnown && !p.created) deferred.insert(p.nodeID);
  }

  std::vector<outputSchemaVerificationPlan> plans;
  for (const outputBinding& b : collectOutputBindings(*flow)) {
    if (b.nodeID.empty() || b.dsID.empty()) continue;
    std::set<std::string> fields = calculatorFieldsForOutput(resolver, b.nodeID);
    if (fields.empty()) continue;
    outputSchemaVerificationPlan plan;
    plan.outputNodeID = b.nodeID;
    plan.datasetID = b.dsID;
    plan.datasetName = b.existingDsName();
    plan.expectedFields.assign(fields.begin(), fields.end());
    if (deferred.count(b.nodeID) > 0) {
      // The baseline stays empty for a dataset that does not exist yet, so any non-empty timestamp
      // later counts as an advance. The dataset ID may be replaced when the plan is bound.
      plan.deferredBinding = true;
    } else {
      auto state = fetchOutputDatasetSchemaState(client, b.dsID);
      // One unreadable baseline fails the whole preparation, since without it old results could
      // pass for new ones.
      if (!state.ok()) return fmt::Errorf("获取输出数据集 %s 的当前字段目录失败: %w", b.dsID, state.error());
      plan.baseline = {state->executionEnd, state->modifyTime};
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

std::vector<outputSchemaVerificationPlan> markOutputSchemaVerificationStarted(
    std::vector<outputSchemaVerificationPlan> plans, schemaTime instant) {
  // Rounds down because reported times may lack a fraction. A run started at 10:00:00.7 and
  // finished within that second can be recorded as 10:00:00, which would otherwise seem earlier
  // than the start.
  const schemaTime whole = std::chrono::floor<seconds>(instant);
  for (auto& p : plans) p.runStartedAt = whole;
  return plans;
}

// For a task that was already under way, its own start time becomes the evidence: once
// taskStartedAt is set, the comparison ignores the baseline and the run start.
std::vector<outputSchemaVerificationPlan> markOutputSchemaVerificationRecoveredTask(
    std::vector<outputSchemaVerificationPlan> plans, schemaTime startedAt) {
  for (auto& p : plans) {
    p.runStartedAt.reset();
    p.taskStartedAt = startedAt;
  }
  return plans;
}

// Call this after the run, when the flow record can name the datasets it created. Without deferred
// plans it returns the input unchanged and sends no request.
Result<std::vector<outputSchemaVerificationPlan>> bindDeferredOutputSchemaVerificationPlans(
    const placementClient& client, const std::string& flowID, std::vector<outputSchemaVerificationPlan> plans) {
  if (std::none_of(plans.begin(), plans.end(), [](const auto& p) { return p.deferredBinding; })) return plans;
  auto flow = fetchServerETLForPlacement(client, flowID);
  if (!flow.ok()) return flow.error();
  std::map<std::string, outputBinding> byNode;
  for (outputBinding& b : collectOutputBindings(*flow)) byNode[b.nodeID] = std::move(b);
  for (auto& p : plans) {
    if (!p.deferredBinding) continue;
    auto it = byNode.find(p.outputNodeID);
    // Polling needs a dataset ID, so a deferred output without one fails here instead of being
    // skipped.
    if (it == byNode.end() || it->second.dsID.empty()) {
      return fmt::Errorf("输出节点 %s 已完成物化校验，但未找到稳定 dsId", p.outputNodeID);
    }
    p.datasetID = it->second.dsID;
    p.datasetName = it->second.existingDsName();
    // Clearing the flag makes a second call leave this plan alone.
    p.deferredBinding = false;
  }
  return plans;
}

// ---- Field registration check: dataset state ----

std::set<std::string> datasetFieldNames(const json::Value& value) {
  // Accepts a list of objects with a name, a list of plain strings, or a mix. Other entries and
  // empty names are skipped, and a value that is not an array gives an empty set.
  std::set<std::string> names;
  if (!value.is_array()) return names;
  for (const json::Value& e : value) {
    if (e.is_object()) {
      std::string name = json::TextOf(e, "name");
      if (!name.empty()) names.insert(std::move(name));
    } else if (e.is_string()) {
      std::string name = text::TrimSpace(e.get<std::string>());
      if (!name.empty()) names.insert(std::move(name));
    }
  }
  return names;
}

// Merges both column lists, so a field counts as registered whichever of them holds it.
std::set<std::string> datasetMetadataFieldNames(const json::Value& record) {
  std::set<std::string> names;
  if (!record.is_object()) return names;
  for (const char* key : {"columns", "virtualColumns"}) {
    auto it = record.find(key);
    if (it == record.end()) continue;
    std::set<std::string> part = datasetFieldNames(*it);
    names.insert(part.begin(), part.end());
  }
  return names;
}

Result<outputDatasetSchemaState> fetchOutputDatasetSchemaState(const placementClient& client,
                                                               const std::string& datasetID) {
  auto record = readPlatformObject(client, "GET", datasetPath(datasetID), "");
  if (!record.ok()) return record.error();
  const json::Value* config = json::ObjectOf(*record, "config");
  const json::Value* last = config != nullptr ? json::ObjectOf(*config, "lastExecution") : nullptr;
  // The execution record under config is preferred; the one at the top level is used only when
  // that is absent.
  if (last == nullptr) last = json::ObjectOf(*record, "lastExecution");
  outputDatasetSchemaState state;
  state.executionEnd = json::TextOf(last, "endTime");
  state.modifyTime = json::TextOf(config, "datasourceModifyTime");
  state.metadataFields = datasetMetadataFieldNames(*record);
  return state;
}

Result<std::set<std::string>> fetchOutputDatasetPreviewFields(const placementClient& client,
                                                              const std::string& datasetID) {
  // Only the column names are wanted, so one row is enough.
  auto reply = readPlatformObject(client, "POST", datasetPath(datasetID) + "/preview-with-filter", R"({"limit":1})");
  if (!reply.ok()) return reply.error();
  auto it = reply->find("columns");
  // A reply without columns gives an empty set, not an error. The expected fields then count as
  // missing, and polling goes on.
  return it != reply->end() ? datasetFieldNames(*it) : std::set<std::string>{};
}

// ---- Field registration check: timestamps ----

std::optional<schemaTime> parseOutputSchemaTimestamp(std::string_view raw) {
  const std::string trimmed = text::TrimSpace(raw);
  scanner sc{trimmed};
  civilTime t;
  if (!scanDateTime(sc, t)) return std::nullopt;
  // Marks where the zone begins. A failed attempt may have consumed the sign and some digits, so
  // each new attempt starts again from here.
  const size_t rest = sc.i;
  int offset = 0;
  if (scanOffset(sc, false, offset)) return fromUTC(t, offset);  // +0800
  sc.i = rest;
  if (sc.eat('Z') && sc.done()) return fromUTC(t, 0);
  sc.i = rest;
  if (scanOffset(sc, true, offset)) return fromUTC(t, offset);  // +08:00
  sc.i = rest;
  if (sc.done()) return fromLocal(t);
  return std::nullopt;
}

// Compares text, not time: any different non-empty value counts as an advance, even an earlier
// one. An empty new value does not count, whereas an empty old value accepts any new one.
bool timestampAdvanced(std::string_view before, std::string_view after) {
  const std::string a = text::TrimSpace(after);
  if (a.empty()) return false;
  const std::string b = text::TrimSpace(before);
  return b.empty() || b != a;
}

// A timestamp that cannot be parsed counts as not reached, so polling continues instead of
// accepting it.
bool timestampAtOrAfter(std::string_view text, schemaTime instant) {
  auto t = parseOutputSchemaTimestamp(text);
  return t.has_value() && *t >= instant;
}

// Both timestamps must have changed, so a finished execution with an old modification time is not
// enough. A known start time adds a lower bound, which rules out a change left by an earlier run.
bool outputDatasetAdvancedSince(const std::string& baselineEnd, const std::string& baselineModify,
                                const std::string& executionEnd, const std::string& modifyTime,
                                const std::optional<schemaTime>& runStartedAt) {
  if (!timestampAdvanced(baselineEnd, executionEnd) || !timestampAdvanced(baselineModify, modifyTime)) return false;
  if (!runStartedAt) return true;
  return timestampAtOrAfter(executionEnd, *runStartedAt) && timestampAtOrAfter(modifyTime, *runStartedAt);
}

bool outputDatasetMatchesCurrentRun(const std::string& executionEnd, const std::string& modifyTime,
                                    const outputSchemaVerificationPlan& plan) {
  // A task's start time takes priority over the baseline. If the task had finished before the
  // baseline was read, the timestamps would never differ from it.
  if (plan.taskStartedAt) {
    return timestampAtOrAfter(executionEnd, *plan.taskStartedAt) && timestampAtOrAfter(modifyTime, *plan.taskStartedAt);
  }
  return outputDatasetAdvancedSince(plan.baseline.executionEnd, plan.baseline.modifyTime, executionEnd, modifyTime,
                                    plan.runStartedAt);
}

// ---- Field registration check: fields and polling ----

std::set<std::string> sliceToFieldSet(const std::vector<std::string>& names) {
  // Trims names and drops empty ones and duplicates, to match how names from the platform were
  // cleaned.
  std::set<std::string> out;
  for (const std::string& n : names) {
    std::string t = text::TrimSpace(n);
    if (!t.empty()) out.insert(std::move(t));
  }
  return out;
}

std::vector<std::string> missingFieldNames(const std::set<std::string>& expected, const std::set<std::string>& present) {
  std::vector<std::string> missing;
  for (const std::string& name : expected) {
    if (present.count(name) == 0) missing.push_back(name);
  }
  return missing;  // a std::set iterates in ascending byte order
}

namespace {
// The placeholder is needed when fields are missing on one side only, since the message always
// shows both lists.
std::string formatMissingFields(const std::vector<std::string>& names) { return names.empty() ? "无" : join(names, ", "); }
}  // namespace

// Each expected field must be in both sets, because a registered field may still be absent from
// query results. Extra fields are ignored, and names must match exactly, including case.
Error validateOutputSchemaRegistration(const std::set<std::string>& metadataFields,
                                       const std::set<std::string>& previewFields,
                                       const outputSchemaVerificationPlan& plan) {
  const std::set<std::string> expected = sliceToFieldSet(plan.expectedFields);
  const std::vector<std::string> noMeta = missingFieldNames(expected, metadataFields);
  const std::vector<std::string> noPreview = missingFieldNames(expected, previewFields);
  if (noMeta.empty() && noPreview.empty()) return {};
  return fmt::Errorf("输出数据集 %s (%s) 字段注册漂移: 预期字段 %s；metadata 缺失 %s；preview 缺失 %s", plan.datasetID,
                     plan.datasetName, join(plan.expectedFields, ", "), formatMissingFields(noMeta),
                     formatMissingFields(noPreview));
}

// Polls all plans in rounds and succeeds only when every one passes in the same round. Stale
// timestamps and missing fields are retried until the deadline, while a failed request ends the
// check at once.
Error verifyOutputSchemaRegistrations(const placementClient& client,
                                      const std::vector<outputSchemaVerificationPlan>& plans, int64_t timeoutSeconds,
                                      int64_t intervalSeconds, std::ostream& out, const runCheckClock& clock) {
  if (plans.empty()) return {};
  if (timeoutSeconds <= 0) timeoutSeconds = kDefaultSchemaTimeout;
  if (intervalSeconds <= 0) intervalSeconds = kDefaultSchemaInterval;
  // Limits the pause before its conversion to the clock's duration, which could otherwise overflow
  // for a huge interval.
  intervalSeconds = std::min<int64_t>(intervalSeconds, kMaxPauseSeconds);
  const auto deadline = deadlineAfter(nowOf(clock), timeoutSeconds);
  const auto interval = std::chrono::duration_cast<pkg::pollutil::Duration>(seconds(intervalSeconds));
  for (;;) {
    Error problem;
    for (const outputSchemaVerificationPlan& plan : plans) {
      auto state = fetchOutputDatasetSchemaState(client, plan.datasetID);
      if (!state.ok()) return fmt::Errorf("获取输出数据集 %s 的字段注册状态失败: %w", plan.datasetID, state.error());
      // Until the timestamps belong to this run, the field lists may describe older data, so the
      // preview request is skipped and the round moves on to the next plan.
      if (!outputDatasetMatchesCurrentRun(state->executionEnd, state->modifyTime, plan)) {
        problem = Error::New(fmt::Sprintf("输出数据集 %s 尚未完成本轮物化或注册（lastExecution.endTime=%q, datasourceModifyTime=%q）",
                                          plan.datasetID, state->executionEnd, state->modifyTime));
        continue;
      }
      auto preview = fetchOutputDatasetPreviewFields(client, plan.datasetID);
      if (!preview.ok()) return fmt::Errorf("查询输出数据集 %s 的实际返回字段失败: %w", plan.datasetID, preview.error());
      // A later problem replaces an earlier one, so a timeout reports the last dataset that failed
      // in the final round.
      if (Error drift = validateOutputSchemaRegistration(state->metadataFields, *preview, plan)) problem = drift;
    }
    if (!problem) {
      for (const outputSchemaVerificationPlan& plan : plans) {
        out << "✓ 输出数据集 " << plan.datasetID << " 字段已注册且可查询: " << join(plan.expectedFields, ", ") << "\n";
      }
      return {};
    }
    // The deadline is tested after a round, so at least one full round takes place. With a timeout
    // of 5, an interval of 3 and instant replies, rounds start at 0, 3 and 6 seconds, and the last
    // one reports the failure.
    if (nowOf(clock) >= deadline) return fmt::Errorf("ETL 输出字段注册验证失败: %w", problem);
    sleepFor(clock, interval);
  }
}

}  // namespace drovan::commands
