// Memory of script values over an interpreter's life: cycles are freed,
// long chains are freed without deep recursion, and what the host still
// holds stays usable.
#include <gtest/gtest.h>

#include <sstream>

#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

Result<std::vector<Value>> CallMain(Interpreter& in, const std::string& src, const char* fn = "main.main") {
  if (Error e = in.Eval(src)) return e;
  auto m = in.Lookup(fn);
  if (!m.ok()) return m.error();
  return in.Call(m->value, {});
}

struct CycleCase {
  const char* what;
  const char* body;  // statements of main
  bool panics = false;
};

const CycleCase kCycles[] = {
    {"recursive closure", "var f func(int) int\n\tf = func(n int) int { if n == 0 { return 0 }; return f(n-1) }\n\tf(3)"},
    {"struct pointing to itself", "t := &T{}\n\tt.self = t\n\tt.list = make([]int, 100)"},
    {"two structs", "a, b := &T{}, &T{}\n\ta.self, b.self = b, a"},
    {"map holding itself", "m := map[string]interface{}{}\n\tm[\"me\"] = m\n\tm[\"x\"] = \"text\""},
    {"slice holding itself", "s := make([]interface{}, 2)\n\ts[0] = s\n\ts[1] = []string{\"a\"}"},
    {"method value kept by its receiver", "t := &T{}\n\tt.fn = t.Get"},
    {"closure in a captured map", "m := map[int]func() int{}\n\tm[1] = func() int { return len(m) }\n\t_ = m[1]()"},
    {"cycle left by a panic", "t := &T{}\n\tt.self = t\n\tvar p *T\n\tp.self = t", true},
};

const char kTypes[] =
    "\n}\n\ntype T struct {\n\tself *T\n\tlist []int\n\tfn   func() int\n}\n\n"
    "func (t *T) Get() int { return len(t.list) }\n";

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.what; }

// Runs main of a script in an interpreter of its own.
struct Ran {
  Error err;
  std::string printed;
  int64_t held = 0;  // bytes charged on this thread just before the interpreter went
};

Ran RunMain(const std::string& src) {
  Ran ran;
  std::ostringstream out;
  Options opts;
  opts.stderr_stream = &out;
  // What is measured here is memory; on a busy machine the long chains can
  // take longer than the default time limit.
  opts.time_limit = std::chrono::milliseconds(0);
  Interpreter in(opts);
  auto r = CallMain(in, src);
  if (!r.ok()) ran.err = r.error();
  ran.printed = out.str();
  ran.held = Budget().used;
  return ran;
}

class Cycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(Cycles, AreFreedWhenTheInterpreterGoesAway) {
  int64_t before = Budget().used;
  Ran ran = RunMain(std::string("package main\n\nfunc main() {\n\t") + GetParam().body + kTypes);
  EXPECT_EQ(static_cast<bool>(ran.err), GetParam().panics) << ran.err.Text();
  EXPECT_GT(ran.held, before);  // the cycle outlived the call
  EXPECT_EQ(Budget().used, before);
}

INSTANTIATE_TEST_SUITE_P(Table, Cycles, ::testing::ValuesIn(kCycles), [](const auto& info) {
  std::string name = info.param.what;
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
});

TEST(Memory, CyclesMadeByEachCallDoNotExhaustTheLimit) {
  Options opts;
  opts.memory_limit = 2 << 20;
  Interpreter in(opts);
  // Each call leaves about 100 KB in a cycle: twenty calls would pass the
  // limit if nothing freed them.
  const char* src =
      "package main\n\ntype T struct {\n\tself *T\n\tlist []int\n}\n\n"
      "func Make() int {\n\tt := &T{list: make([]int, 4000)}\n\tt.self = t\n\treturn len(t.list)\n}\n";
  ASSERT_FALSE(in.Eval(src));
  auto make = in.Lookup("main.Make");
  ASSERT_TRUE(make.ok());
  for (int i = 0; i < 200; i++) {
    auto r = in.Call(make->value, {});
    ASSERT_TRUE(r.ok()) << "call " << i << ": " << r.error().Text();
  }
}

