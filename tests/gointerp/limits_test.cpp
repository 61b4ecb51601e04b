// The limits of a script run: time (a run that takes too long stops with
// the position it was at), native stack (deep values give errors, not
// crashes), real cycles against deep values in Go's JSON form, and map
// keys that equal nothing (NaN).
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "gointerp/interp.h"
#include "testutil/small_stack.h"

namespace drovan::gointerp {
namespace {

using std::chrono::milliseconds;

Options Quick(std::ostream* err, milliseconds limit = milliseconds(50)) {
  Options opts;
  opts.stderr_stream = err;
  opts.time_limit = limit;
  opts.memory_limit = int64_t{256} << 20;
  return opts;
}

// What a run stopped by its time limit says: `phase` tells what the
// interpreter was doing ("" while the script runs), `hint` what the
// point it was stopped at suggests.
std::string Stopped(const std::string& limit, const std::string& phase = "",
                    const std::string& hint = "a loop that never ends?") {
  return "the script ran longer than its time limit of " + limit + phase + " and was stopped here (" + hint + ")";
}
const char kInInit[] = " while its package was being initialised";

struct Endless {
  const char* name;
  const char* decls;  // package-level declarations after the package clause
  const char* where;  // "etl.go:LINE:COL" of the error
  bool in_init;       // Eval fails; otherwise calling main does
};

// Line 3 is the first line of `decls`.
const Endless kEndless[] = {
    {"empty for", "func main() {\n\tfor {\n\t}\n}\n", "etl.go:4:2", false},
    {"three-clause for", "func main() {\n\tn := 0\n\tfor i := 0; i >= 0; i++ {\n\t\tn += i\n\t}\n\tprintln(n)\n}\n",
     "etl.go:5:2", false},
    {"continue", "func main() {\n\tfor {\n\t\tcontinue\n\t}\n}\n", "etl.go:4:2", false},
    {"labelled continue of an outer loop",
     "func main() {\nouter:\n\tfor {\n\t\tfor i := 0; i < 1; i++ {\n\t\t\tcontinue outer\n\t\t}\n\t}\n}\n", "etl.go:5:2",
     false},
    {"goto back to its own label", "func main() {\nagain:\n\tgoto again\n}\n", "etl.go:5:2", false},
    {"goto out of a loop back to a label before it",
     "func main() {\nagain:\n\tfor i := 0; i < 3; i++ {\n\t\tif i == 0 {\n\t\t\tgoto again\n\t\t}\n\t}\n}\n", "etl.go:7:4",
     false},
    {"range over a map that grows", "func main() {\n\tm := map[int]int{0: 0}\n\tfor k := range m {\n\t\tm[k+1] = k\n\t}\n}\n",
     "etl.go:5:2", false},
    {"recover does not stop it", "func main() {\n\tdefer func() { recover() }()\n\tfor {\n\t}\n}\n", "etl.go:5:2", false},
    {"loop in a deferred call", "func main() {\n\tdefer func() {\n\t\tfor {\n\t\t}\n\t}()\n}\n", "etl.go:5:3", false},
    {"calls without loops", "func f(n int) int {\n\tif n == 0 {\n\t\treturn 1\n\t}\n\treturn f(n-1) + f(n-1)\n}\n\nfunc main() { println(f(62)) }\n",
     "etl.go:7:", false},
    {"package variable initialiser", "var x = spin()\n\nfunc spin() int {\n\tfor {\n\t}\n}\n\nfunc main() {}\n", "etl.go:6:2",
     true},
    {"init function", "func init() {\n\tfor {\n\t}\n}\n\nfunc main() {}\n", "etl.go:4:2", true},
};

class TimeLimit : public ::testing::TestWithParam<Endless> {};

// The error of running the case with a time limit of `limit`.
Error RunEndless(const Endless& c, milliseconds limit) {
  std::ostringstream err;
  Interpreter in(Quick(&err, limit));
  Error e = in.Eval(std::string("package main\n\n") + c.decls);
  if (c.in_init || e) return e;
  auto m = in.Lookup("main.main");
  if (!m.ok()) return m.error();
  auto r = in.Call(m->value, {});
  return r.ok() ? Error() : r.error();
}

// The clock runs from the start of Eval, so on a busy machine a short limit
// can pass before the endless part is reached; the run then stops, rightly,
// where it was (entering main, say). Only then is the case run again with
// twice the limit. Every run must stop with the limit's error, and one must
// stop in the endless part.
TEST_P(TimeLimit, StopsTheRunWithThePositionItWasAt) {
  const Endless& c = GetParam();
  std::vector<std::string> stops;
  for (milliseconds limit(50); limit <= milliseconds(3200); limit *= 2) {
    Error e = RunEndless(c, limit);
    ASSERT_TRUE(e) << "no stop within " << limit.count() << "ms";
    const std::string& text = e.Text();
    EXPECT_NE(text.find(": " + Stopped(std::to_string(limit.count()) + "ms", c.in_init ? kInInit : "")),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("panic"), std::string::npos) << text;
    if (text.rfind(c.where, 0) == 0) return;
    stops.push_back(text);
  }
  ADD_FAILURE() << "no run stopped at " << c.where << ":\n"
                << ::testing::PrintToString(stops);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeLimit, ::testing::ValuesIn(kEndless), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// The limit holds for the whole run: calls that are each quick stop once
// together they pass it, and after that nothing of the script runs.
TEST(TimeLimit, CountsTheWholeRunNotEachCall) {
  std::ostringstream err;
  Interpreter in(Quick(&err, milliseconds(200)));
  ASSERT_FALSE(in.Eval(
      "package main\n\nfunc step() int {\n\tn := 0\n\tfor i := 0; i < 100; i++ {\n\t\tn += i\n\t}\n\treturn n\n}\n\n"
      "func other() {}\n"));
  auto step = in.Lookup("main.step");
  auto other = in.Lookup("main.other");
  ASSERT_TRUE(step.ok() && other.ok());
  auto start = std::chrono::steady_clock::now();
  Error stopped;
  int calls = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    auto r = in.Call(step->value, {});
    if (!r.ok()) {
      stopped = r.error();
      break;
    }
    ASSERT_EQ((*r)[0].i, 4950);
    ++calls;
  }
  ASSERT_TRUE(stopped) << "no stop after " << calls << " calls";
  EXPECT_GT(calls, 1);
  EXPECT_NE(stopped.Text().find(Stopped("200ms")), std::string::npos) << stopped.Text();
  auto after = in.Call(other->value, {});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Text(), "etl.go:11:1: " + Stopped("200ms"));
}

// A script that ends in time is not touched by the limit.
TEST(TimeLimit, ScriptsThatEndInTimeRunToTheEnd) {
  std::ostringstream err;
  Interpreter in(Quick(&err, milliseconds(5000)));
  ASSERT_FALSE(in.Eval("package main\n\nfunc main() {\n\tn := 0\n\tfor i := 0; i < 1000; i++ {\n\t\tn += i\n\t}\n\tprintln(n)\n}\n"));
  auto m = in.Lookup("main.main");
  ASSERT_TRUE(m.ok());
  auto r = in.Call(m->value, {});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(err.str(), "499500\n");
}

// The limit counts the processor time the run uses, not the time that
// passes: a host that waits between two calls (as a busy machine makes
// the script wait) spends none of it.
TEST(TimeLimit, CountsProcessorTimeNotWaiting) {
  std::ostringstream err;
  Interpreter in(Quick(&err, milliseconds(100)));
  ASSERT_FALSE(in.Eval("package main\n\nfunc step() int { return 1 }\n"));
  auto step = in.Lookup("main.step");
  ASSERT_TRUE(step.ok());
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    auto r = in.Call(step->value, {});
    ASSERT_TRUE(r.ok()) << "call " << i << ": " << r.error().Text();
  }
}

