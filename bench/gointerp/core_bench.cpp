// The interpreter core on its own: a tight loop of 20 million iterations
// and the recursive fib(35) (about 30 million calls), each program run
// whole once per iteration after one evaluation. The same two programs
// run under yaegi and as compiled Go for the figures in the README.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

constexpr const char* kLoop =
    "package main\n\nfunc main() {\n\tn := 0\n\tfor i := 0; i < 20000000; i++ {\n\t\tn += i\n\t}\n"
    "\tif n != 199999990000000 {\n\t\tprintln(n)\n\t}\n}\n";

constexpr const char* kFib =
    "package main\n\nfunc fib(n int) int {\n\tif n < 2 {\n\t\treturn n\n\t}\n\treturn fib(n-1) + fib(n-2)\n}\n\n"
    "func main() {\n\tif fib(35) != 9227465 {\n\t\tprintln(\"wrong\")\n\t}\n}\n";

void RunMain(benchmark::State& state, const char* src) {
  std::ostringstream err;
  Options opts;
  opts.stderr_stream = &err;
  opts.time_limit = std::chrono::milliseconds(600000);
  Interpreter in(opts);
  if (Error e = in.Eval(src)) {
    state.SkipWithError(e.Text().c_str());
    return;
  }
  auto fn = in.Lookup("main.main");
  if (!fn.ok()) {
    state.SkipWithError(fn.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = in.Call(fn->value, {});
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
  }
  if (!err.str().empty()) state.SkipWithError(("wrong result: " + err.str()).c_str());
}

void BM_Loop20M(benchmark::State& state) { RunMain(state, kLoop); }
void BM_Fib35(benchmark::State& state) { RunMain(state, kFib); }

BENCHMARK(BM_Loop20M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fib35)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace drovan::gointerp
