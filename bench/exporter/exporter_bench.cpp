// ExecuteETL, whole, on generated script directories of 200, 2,000 and 10,000
// nodes in the importer's form: groups of ten nodes (input, calculator, select, filter,
// group-by, join with the previous group, SQL script read from its file,
// append rows, remove duplicates, output) with meta.json and SQL files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/lifetime/heap.h"
#include "internal/runner/exporter/exporter.h"

namespace {

// Times the export of a generated flow directory in two forms: one keeps the returned result, the
// other hands the bytes to a sink that only counts them. Both benchmarks take their directory from
// one lazily built set, fetched before the timed loop, so generation stays out of the figures. The
// directories are shared by the runs and deleted at program exit. A failed export marks its
// benchmark as skipped with the error's text and ends the loop.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string MakeScriptDir(int groups) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable array,
  // not a pointer to a literal.
  char tmpl[] = "/tmp/drovan_exporter_bench_XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ostringstream s, meta;
  s << "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n";
  meta << "{\n  \"inputs\": [\n";
  std::string outs;
  for (int g = 0; g < groups; ++g) {
    // Node numbers run on across groups: g = 3, k = 4 gives node_34. Names stay unique only while
    // k is below 10.
    auto id = [g](int k) { return "node_" + std::to_string(g * 10 + k); };
    // This number counts groups, not nodes: group 3 writes node_3.sql, which its node_36 reads by
    // bare name.
    std::string sql = "node_" + std::to_string(g) + ".sql";
    Write(dir + "/" + sql, "select `k`, `v` from input1 where v > " + std::to_string(g));
    // The comma goes before each entry but the first, since JSON allows none after the last.
    meta << (g ? ",\n" : "") << "    {\n      \"dsId\": \"ds" << g << "\",\n      \"name\": \"数据集" << g << "\"\n    }";
    s << "\t" << id(0) << " := BasicInputDataset(\"id_" << g << "_0\", \"输入" << g << "\", \"ds" << g
      << "\", []Field{BasicField(\"k\", FieldTypeSTRING), BasicField(\"v\", FieldTypeDOUBLE), BasicFieldWithAlias(\"d\", FieldTypeDATE, \"日期\")}, Position{X: "
      << g * 10 << ", Y: -40})\n";
    s << "\t" << id(1) << " := BasicCalculator(\"id_" << g << "_1\", \"计算\", " << id(0)
      << ", []Formula{{Name: \"w\", Type: FieldTypeDOUBLE, Expr: \"[v] * 2\", Key: \"f1\"}}, Position{X: 1, Y: 2})\n";
    // The calculator's w becomes w2 here, the name by which the group-by and the join refer to it.
    s << "\t" << id(2) << " := BasicSelectColumns(\"id_" << g << "_2\", \"选择\", " << id(1)
      << ", []ColumnSetting{BasicColumnSetting(\"k\"), {Name: \"w\", NewName: \"w2\"}}, Position{})\n";
    s << "\t" << id(3) << " := BasicFilterRows(\"id_" << g << "_3\", \"过滤\", " << id(2)
      << ", CombineTypeAND, []FilterCondition{BasicFilterCondition(\"k\", FilterOpIN, []FilterValue{BasicFilterValue(\"a\"), BasicFilterValue(\"b\")})}, Position{})\n";
    s << "\t" << id(4) << " := BasicGroupBy(\"id_" << g << "_4\", \"分组\", " << id(3)
      << ", []GroupByColumn{BasicGroupByColumn(\"k\", FieldTypeSTRING)}, []AggregationColumn{BasicAggregationColumnWithAlias(\"w2\", FieldTypeDOUBLE, AggrTypeSUM, \"total\")}, Position{})\n";
    // The right side is the previous group's select node, which supplies w2: group 3 joins node_34
    // with node_22. Group 0 has no predecessor and uses its own node_2.
    std::string right = g ? "node_" + std::to_string((g - 1) * 10 + 2) : id(2);
    s << "\t" << id(5) << " := BasicJoinData(\"id_" << g << "_5\", \"关联\", " << id(4) << ", " << right
      << ", JoinTypeLEFTOUTER, []JoinColumnPair{BasicJoinColumnPair(\"k\", \"k\")}, []JoinOutputColumn{BasicJoinOutputFromLeft(\"k\"), BasicJoinOutputFromRightWithAlias(\"w2\", \"w3\")}, Position{})\n";
    s << "\t" << id(6) << " := BasicSqlScript(\"id_" << g << "_6\", \"SQL\", []Node{" << id(5) << "}, ReadSQLFile(\"" << sql
      << "\"), Position{})\n";
    s << "\t" << id(7) << " := BasicAppendRows(\"id_" << g << "_7\", \"追加\", []Node{" << id(6) << ", " << id(6)
      << "}, UnionTypeINCLUDEALL, \"\", Position{})\n";
    s << "\t" << id(8) << " := BasicRemoveDuplicates(\"id_" << g << "_8\", \"去重\", " << id(7)
      << ", []string{\"k\"}, Position{})\n";
    s << "\t" << id(9) << " := BasicOutputDataset(\"id_" << g << "_9\", \"输出\", " << id(8) << ", \"结果" << g
      << "\", Position{})\n";
    // Each group's output node goes into the returned list, as in node_9, node_19.
    outs += (outs.empty() ? "" : ", ") + id(9);
  }
  s << "\treturn []Node{" << outs << "}\n}\n";
  meta << "\n  ],\n  \"name\": \"bench\"\n}";
  Write(dir + "/etl.go", s.str());
  Write(dir + "/meta.json", meta.str());
  return dir;
}