// A single statement that makes, copies or joins a very large value stops
// at that statement, inside the operation, instead of running on past the
// limit; so does checking a very large script.
struct LongStatement {
  const char* name;
  const char* decls;  // after the package clause; line 3 is its first line
  const char* where;  // "etl.go:LINE:COL: " of the stop
  const char* phase;
  const char* hint;
  bool in_init;  // Eval fails; otherwise calling main does
};

const LongStatement kLong[] = {
    {"zeroing a large local array", "func main() {\n\tvar xs [1000][2000]int\n\tprintln(len(xs))\n}\n", "etl.go:4:6: ", "",
     "making or copying a very large value", false},
    {"zeroing a large package variable", "var xs [1000][2000]int\n\nfunc main() {}\n", "etl.go:3:5: ", kInInit,
     "making or copying a very large value", true},
    {"making a large slice", "func main() {\n\txs := make([]int, 2000000)\n\tprintln(len(xs))\n}\n", "etl.go:4:2: ", "",
     "making or copying a very large value", false},
    {"copying a large array",
     "var a [1000000]int\n\nfunc main() {\n\tb, c, d := a, a, a\n\tb[0] = 1\n\tprintln(a[0], b[0], c[0], d[0])\n}\n",
     "etl.go:6:2: ", "",
     "making or copying a very large value", false},
    {"joining large strings",
     "func main() {\n\ts := \"abcdefgh\"\n\tfor i := 0; i < 23; i++ {\n\t\ts = s + s\n\t}\n\tprintln(len(s))\n}\n",
     "etl.go:6:3: ", "", "making or copying a very large value", false},
};

