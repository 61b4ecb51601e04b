/*
 * Checks the polling loop, its recognition of authentication errors and its duration texts without
 * waiting in real time. Poll receives its clock and its sleep through Options, and FakeTime
 * supplies both, so a pause only advances a counter and the recorded pauses can be compared
 * exactly. The check callbacks count their own calls, which shows when the loop stopped as well as
 * why.
 */
#include "pkg/pollutil/pollutil.h"

#include <gtest/gtest.h>

#include <vector>

namespace drovan::pkg::pollutil {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock that moves only when the loop pauses.
struct FakeTime {
  // Starts at the epoch, so the time since the epoch is also the time elapsed in the test.
  TimePoint now{};
  std::vector<Duration> pauses;
  // The callbacks keep a pointer to this object, so it must outlive the Options and must not be
  // moved after wiring.
  void Wire(Options& o) {
    o.Now = [this] { return now; };
    o.Sleep = [this](Duration d) {
      pauses.push_back(d);
      now += d;
    };
  }
};

TEST(Poll, DoneAtOnceMakesOneCallAndNoPause) {
  FakeTime t;
  Options o;
  t.Wire(o);
  int calls = 0;
  Error err = Poll(o, [&] {
    calls++;
    return CheckResult{true, {}};
  });
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(t.pauses.empty());
}

TEST(Poll, PauseGrowsByHalfUpToTheCap) {
  FakeTime t;
  Options o;
  t.Wire(o);
  int calls = 0;
  Poll(o, [&] { return CheckResult{++calls == 7, {}}; });
  // Seven checks have six pauses between them. Each grows by half, 1000, 1500, 2250, 3375 ms; the
  // next would be 5062.5 ms and is held at the 5 second cap.
  std::vector<Duration> want = {seconds(1), milliseconds(1500), milliseconds(2250), milliseconds(3375),
                                seconds(5), seconds(5)};
  EXPECT_EQ(t.pauses, want);
}

TEST(Poll, FifthConsecutiveErrorEndsTheLoop) {
  FakeTime t;
  Options o;
  t.Wire(o);
  int calls = 0;
  Error err = Poll(o, [&] { return CheckResult{false, Error::New("boom " + std::to_string(++calls))}; });
  EXPECT_EQ(err.Text(), "5 consecutive polling errors, last: boom 5");
  EXPECT_EQ(calls, 5);
}

TEST(Poll, SuccessInBetweenRestartsTheErrorCount) {
  FakeTime t;
  Options o;
  t.Wire(o);
  int calls = 0;
  // Two runs of four errors, calls 1 to 4 and 6 to 9, total eight. Only consecutive ones count
  // towards the limit of five, so the unfinished but error-free call 5 keeps the loop going.
  Error err = Poll(o, [&] {
    calls++;
    if (calls == 5) return CheckResult{false, {}};
    if (calls == 10) return CheckResult{true, {}};
    return CheckResult{false, Error::New("e")};
  });
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(calls, 10);
}

TEST(Poll, TimeoutNamesTheLastErrorAndWrapsErrTimeout) {
  FakeTime t;
  Options o;
  o.Timeout = seconds(3);
  o.Interval = seconds(1);
  o.MaxInterval = seconds(1);
  o.MaxConsecutiveErrors = -1;
  t.Wire(o);
  std::vector<int64_t> at;
  Error err = Poll(o, [&] {
    at.push_back(std::chrono::duration_cast<seconds>(t.now.time_since_epoch()).count());
    if (at.size() == 1) return CheckResult{false, Error::New("early")};
    return CheckResult{false, {}};
  });
  // The check at exactly 3 seconds still runs, so the deadline does not cut off a last attempt.
  EXPECT_EQ(at, (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_TRUE(err.Is(ErrTimeout()));
  // The error from the first call is still named after three checks without one; a clean result
  // resets the count but not the remembered error.
  EXPECT_EQ(err.Text(), "polling timed out after 3s (last error: early)");
}

TEST(Poll, NegativeErrorLimitNeverStopsBeforeTheDeadline) {
  FakeTime t;
  Options o;
  o.MaxConsecutiveErrors = -1;
  t.Wire(o);
  int calls = 0;
  Error err = Poll(o, [&] {
    calls++;
    return CheckResult{false, Error::New("x")};
  });
  EXPECT_GT(calls, 5);
  EXPECT_EQ(err.Text(), "polling timed out after 5m0s (last error: x)");
}

TEST(Poll, FatalAndAbortStopAtOnce) {
  FakeTime t;
  Options o;
  t.Wire(o);
  Error inner = Error::New("gone");
  // A fatal error is recognised even inside another wrapper, and the caller gets the inner error
  // back without either layer.
  Error err = Poll(o, [&] { return CheckResult{false, Error::Wrap("wrapped", Fatal(inner))}; });
  EXPECT_TRUE(err == inner);

  // The same Options are used again with only this callback added. An error it accepts ends the
  // loop on the first call and is returned unchanged, without the "consecutive polling errors"
  // text.
  o.ShouldAbort = [](const Error& e) { return IsAuthError(e, nullptr); };
  int calls = 0;
  err = Poll(o, [&] {
    calls++;
    return CheckResult{false, Error::New("请求失败: 认证失败")};
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err.Text(), "请求失败: 认证失败");
}

TEST(IsAuthError, StatusCodesAndTexts) {
  // Answers for one particular text only, and "coded" contains no authentication wording, so the
  // first check can pass only through the status code.
  auto status401 = [](const Error& e, int code) { return code == 401 && e.Text() == "coded"; };
  EXPECT_TRUE(IsAuthError(Error::New("coded"), status401));
  EXPECT_FALSE(IsAuthError(Error::New("other"), status401));
  EXPECT_FALSE(IsAuthError(Error(), status401));
  // Without a status callback the decision rests on the text alone, and passing nullptr for it is
  // allowed.
  for (const char* t : {"HTTP 401 Unauthorized", "Forbidden", "bad UidToken", "run auth login first"}) {
    EXPECT_TRUE(IsAuthError(Error::New(t), nullptr)) << t;
  }
}

// Follows the format of Go's durations: once a larger unit is present the smaller ones are written
// even when zero (5m0s), and values below one second switch to milliseconds.
TEST(FormatDuration, GoForms) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {seconds(300), "5m0s"},
      {seconds(90), "1m30s"},
      {seconds(45), "45s"},
      {seconds(0), "0s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(500), "500ms"},
      {seconds(3661), "1h1m1s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

}  // namespace
}  // namespace drovan::pkg::pollutil
