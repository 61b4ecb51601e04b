// The interpreter core on its own: a tight loop of 20 million iterations,
// the recursive fib(35) (about 30 million calls) and a map of 1<<18 keys
// filled, ranged over and emptied, each program run whole once per
// iteration after one evaluation. The same programs (core/*.go) run under
// yaegi and as compiled Go for the figures in the README.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "base/lifetime/heap.h"
#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

constexpr const char* kLoop =
    "package main\n\nfunc main() {\n\tn := 0\n\tfor i := 0; i < 20000000; i++ {\n\t\tn += i\n\t}\n"
    "\tif n != 199999990000000 {\n\t\tprintln(n)\n\t}\n}\n";

constexpr const char* kFib =
    "package main\n\nfunc fib(n int) int {\n\tif n < 2 {\n\t\treturn n\n\t}\n\treturn fib(n-1) + fib(n-2)\n}\n\n"
    "func main() {\n\tif fib(35) != 9227465 {\n\t\tprintln(\"wrong\")\n\t}\n}\n";

constexpr const char* kMaps =
    "package main\n\nconst size = 1 << 18\n\nfunc f(k int) byte {\n\treturn byte(k * 10007 % 251)\n}\n\n"
    "func main() {\n\tm := make(map[int]byte)\n\tfor k := 0; k < size; k++ {\n\t\tm[k] = f(k)\n\t}\n"
    "\tn := 0\n\tfor k, v := range m {\n\t\tif v != f(k) {\n\t\t\tprintln(\"wrong value\", k, v)\n\t\t}\n\t\tn++\n\t}\n"
    "\tfor k := range m {\n\t\tif m[k] != f(k) {\n\t\t\tprintln(\"wrong lookup\", k)\n\t\t}\n\t}\n"
    "\tfor k := 0; k < size; k += 2 {\n\t\tdelete(m, k)\n\t}\n"
    "\tif n != size || len(m) != size/2 {\n\t\tprintln(\"wrong size\", n, len(m))\n\t}\n}\n";

// The allocator set up as the program's main sets it, so the programs
// allocate here as they do in a command.
[[maybe_unused]] const bool kProgramMalloc = [] {
  drovan::lifetime::SetUpCommandHeap();
  return true;
}();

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

void BM_Maps(benchmark::State& state) { RunMain(state, kMaps); }

BENCHMARK(BM_Loop20M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fib35)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Maps)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace drovan::gointerp
