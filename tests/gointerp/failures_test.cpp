// Run-time failures become errors with the position where they happened;
// the process survives every one of them.
#include <gtest/gtest.h>

#include <sstream>

#include "base/text/utf8.h"
#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

struct Failure {
  const char* name;
  const char* body;      // statements of main (line 4 on)
  // Compared as a prefix of the error text. A bare "etl.go:" accepts any line and column, for
  // failures whose place depends on when a limit is reached.
  const char* where;     // "etl.go:LINE:COL"
  const char* fragment;  // part of the message
};

const Failure kFailures[] = {
    {"panic", "panic(\"boom\")", "etl.go:4:2", "panic: boom"},
    {"nil_pointer", "var p *T\n\tprintln(p.X)", "etl.go:5:12", "nil pointer dereference"},
    {"nil_map_write", "var m map[string]int\n\tm[\"a\"] = 1", "etl.go:5:3", "assignment to entry in nil map"},
    {"index", "s := []int{1, 2, 3}\n\ti := 5\n\tprintln(s[i])", "etl.go:6:11", "index out of range [5] with length 3"},
    {"slice_bounds", "s := []int{1}\n\tn := 3\n\t_ = s[:n]", "etl.go:6:7", "slice bounds out of range"},
    {"assertion", "var x interface{} = \"s\"\n\tprintln(x.(int))", "etl.go:5:12", "interface conversion: interface {} is string, not int"},
    {"division", "a, b := 1, 0\n\tprintln(a / b)", "etl.go:5:12", "integer divide by zero"},
    {"recursion", "var f func(int) int\n\tf = func(n int) int { return f(n+1) + 1 }\n\tf(0)", "etl.go:", "stack overflow"},
    {"memory", "s := []string{}\n\tfor {\n\t\ts = append(s, \"xxxxxxxxxxxxxxxx\")\n\t}", "etl.go:", "out of memory"},
    {"make_negative", "n := -1\n\t_ = make([]int, n)", "etl.go:5:6", "makeslice: len out of range"},
    {"nil_func", "var f func()\n\tf()", "etl.go:5:3", "nil pointer dereference"},
    {"error_value", "var e error = E{}\n\tpanic(e)", "etl.go:5:2", "panic: custom failure"},
    {"nil_method", "var n Named\n\tn.ID()", "etl.go:5:6", "nil pointer dereference"},
    {"complex_value", "panic(1 + 2i)", "etl.go:4:2", "panic: (+1.000000e+000+2.000000e+000i)"},
    {"named_complex_value", "type P complex64\n\tpanic(P(1i))", "etl.go:5:2",
     "panic: main.P(+0.000000e+000+1.000000e+000i)"},
    // A panic raised by a deferred call lists the one it interrupted first.
    {"panic_in_defer", "defer func() { panic(\"second\") }()\n\tpanic(\"first\")", "etl.go:4:17",
     "panic: first\n\tpanic: second"},
    {"repanic_recovered", "defer func() { panic(recover()) }()\n\tpanic(E{})", "etl.go:4:17",
     "panic: custom failure [recovered]\n\tpanic: custom failure"},
    {"panics_in_defers", "defer func() { panic(\"third\") }()\n\tdefer func() { panic(2) }()\n\tpanic(\"first\")",
     "etl.go:4:17", "panic: first\n\tpanic: 2\n\tpanic: third"},
    {"recovered_then_panic", "defer func() { panic(\"later\") }()\n\tdefer func() { recover() }()\n\tpanic(\"first\")",
     "etl.go:4:17", "etl.go:4:17: panic: later"},
};

// googletest registers these as Table/Failures, so the plain TESTs named Failures below form a
// suite of their own.
class Failures : public ::testing::TestWithParam<Failure> {};

// Each body must pass the check in Eval and fail only when main is called, which separates
// run-time failures from compile errors.
TEST_P(Failures, BecomeErrorsWithPositions) {
  const Failure& f = GetParam();
  std::string src = std::string("package main\n\nfunc main() {\n\t") + f.body +
                    "\n}\n\ntype T struct{ X int }\n\ntype E struct{}\n\nfunc (E) Error() string { return \"custom failure\" }\n\n"
                    "type Named interface{ ID() string }\n";
  std::ostringstream err;
  Options opts;
  opts.stderr_stream = &err;
  // A limit of 8 MiB stops the endless append of the "memory" case quickly, before it can use up
  // the machine's memory.
  opts.memory_limit = 8 << 20;
  Interpreter in(opts);
  Error e = in.Eval(src);
  ASSERT_FALSE(e) << e.Text();
  auto m = in.Lookup("main.main");
  ASSERT_TRUE(m.ok());
  auto r = in.Call(m->value, {});
  ASSERT_FALSE(r.ok());
  const std::string& text = r.error().Text();
  // rfind with start 0 can match only at the very beginning, so the position has to open the
  // message.
  EXPECT_EQ(text.rfind(f.where, 0), 0u) << text;
  // In "recovered_then_panic" the fragment repeats the position, so "panic: later" must follow it
  // directly: a panic that was already recovered is not listed.
  EXPECT_NE(text.find(f.fragment), std::string::npos) << text;
  // The interpreter stays usable after a failure.
  auto again = in.Call(m->value, {});
  EXPECT_FALSE(again.ok());
}

