// Parsing (and printing) a generated flow script of 5,000 nodes, the kind
// of file the importer writes. Set DROVAN_BENCH_SCRIPT to a path to also
// write the script there (to time gofmt on the same file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "golang/builder.h"
#include "golang/parser.h"
#include "golang/printer.h"

namespace drovan::golang {
namespace {

// A chain of input, SQL script, select, filter and output nodes with
// field lists, positions and enumeration constants, printed canonically.
std::string FlowScript(int nodes) {
  Arena arena;
  Builder b(arena);
  std::vector<Stmt*> body;
  auto pos = [&](int i) {
    return b.Composite(b.Name("Position"), {b.KeyValue("X", b.Int(i * 10)), b.KeyValue("Y", b.Int(-i))});
  };
  auto fields = [&](int i) {
    return b.Composite(b.SliceOf(b.Name("Field")),
                       {b.Call("BasicField", {b.String("id"), b.Name("FieldTypeINT")}),
                        b.Call("BasicFieldWithAlias", {b.String("name_" + std::to_string(i)), b.Name("FieldTypeSTRING"),
                                                       b.String("名称")})});
  };
  std::string prev;
  for (int i = 1; i <= nodes; ++i) {
    std::string var = "node_" + std::to_string(i), id = std::to_string(i);
    Expr* call = nullptr;
    switch (prev.empty() ? 0 : i % 4) {
      case 0:
        call = b.Call("BasicInputDataset", {b.String(id), b.String("输入 " + id), b.String("ds_" + id), fields(i), pos(i)});
        break;
      case 1:
        call = b.Call("BasicSqlScript", {b.String(id), b.String("sql"), b.Composite(b.SliceOf(b.Name("Node")), {b.Name(prev)}),
                                         b.Call("ReadSQLFile", {b.String("node_" + id + ".sql")}), pos(i)});
        break;
      case 2:
        call = b.Call("BasicFilterRows",
                      {b.String(id), b.String("filter"), b.Name(prev),
                       b.Composite(b.SliceOf(b.Name("FilterCondition")),
                                   {b.Call("BasicFilterCondition", {b.String("id"), b.Name("FilterOpGE"), b.String("10")})}),
                       b.Name("CombineTypeAND"), pos(i)});
        break;
      default:
        call = b.Call("BasicOutputDataset", {b.String(id), b.String("out"), b.Name(prev), b.String("输出"),
                                             b.Composite(b.SliceOf(b.EmptyInterface()), {b.String("id")}), pos(i)});
        break;
    }
    body.push_back(b.Define(var, call));
    prev = var;
  }
  body.push_back(b.Return({b.Composite(b.SliceOf(b.Name("Node")), {b.Name(prev)})}));
  auto* fn = b.Func("DefineETL", b.Signature({}, {b.NewField({}, b.SliceOf(b.Name("Node")))}), b.Block(body));
  return PrintFile(b.NewFile("main", {b.Import("drovan/internal/framework", "."), fn}));
}

const std::string& Script() {
  static const std::string script = [] {
    std::string s = FlowScript(5000);
    if (const char* out = std::getenv("DROVAN_BENCH_SCRIPT")) std::ofstream(out, std::ios::binary) << s;
    return s;
  }();
  return script;
}

void BM_ParseFlowScript(benchmark::State& state) {
  const std::string& src = Script();
  for (auto _ : state) {
    FileSet fset;
    Arena arena;
    ParseResult r = ParseFile(fset, arena, "etl.go", src);
    if (!r.ok()) state.SkipWithError(r.errors.String().c_str());
    benchmark::DoNotOptimize(r.file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
// The parse of a large file runs on the large-stack thread: count real time
// and the whole process's CPU time.
BENCHMARK(BM_ParseFlowScript)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// What gofmt does: parse, then print.
void BM_ParseAndPrintFlowScript(benchmark::State& state) {
  const std::string& src = Script();
  for (auto _ : state) {
    FileSet fset;
    Arena arena;
    ParseResult r = ParseFile(fset, arena, "etl.go", src);
    std::string out = PrintFile(r.file);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_ParseAndPrintFlowScript)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
}  // namespace drovan::golang