// A generated directory, removed when the program ends.
struct ScriptDir {
  // 200 nodes make 20 groups; a remainder below ten is dropped by the division.
  explicit ScriptDir(int nodes) : path(MakeScriptDir(nodes / 10)) {}
  std::string path;
  ~ScriptDir() {
    std::error_code ec;
    // With ec, a file system failure is reported there instead of thrown; an exception leaving a
    // destructor would terminate the program.
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& Generated(int nodes) {
  // The first call builds all three directories, whichever size it asks for; later calls reuse
  // them. Sizes other than 200 and 2000 get the large one.
  static const ScriptDir tiny(200), small(2000), large(10000);
  return nodes == 200 ? tiny.path : nodes == 2000 ? small.path
                                                  : large.path;
}

// The allocator set up as the program's main sets it, so the runs here
// allocate as a go2json run does.
[[maybe_unused]] const bool kProgramMalloc = [] {
  // Runs during static initialisation, ahead of the registrations below; the bool only gives the
  // call a variable to initialise.
  drovan::lifetime::SetUpCommandHeap();
  return true;
}();

void BM_ExecuteETL(benchmark::State& state) {
  const std::string& dir = Generated(static_cast<int>(state.range(0)));
  std::ostringstream err;
  for (auto _ : state) {
    // Emptied on each pass so that messages don't pile up over the iterations.
    err.str("");
    auto r = drovan::runner::exporter::ExecuteETL(dir, err);
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
// The machine may be shared; the fastest repetition shows the run's own cost.
BENCHMARK(BM_ExecuteETL)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// The same runs with the document streamed to a sink, as go2json --output
// writes it (no whole-document string, no size estimate).
class Discard : public drovan::json::Sink {
 public:
  void Write(std::string_view bytes) override { size += bytes.size(); }
  size_t size = 0;
};

void BM_ExecuteETLStreamed(benchmark::State& state) {
  const std::string& dir = Generated(static_cast<int>(state.range(0)));
  std::ostringstream err;
  for (auto _ : state) {
    err.str("");
    // A new sink per iteration starts the byte count at zero again.
    Discard sink;
    // Here a true value means failure, the reverse of the r.ok() test above.
    if (drovan::Error e = drovan::runner::exporter::ExecuteETL(dir, err, sink)) {
      state.SkipWithError(e.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(sink.size);
  }
}
// The size matches the middle one above, so the two forms can be compared. The min figure appears
// only when repetitions are requested.
BENCHMARK(BM_ExecuteETLStreamed)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace
