/*
 * Repeats a check with growing pauses until it succeeds, fails for good or runs out of time. Poll
 * fills in unset options through withDefaults, then sorts each error: first a Fatal wrapper, then
 * ShouldAbort, then the count of errors in a row. Sleep and Now are replaceable and belong
 * together, since the time-out is reached only when Now advances.
 */
#include "pkg/pollutil/pollutil.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace drovan::pkg::pollutil {

namespace {

// Carries the original error inside the one Fatal returns, so that Poll can recognise it by type
// and unwrap it.
struct FatalDetail : ErrorDetail {
  explicit FatalDetail(Error e) : inner(std::move(e)) {}
  Error inner;
};

std::string Lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // UTF-8 bytes can have as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Digits of v / 10^prec with trailing zeros of the fraction removed.
std::string Fraction(uint64_t v, int prec) {
  std::string digits = std::to_string(v);
  // Leading zeros guarantee one digit before the point: v = 5 with prec = 3 becomes "0005" and
  // then "0.005".
  if (static_cast<int>(digits.size()) <= prec) digits.insert(0, prec - digits.size() + 1, '0');
  std::string whole = digits.substr(0, digits.size() - prec);
  std::string frac = digits.substr(digits.size() - prec);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

Options Options::withDefaults() const {
  Options o = *this;
  if (o.Timeout <= Duration::zero()) o.Timeout = std::chrono::seconds(300);
  if (o.Interval <= Duration::zero()) o.Interval = std::chrono::seconds(1);
  if (o.MaxInterval <= Duration::zero()) o.MaxInterval = std::chrono::seconds(5);
  if (o.MaxConsecutiveErrors == 0) o.MaxConsecutiveErrors = 5;
  if (!o.Sleep) o.Sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  if (!o.Now) o.Now = [] { return std::chrono::steady_clock::now(); };
  return o;
}

const Error& ErrTimeout() {
  static const Error* err = new Error(Error::New("polling timed out"));
  return *err;
}

Error Fatal(Error err) {
  std::string text = err.Text();
  return Error::WithDetail(std::move(text), std::make_shared<FatalDetail>(err), err);
}

Error Poll(const Options& in, const std::function<CheckResult()>& check) {
  Options o = in.withDefaults();
  // A time-out beyond what the clock can hold waits until the end of time
  // rather than wrapping round into the past.
  const TimePoint begin = o.Now();
  const TimePoint deadline = o.Timeout >= TimePoint::max() - begin ? TimePoint::max() : begin + o.Timeout;
  Duration pause = o.Interval;
  int errors = 0;
  Error last;
  // The deadline is tested only between rounds, so a slow check can run past it, and its success
  // still counts.
  while (o.Now() <= deadline) {
    CheckResult r = check();
    if (r.err) {
      if (const auto* f = r.err.As<FatalDetail>()) return f->inner;
      if (o.ShouldAbort && o.ShouldAbort(r.err)) return r.err;
      errors++;
      // With a limit of 5 the fifth error in a row ends the loop without another pause.
      if (o.MaxConsecutiveErrors >= 0 && errors >= o.MaxConsecutiveErrors) {
        return Error::WithCause(std::to_string(errors) + " consecutive polling errors, last: " + r.err.Text(), r.err);
      }
      last = r.err;
    } else if (r.done) {
      return {};
    } else {
      // An answer without an error restarts the count, while `last` is kept for the time-out text.
      errors = 0;
    }
    o.Sleep(pause);
    // The pause grows by half up to the cap; the defaults give 1 s, 1.5 s, 2.25 s, 3.375 s, then 5
    // s. An Interval above MaxInterval stays as it is.
    if (pause < o.MaxInterval) pause = std::min(o.MaxInterval, Duration(pause.count() * 3 / 2));
  }
  std::string text = ErrTimeout().Text() + " after " + FormatDuration(o.Timeout);
  if (last) text += " (last error: " + last.Text() + ")";
  // The last check error appears only in the text; the cause is ErrTimeout.
  return Error::WithCause(std::move(text), ErrTimeout());
}

bool IsAuthError(const Error& err, const std::function<bool(const Error&, int)>& has_http_status) {
  if (!err) return false;
  if (has_http_status && (has_http_status(err, 401) || has_http_status(err, 403))) return true;
  // The text search is the fallback when no status test is given or it finds neither code.
  std::string t = Lower(err.Text());
  for (const char* word : {"unauthorized", "forbidden", "uidtoken", "认证失败", "auth login"}) {
    if (t.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating the smallest int64_t would overflow, so one is added first and given back in unsigned
  // arithmetic: -5 becomes 4 + 1.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: the largest unit that keeps a whole part.
    if (u < 1000ULL) out = std::to_string(u) + "ns";
    else if (u < 1000000ULL) out = Fraction(u, 3) + "µs";
    else out = Fraction(u, 6) + "ms";
  } else {
    uint64_t secs_ns = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    out = Fraction(secs_ns, 9) + "s";
    // Once there are minutes, the smaller units are printed even when zero: 3600 s gives "1h0m0s".
    if (mins > 0) {
      uint64_t hours = mins / 60;
      mins %= 60;
      out = std::to_string(mins) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace drovan::pkg::pollutil