// googletest takes these names as parts of test names, so each must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Failures, PanicDuringInitialisationFailsEval) {
  Interpreter in;
  Error e = in.Eval("package main\n\nvar x = f()\n\nfunc f() int {\n\tvar m map[int]int\n\tm[1] = 2\n\treturn 1\n}\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("etl.go:7:3: panic: assignment to entry in nil map", 0), 0u) << e.Text();
}

// Failures of package initialisation carry their position as well: in a
// variable's initialiser (an expression, no statement around it), in the
// zero value of a large variable, and in an init function.
TEST(Failures, PackageInitialisationFailuresHavePositions) {
  struct Case {
    const char* name;
    const char* decls;  // line 3 on
    const char* want;   // the whole error
  };
  // Even at 8 bytes an int, 4000000 of them need 32000000 bytes against a limit of 8388608.
  // Running out of memory in a variable's initialiser or zero value is placed at the variable's
  // name (3:5), and inside a function at the start of the statement (6:2 for the return in build).
  // Index and division errors keep the place of the bracket or operator, as 5:10 for s[i].
  const Case cases[] = {
      {"memory in an initialiser", "var xs = make([]int, 4000000)\n", "etl.go:3:5: panic: runtime error: out of memory"},
      {"memory in a composite initialiser", "var xs = [][]int{make([]int, 10), make([]int, 4000000)}\n",
       "etl.go:3:5: panic: runtime error: out of memory"},
      {"memory in a zero value", "var ok int\n\nvar xs [4000000]int\n", "etl.go:5:5: panic: runtime error: out of memory"},
      {"memory in a function it calls", "var xs = build()\n\nfunc build() []int {\n\treturn make([]int, 4000000)\n}\n",
       "etl.go:6:2: panic: runtime error: out of memory"},
      {"index in an initialiser", "var s = []int{1, 2, 3}\nvar i = 5\nvar x = s[i]\n",
       "etl.go:5:10: panic: runtime error: index out of range [5] with length 3"},
      {"division in an initialiser", "var zero = 0\nvar x = 1 / zero\n", "etl.go:4:11: panic: runtime error: integer divide by zero"},
      {"nil map write in init", "var m map[string]int\n\nfunc init() {\n\tm[\"a\"] = 1\n}\n",
       "etl.go:6:3: panic: assignment to entry in nil map"},
      {"memory in init", "func init() {\n\txs := make([]int, 4000000)\n\t_ = xs\n}\n",
       "etl.go:4:2: panic: runtime error: out of memory"},
  };
  for (const Case& c : cases) {
    Options opts;
    opts.memory_limit = 8 << 20;
    Interpreter in(opts);
    Error e = in.Eval(std::string("package main\n\n") + c.decls + "\nfunc main() {}\n");
    ASSERT_TRUE(e) << c.name;
    // The full text is compared, so anything added after the message would fail the test too.
    EXPECT_EQ(e.Text(), c.want) << c.name;
  }
}

// The deferred function assigns msg after f has panicked, and try still returns that value. In the
// second call recover gives nil, so the "clean" set by the return stays.
TEST(Failures, RecoverStopsAPanicAndNamedResultsSurvive) {
  std::ostringstream err;
  Options opts;
  opts.stderr_stream = &err;
  Interpreter in(opts);
  ASSERT_FALSE(in.Eval(R"(package main

func try(f func()) (msg string) {
	defer func() {
		if r := recover(); r != nil {
			msg = "recovered"
		}
	}()
	f()
	return "clean"
}

func main() {
	var s []int
	println(try(func() { _ = s[3] }), try(func() {}))
}
)"));
  auto m = in.Lookup("main.main");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(in.Call(m->value, {}).ok());
  // println puts a space between its arguments and ends the line, so both results arrive as one
  // line.
  EXPECT_EQ(err.str(), "recovered clean\n");
}

}  // namespace
}  // namespace drovan::gointerp

namespace drovan::gointerp {
namespace {

// Asks only that each script ends in an error, not which one. The scripts cover deep expressions,
// types, variables and constants that depend on themselves, a huge array length and text that is
// not Go.
TEST(Failures, HostileScriptsAreRefusedWithoutCrashing) {
  // Addition groups to the left, so 100000 additions make a tree about 100000 levels deep, from
  // source with no brackets at all.
  std::string chain = "package main\n\nvar x = 1";
  for (int i = 0; i < 100000; ++i) chain += " + 1";
  chain += "\n";
  std::string nested = "package main\n\nvar x = ";
  for (int i = 0; i < 5000; ++i) nested += "(";
  nested += "1";
  for (int i = 0; i < 5000; ++i) nested += ")";
  nested += "\n";
  const std::string cases[] = {
      chain,
      nested,
      "package main\n\ntype T struct{ t T }\n",
      "package main\n\ntype A B\ntype B A\n",
      "package main\n\nvar a = b\nvar b = a\n",
      "package main\n\nconst c = c\n",
      "package main\n\nfunc main() { var x int = \"s\"; x.y.z() }\n",
      "package main\n\nfunc main() { for { break }; switch { case 1: }; _ = [1 << 40]int{} }\n",
      "this is not go",
  };
  for (const std::string& src : cases) {
    Interpreter in;
    Error e = in.Eval(src);
    // The chain alone is over 400000 characters long, so a failure prints just the start of the
    // script.
    EXPECT_TRUE(e) << src.substr(0, 80);
  }
}

// A count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The parser takes nesting far deeper than the compiler can recurse on a
// thread's stack: such scripts get an error, modest nesting still runs.
TEST(Failures, DeepNestingIsRefusedWithoutCrashing) {
  // Each type is declared before the one it names.
  std::string chain = "package main\n\n";
  // T30000 comes first and leads through T29999 and the rest down to T0, so resolving the first
  // declaration has to pass through 30000 others.
  for (int i = 30000; i > 0; --i) chain += "type T" + std::to_string(i) + " T" + std::to_string(i - 1) + "\n";
  chain += "type T0 int\n";
  struct Case {
    std::string what, src, error;  // error "" when the script runs
  } cases[] = {
      {"blocks", "package main\n\nfunc main() {\n\t" + Repeat("{", 50000) + Repeat("}", 50000) + "\n}\n",
       "statement nested too deeply"},
      {"ifs", "package main\n\nfunc main() {\n\t" + Repeat("if true {", 40000) + Repeat("}", 40000) + "\n}\n",
       "nested too deeply"},
      {"slice types", "package main\n\nvar v " + Repeat("[]", 30000) + "int\n", "type nested too deeply"},
      {"pointer types", "package main\n\nvar v " + Repeat("*", 30000) + "int\n", "type nested too deeply"},
      {"chain of type declarations", chain, "type nested too deeply"},
      {"modest nesting",
       "package main\n\nvar v " + Repeat("[]", 300) + "int\n\nfunc main() {\n\t" + Repeat("if true {", 300) +
           "println(v == nil)" + Repeat("}", 300) + "\n}\n",
       ""},
  };
  // A case with an error text has to fail in Eval; the one without has to pass, run and print.
  // This pins both sides: the depth limit may not be so low that 300 levels are refused.
  for (const Case& c : cases) {
    std::ostringstream out;
    Options opts;
    opts.stderr_stream = &out;
    Interpreter in(opts);
    Error e = in.Eval(c.src);
    if (!c.error.empty()) {
      ASSERT_TRUE(e) << c.what;
      // The expected text is only a part of the message. "ifs" leaves out the leading word, so it
      // does not fix which construct is named as too deep.
      EXPECT_NE(e.Text().find(c.error), std::string::npos) << c.what << ": " << e.Text().substr(0, 200);
      continue;
    }
    ASSERT_FALSE(e) << c.what << ": " << e.Text().substr(0, 200);
    auto m = in.Lookup("main.main");
    ASSERT_TRUE(m.ok());
    auto r = in.Call(m->value, {});
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().Text();
    // The println stands inside all 300 ifs, so this output shows that the innermost block was
    // reached; v is a nil slice, hence true.
    EXPECT_EQ(out.str(), "true\n") << c.what;
  }
}

}  // namespace
}  // namespace drovan::gointerp

