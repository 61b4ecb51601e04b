// A generic polling loop: ask a check again and again until it is done, with
// a total time-out, a growing pause, a limit on errors in a row and ways to
// stop at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/errors/errors.h"

namespace drovan::pkg::pollutil {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

struct Options {
  Duration Timeout{0};                            // total time; 300 s when zero or negative
  Duration Interval{0};                           // first pause; 1 s when zero or negative
  Duration MaxInterval{0};                        // cap of the growing pause; 5 s when zero or negative
  int MaxConsecutiveErrors = 0;                   // 5 when zero; negative means no limit
  std::function<bool(const Error&)> ShouldAbort;  // true ends the loop with that error
  std::function<void(Duration)> Sleep;            // the pause; the thread's own by default
  std::function<TimePoint()> Now;                 // the clock; steady clock by default

  Options withDefaults() const;
};

// What a check returns: done, or an error (done is ignored then).
struct CheckResult {
  bool done = false;
  Error err;
};

// The error that every time-out wraps ("polling timed out").
const Error& ErrTimeout();

// Wraps err so that Poll stops at once and returns err itself.
Error Fatal(Error err);

// Runs check until it is done, fails fatally, is aborted, fails too often in
// a row, or the deadline passes.
Error Poll(const Options& opts, const std::function<CheckResult()>& check);

// True for authentication or permission failures: HTTP 401/403 through the
// supplied status test, or a text naming such a failure.
bool IsAuthError(const Error& err, const std::function<bool(const Error&, int)>& has_http_status);

// A duration as Go prints it: "5m0s", "1m30s", "45s", "1.5s", "500ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace drovan::pkg::pollutil