class LongStatements : public ::testing::TestWithParam<LongStatement> {};

// As for the endless loops, a short limit may pass before the long
// statement is reached (the stop is then at a loop, a call or the making
// of a value the statement copies): the limit grows until a run stops
// inside the statement. Each statement takes more than twice as long as
// what comes before it, so the limits fall inside it; they grow by a
// quarter, so that several do, since the processor time of copying a
// large value varies from run to run on a busy machine.
TEST_P(LongStatements, StopInsideTheOperationWithItsPosition) {
  const LongStatement& c = GetParam();
  std::vector<std::string> stops;
  for (milliseconds limit(1); limit <= milliseconds(8192); limit = std::max(limit + milliseconds(1), limit * 5 / 4)) {
    std::ostringstream err;
    Options opts = Quick(&err, limit);
    opts.memory_limit = int64_t{1} << 30;
    Interpreter in(opts);
    Error e = in.Eval(std::string("package main\n\n") + c.decls);
    if (!c.in_init && !e) {
      auto m = in.Lookup("main.main");
      ASSERT_TRUE(m.ok());
      auto r = in.Call(m->value, {});
      if (!r.ok()) e = r.error();
    }
    if (!e) break;  // ran to the end within the limit
    std::string lim = std::to_string(limit.count()) + "ms";
    if (e.Text() == c.where + Stopped(lim, c.phase, c.hint)) return;
    stops.push_back(e.Text());
  }
  ADD_FAILURE() << "no run stopped inside the statement at " << c.where << ":\n"
                << ::testing::PrintToString(stops);
}