TEST(Memory, CyclesTheHostStillHoldsStayUsable) {
  Interpreter in;
  const char* src =
      "package main\n\nfunc Make() func(int) int {\n\tvar f func(int) int\n"
      "\tf = func(n int) int {\n\t\tif n == 0 {\n\t\t\treturn 0\n\t\t}\n\t\treturn n + f(n-1)\n\t}\n\treturn f\n}\n";
  auto made = CallMain(in, src, "main.Make");
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ASSERT_EQ(made->size(), 1u);
  Value sum = (*made)[0];
  made->clear();
  CollectCycles();
  auto r = in.Call(sum, {Value::Int(4)});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ((*r)[0].i, 10);
}

TEST(Memory, LongChainsAreFreedWithoutDeepRecursion) {
  int64_t before = Budget().used;
  // One list is dropped while the script runs, the other one is a package
  // variable that goes with the interpreter.
  Ran ran = RunMain(
      "package main\n\ntype N struct {\n\tnext *N\n\tv    int\n}\n\nvar kept *N\n\n"
      "func build(n int) *N {\n\tvar head *N\n\tfor i := 0; i < n; i++ {\n\t\thead = &N{next: head, v: i}\n\t}\n"
      "\treturn head\n}\n\nfunc main() {\n\tl := build(300000)\n\tl = nil\n\tkept = build(300000)\n"
      "\tprintln(kept.v)\n}\n");
  ASSERT_FALSE(ran.err) << ran.err.Text();
  EXPECT_EQ(ran.printed, "299999\n");
  EXPECT_EQ(Budget().used, before);
}

// A call-once function's code goes only when nothing else can run it; the
// function literals it made keep working, as do the constants they share.
struct ReleaseCase {
  const char* what;
  const char* more;  // declarations added to the script
  bool released;
};

const ReleaseCase kReleases[] = {
    {"nothing refers to it", "", true},
    {"another function calls it", "func Again() []func() int { return Build() }\n", false},
    {"a package variable holds it", "var keep = Build\n", false},
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.what; }

class Release : public testing::TestWithParam<ReleaseCase> {};

TEST_P(Release, FreesACallOnceFunctionOnlyWhenNothingReachesIt) {
  Options opts;
  opts.call_once = {"Build"};
  Interpreter in(opts);
  const std::string src = std::string(
                              "package main\n\nfunc Build() []func() int {\n\tout := []func() int{}\n"
                              "\tfor i := 0; i < 3; i++ {\n\t\tj := i\n"
                              "\t\tout = append(out, func() int { return j * 10 })\n\t}\n"
                              "\ts := \"four\"\n\tout = append(out, func() int { t := \"four\"; return len(s) + len(t) })\n"
                              "\treturn out\n}\n\n") +
                          GetParam().more;
  auto built = CallMain(in, src, "main.Build");
  ASSERT_TRUE(built.ok()) << built.error().Text();
  Value list = (*built)[0];
  EXPECT_FALSE(in.ReleaseFunction("Missing"));
  EXPECT_EQ(in.ReleaseFunction("Build"), GetParam().released);
  ASSERT_EQ(SliceLen(list), 4);
  const int64_t want[] = {0, 10, 20, 8};
  for (int64_t i = 0; i < 4; ++i) {
    auto r = in.Call(Slc(list)->Get(i), {});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ((*r)[0].i, want[i]);
  }
  auto fn = in.Lookup("main.Build");
  ASSERT_TRUE(fn.ok());
  auto again = in.Call(fn->value, {});
  if (GetParam().released) {
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().Text().find("call of a function whose code was released"), std::string::npos)
        << again.error().Text();
  } else {
    ASSERT_TRUE(again.ok()) << again.error().Text();
    EXPECT_EQ(SliceLen((*again)[0]), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, Release, testing::ValuesIn(kReleases));

TEST(Memory, OnlyFunctionsNamedCallOnceAreReleased) {
  Interpreter in;
  auto r = CallMain(in, "package main\n\nfunc Build() int { return 1 }\n", "main.Build");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(in.ReleaseFunction("Build"));
  auto fn = in.Lookup("main.Build");
  ASSERT_TRUE(fn.ok());
  auto again = in.Call(fn->value, {});
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ((*again)[0].i, 1);
}

}  // namespace
}  // namespace drovan::gointerp