namespace drovan::gointerp {
namespace {

// Three statements are wrong and the limit is two, so two errors are written out in source order
// and the third is only counted in the last line.
TEST(CheckErrors, SeveralAreCollectedInOrderAndNothingRuns) {
  std::ostringstream err;
  Options opts;
  opts.stderr_stream = &err;
  opts.max_errors = 2;
  Interpreter in(opts);
  Error e = in.Eval(R"(package main

func init() { println("must not run") }

func DefineETL() []int {
	a := Missing1
	var b string = 3
	c := Missing2
	return nil
}
)");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(),
            "etl.go:6:7: undefined: Missing1\n"
            "etl.go:7:17: cannot use 3 (untyped int constant) as string value in variable declaration\n"
            "(and 1 more errors)");
  // The script's init would print here if it ran, so empty output shows that a failed check stops
  // package initialisation as well.
  EXPECT_EQ(err.str(), "");
  // A script that did not check cannot be reached into.
  EXPECT_FALSE(in.Lookup("main.DefineETL").ok());
}

TEST(CheckErrors, AFailedDeclarationIsTheOnlyError) {
  // The names of a declaration that failed stay declared: their later uses
  // report nothing more, as Go reports only the first error.
  struct Case {
    const char* body;  // statements of main, from line 6
    // The position is that of the part at fault. In "var j, k, l = 1, 2" it is l, the name without
    // a value, at column 12; in "var h, i = 1, 2, 3" it is the surplus 3 at column 19.
    const char* error;
  } cases[] = {
      {"a, b := one(\"x\")\n\tprintln(a, b)\n\tprintln(a + b)\n\tb = 2",
       "etl.go:6:10: assignment mismatch: 2 variables but one returns 1 value"},
      {"c, d := 1, 2, 3\n\tprintln(c, d)", "etl.go:6:10: assignment mismatch: 2 variables but 3 values"},
      {"e := two()\n\tprintln(e)", "etl.go:6:7: assignment mismatch: 1 variable but two returns 2 values"},
      {"x := Missing\n\tprintln(x.Field, x+1)\n\tx = 2", "etl.go:6:7: undefined: Missing"},
      {"var f, g int = one(\"y\")\n\tf, g = 1, 2\n\tprintln(f + g)",
       "etl.go:6:17: assignment mismatch: 2 variables but one returns 1 value"},
      {"var h, i = 1, 2, 3\n\tprintln(h, i)", "etl.go:6:19: extra init expr 3"},
      {"var j, k, l = 1, 2\n\tprintln(j, k, l)", "etl.go:6:12: missing init expr for l"},
  };
  for (const Case& c : cases) {
    Interpreter in;
    Error e = in.Eval(std::string("package main\n\nfunc one(s string) int { return 0 }\nfunc two() (int, int) { return 1, 2 }\nfunc main() {\n\t") +
                      c.body + "\n}\n");
    ASSERT_TRUE(e) << c.body;
    // The whole text is compared, so a follow-on error from a later use of the names would show up
    // as a difference.
    EXPECT_EQ(e.Text(), c.error) << c.body;
  }
}

// A number literal may not be longer than Go's compiler takes, so that no
// constant costs unbounded time to read.
TEST(CheckErrors, OverlongNumberLiteralsAreRefused) {
  // One literal is a float of 10003 characters and the other an integer of 10001, so both kinds of
  // number are covered.
  for (const std::string& lit : {"1" + std::string(10000, '0') + ".5", std::string(10001, '7')}) {
    Interpreter in;
    Error e = in.Eval("package main\n\nvar x = " + lit + "\n\nfunc main() {}\n");
    ASSERT_TRUE(e);
    // The message quotes the first ten characters and gives the length, so the error stays short
    // however long the literal is.
    EXPECT_EQ(e.Text(), "etl.go:3:9: excessively long constant: " + lit.substr(0, 10) + "... (" +
                            std::to_string(lit.size()) + " chars)");
  }
}

// An expression quoted in a message is shortened to 57 bytes and "...";
// the cut never splits a character.
TEST(CheckErrors, AShortenedExpressionKeepsWholeCharacters) {
  const std::string key = std::string(53, 'a') + "长长";  // the first "长" spans bytes 56..58 of m["...
  Interpreter in;
  Error e = in.Eval("package main\n\nfunc main() {\n\tm := map[string]func(){}\n\tm[\"" + key + "\"](1)\n}\n");
  ASSERT_TRUE(e);
  // The opening m[" takes 3 bytes and the letters 53, which makes 56. A cut at 57 would leave one
  // byte of the next three-byte character, so the text ends at 56, directly before the dots.
  EXPECT_NE(e.Text().find("too many arguments in call to m[\"" + std::string(53, 'a') + "...\n"), std::string::npos)
      << e.Text();
  EXPECT_TRUE(text::ValidUTF8(e.Text())) << e.Text();
}

TEST(CheckErrors, SyntaxErrorsCarryPositions) {
  Interpreter in;
  Error e = in.Eval("package main\n\nfunc main() {\n\tx := \n}\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("etl.go:5:1: ", 0), 0u) << e.Text();
}

}  // namespace
}  // namespace drovan::gointerp