INSTANTIATE_TEST_SUITE_P(Table, LongStatements, ::testing::ValuesIn(kLong), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Checking counts against the limit too, and a stop there says so, at the
// declaration or statement being checked.
TEST(TimeLimit, CoversChecking) {
  std::string src = "package main\n\n";
  for (int i = 0; i < 20000; ++i) src += "func f" + std::to_string(i) + "(x int) int { return x*2 + " + std::to_string(i) + " }\n";
  std::ostringstream err;
  Interpreter in(Quick(&err, milliseconds(1)));
  Error e = in.Eval(src);
  ASSERT_TRUE(e);
  const std::string& text = e.Text();
  EXPECT_EQ(text.rfind("etl.go:", 0), 0u) << text;
  std::string want = ": " + Stopped("1ms", " while it was being checked", "a very large script?");
  ASSERT_GT(text.size(), want.size()) << text;
  EXPECT_EQ(text.substr(text.size() - want.size()), want) << text;
  // The position is a line of the script.
  EXPECT_NE(text.find_first_of("0123456789", 7), std::string::npos) << text;
}

// --- JSON form: cycles against depth ----------------------------------------

// The JSON of package variable `name` after the script's declarations, or
// "error: ..." (on a thread with `stack` bytes of stack when not zero).
std::string VarJSON(const std::string& decls, const std::string& name, size_t stack = 0) {
  std::ostringstream err;
  Interpreter in(Quick(&err, milliseconds(20000)));
  Error e = in.Eval("package main\n\n" + decls);
  if (e) return "error: " + e.Text();
  auto v = in.Lookup("main." + name);
  if (!v.ok()) return "error: " + v.error().Text();
  std::string out;
  std::function<void()> job = [&] {
    auto j = in.ToJSON(v->value, v->type);
    out = j.ok() ? json::Marshal(*j) : "error: " + j.error().Text();
  };
  if (!stack) {
    job();
    return out;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t t;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  if (pthread_create(&t, &attr, run, &job) != 0) return "error: no thread";
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
  return out;
}

// Nested `levels` deep through `wrap` ("map", "slice", "pointer").
std::string Deep(const std::string& wrap, int levels) {
  std::string body;
  if (wrap == "map")
    body = "\tvar v interface{} = 1\n\tfor i := 0; i < " + std::to_string(levels) +
           "; i++ {\n\t\tv = map[string]interface{}{\"a\": v}\n\t}\n\treturn v\n";
  else if (wrap == "slice")
    body = "\tvar v interface{} = 1\n\tfor i := 0; i < " + std::to_string(levels) +
           "; i++ {\n\t\tv = []interface{}{v}\n\t}\n\treturn v\n";
  else
    body = "\tvar p *N\n\tfor i := 0; i < " + std::to_string(levels) + "; i++ {\n\t\tp = &N{Next: p}\n\t}\n\treturn p\n";
  std::string type = wrap == "pointer" ? "*N" : "interface{}";
  return "type N struct {\n\tNext *N `json:\"next\"`\n}\n\nvar v = build()\n\nfunc build() " + type + " {\n" + body + "}\n";
}

std::string Nested(const std::string& open, const std::string& inner, const std::string& close, int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// What Go's encoding/json gives (checked with the Go toolchain): a deep
// value without a cycle is written, a real cycle is refused naming the
// type it goes through.
TEST(ToJSONDepth, DeepValuesAreWrittenRealCyclesRefused) {
  struct Case {
    const char* what;
    std::string decls;
    std::string want;
  } cases[] = {
      {"map 1001 deep", Deep("map", 1001), Nested("{\"a\":", "1", "}", 1001)},
      {"slice 3000 deep", Deep("slice", 3000), Nested("[", "1", "]", 3000)},
      {"pointer 2000 deep", Deep("pointer", 2000), Nested("{\"next\":", "null", "}", 2000)},
      {"map cycle", "var v = func() map[string]interface{} {\n\tm := map[string]interface{}{}\n\tm[\"self\"] = m\n\treturn m\n}()\n",
       "error: json: unsupported value: encountered a cycle via map[string]interface {}"},
      {"slice cycle", "var v = func() []interface{} {\n\ts := []interface{}{nil}\n\ts[0] = s\n\treturn s\n}()\n",
       "error: json: unsupported value: encountered a cycle via []interface {}"},
      {"pointer cycle", "type N struct {\n\tNext *N `json:\"next\"`\n}\n\nvar v = func() *N {\n\tn := &N{}\n\tn.Next = n\n\treturn n\n}()\n",
       "error: json: unsupported value: encountered a cycle via *main.N"},
      {"cycle through an embedded pointer",
       "type E struct {\n\t*E\n\tX int\n}\n\nvar v = func() *E {\n\te := &E{X: 1}\n\te.E = e\n\treturn e\n}()\n", "{\"X\":1}"},
      {"one map twice, side by side",
       "var m = map[string]int{\"a\": 1}\nvar v = []interface{}{m, m}\n", "[{\"a\":1},{\"a\":1}]"},
      {"deeper than a document can be read back", Deep("slice", 10001),
       "error: json: unsupported value: nested more than 10000 levels deep"},
  };
  for (const Case& c : cases) {
    // On a thread with room for every build's frame sizes (sanitizers
    // take many times the stack per level).
    std::string got = VarJSON(c.decls, "v", size_t{512} << 20);
    if (got.size() > 300 || c.want.size() > 300) {
      EXPECT_TRUE(got == c.want) << c.what << ": " << got.substr(0, 300);
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
}

// With little native stack left the encoder stops with an error.
TEST(ToJSONDepth, ShortStackIsAnError) {
  std::string got = VarJSON(Deep("map", 9000), "v", size_t{512} << 10);
  EXPECT_EQ(got.rfind("error: json: unsupported value: nested too deeply for the stack left (", 0), 0u)
      << got.substr(0, 200);
}

// A long chain of concatenations checks and runs: finding where its parts
// start takes no native frame per operand.
TEST(Stack, LongConcatenationChainsCheckAndRun) {
  std::string chain = "\"ab\"";
  for (int i = 0; i < 1900; ++i) chain += " + s";  // below the checker's nesting limit
  // The check recurses over the chain: on a thread with room for every
  // build's frame sizes.
  std::ostringstream err;
  std::string result;
  std::function<void()> job = [&] {
    Interpreter in(Quick(&err, milliseconds(20000)));
    Error e = in.Eval("package main\n\nvar s = \"c\"\n\nfunc main() {\n\tx := " + chain + "\n\tprintln(len(x))\n}\n");
    if (e) {
      result = e.Text().substr(0, 300);
      return;
    }
    auto m = in.Lookup("main.main");
    auto r = in.Call(m->value, {});
    result = r.ok() ? "ok" : r.error().Text();
  };
  testutil::OnSmallStack(size_t{512} << 20, job);
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(err.str(), "1902\n");
}

// Recursion as deep as plausible programs go runs (Go allows a 1GB stack);
// an endless one stops with an error, on a stack of any size.
TEST(Stack, DeepRecursionRunsEndlessRecursionStops) {
  const std::string src =
      "package main\n\nfunc grow(n int) int {\n\tif n == 0 {\n\t\treturn 0\n\t}\n\treturn grow(n-1) + 1\n}\n\n"
      "func endless(n int) int { return endless(n+1) + 1 }\n\n"
      "func main() {\n\tprintln(grow(50000))\n\tprintln(endless(0))\n}\n";
  std::ostringstream err;
  std::string result;
  std::function<void()> job = [&] {
    Interpreter in(Quick(&err, milliseconds(20000)));
    Error e = in.Eval(src);
    if (e) {
      result = e.Text();
      return;
    }
    auto m = in.Lookup("main.main");
    auto r = in.Call(m->value, {});
    result = r.ok() ? "ok" : r.error().Text();
  };
  for (size_t stack : {size_t{512} << 20, size_t{8} << 20}) {
    err.str("");
    testutil::OnSmallStack(stack, job);
    EXPECT_NE(result.find("stack overflow: call depth limit reached"), std::string::npos) << result;
    if (stack > (size_t{8} << 20)) {
      EXPECT_EQ(err.str(), "50000\n");
    }
  }
}

// --- NaN map keys -------------------------------------------------------------

// A NaN equals nothing, so each NaN key is an entry of its own; every one
// gets its own hash (as in Go) instead of all sharing one chain.
TEST(NaNKeys, HashDifferentlyEachTime) {
  TypeArena types;
  const Type* f64 = Basic(Kind::Float64);
  double nan = std::numeric_limits<double>::quiet_NaN();
  Value arr = Zero(types.Array(f64, 2));
  Arr(arr)->v[0] = Value::Float(nan);
  Value boxed = Value::Float(nan);
  boxed.type = f64;
  struct Case {
    const char* what;
    const Type* type;
    Value v;
  } cases[] = {
      {"float64", f64, Value::Float(nan)},
      {"float32", Basic(Kind::Float32), Value::Float(nan)},
      {"array holding a NaN", types.Array(f64, 2), arr},
      {"interface holding a NaN", AnyType(), boxed},
  };
  for (const Case& c : cases) {
    std::set<size_t> hashes;
    for (int i = 0; i < 100; ++i) hashes.insert(Hash(c.type, c.v));
    EXPECT_GT(hashes.size(), 90u) << c.what;
  }
  // Numbers that are equal still hash alike.
  EXPECT_EQ(Hash(f64, Value::Float(0.0)), Hash(f64, Value::Float(-0.0)));
  EXPECT_EQ(Hash(f64, Value::Float(1.5)), Hash(f64, Value::Float(1.5)));
}

}  // namespace
}  // namespace drovan::gointerp
