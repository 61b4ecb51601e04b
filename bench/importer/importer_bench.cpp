// JSONToGo of a 2,000-node flow: chains of input, SQL script, calculator,
// select, filter, join, group-by, append and output nodes, with a node file
// every 50 nodes, read from a temporary directory (under DROVAN_BENCH_DIR
// when set, e.g. /dev/shm to leave out the disk). "fresh" writes into a new
// output directory each time, as json2go does; "replace" writes over the
// files of the previous run, as a re-import into a script directory does;
// "fresh_synced" flushes the new directory afterwards, as create and edit do.
// BM_JSON2GoCommand runs the whole json2go command (temporary directory,
// import, cleaning and moving into the output directory) on flows of 2,000,
// 10,000 and 50,000 nodes, into an output directory that holds the
// previous run's files. BM_JSONToGoInputs imports flows of 10,000 and 50,000 input
// dataset nodes, each reading a dataset of its own that the document's
// "inputs" lists, so "meta.json" carries one entry with extras per node.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fsutil/fsutil.h"
#include "base/json/json.h"
#include "climain/climain.h"
#include "internal/runner/importer/importer.h"

namespace drovan::runner::importer {
namespace {

json::Value Node(const std::string& id, const std::string& type, std::vector<std::string> sources) {
  json::Value n = {{"id", id}, {"name", "节点 " + id}, {"type", type}, {"sources", sources}, {"position", {{"x", 100.5}, {"y", -20}}}};
  return n;
}

// Groups of ten nodes, each group reading the previous group's join.
std::string Flow(int nodes) {
  json::Value meta = json::Value::array();
  std::string prev;
  for (int g = 0; static_cast<int>(meta.size()) < nodes; ++g) {
    std::string p = "id_g" + std::to_string(g) + "_";
    json::Value in = Node(p + "in", "INPUT_DATASET", {});
    in["inputDsId"] = "ds" + std::to_string(g);
    in["fields"] = {{{"name", "id"}, {"type", "INT"}}, {{"name", "名称"}, {"type", "STRING"}, {"alias", "显示"}}};
    meta.push_back(in);
    json::Value sql = Node(p + "sql", "SQL_SCRIPT", {prev.empty() ? p + "in" : prev});
    sql["sql"] = "SELECT * FROM input1 WHERE id > " + std::to_string(g);
    meta.push_back(sql);
    json::Value calc = Node(p + "calc", "CALCULATOR", {p + "sql"});
    calc["formulas"] = {{{"name", "d"}, {"type", "DOUBLE"}, {"expr", "[id]*2"}, {"key", "k"}}};
    meta.push_back(calc);
    json::Value sel = Node(p + "sel", "SELECT_COLUMNS", {p + "calc"});
    sel["columns"] = {{{"name", "id"}}, {{"name", "d"}, {"newName", "dd"}}};
    meta.push_back(sel);
    json::Value f = Node(p + "f", "FILTER_ROWS", {p + "sel"});
    f["conditions"] = {{{"name", "id"}, {"filterType", "GE"}, {"fdType", "INT"}, {"filterCategory", "NUMBER"}, {"withoutNull", true}, {"filterValue", {{{"v", 20240101}}}}}};
    meta.push_back(f);
    json::Value j = Node(p + "j", "JOIN_DATA", {p + "f", p + "in"});
    j["dataFusion"] = {{"fusionType", "COLUMN"},
                       {"dataSources", {{{"key", p + "f"}}, {{"key", p + "in"}}}},
                       {"columnFuses",
                        {{{"leftKey", p + "f"}, {"rightKey", p + "in"}, {"joinType", "INNER"}, {"predicates", {{{"leftColumn", "id"}, {"rightColumn", "id"}}}}}}},
                       {"selectedColumns", {{{"name", "id"}, {"dsKey", p + "f"}}, {{"name", "名称"}, {"dsKey", p + "in"}}}}};
    meta.push_back(j);
    json::Value gb = Node(p + "gb", "GROUP_BY", {p + "j"});
    gb["zoneData"] = {{"row", {{{"name", "名称"}, {"fdType", "STRING"}}}},
                      {"metric", {{{"name", "id"}, {"fdType", "INT"}, {"aggrType", "CNT"}, {"alias", "n"}}}}};
    meta.push_back(gb);
    json::Value app = Node(p + "app", "APPEND_ROWS", {p + "gb", p + "j"});
    app["dataFusion"] = {{"unionType", "INCLUDE_ALL"}};
    meta.push_back(app);
    json::Value out = Node(p + "out", "OUTPUT_DATASET", {p + "app"});
    out["outputDsName"] = "结果" + std::to_string(g);
    meta.push_back(out);
    std::string type = g % 5 == 0 ? "VALUE_MAPPER" : "TRIM_COLUMNS";
    json::Value last = Node(p + "last", type, {p + "j"});
    last["columnNames"] = {"名称"};
    meta.push_back(last);
    prev = p + "j";
  }
  json::Value doc = {{"name", "bench"}, {"platform", "bi"}, {"meta", meta}};
  return json::Marshal(doc);
}

void BM_JSONToGo2000(benchmark::State& state, bool fresh, bool sync = false) {
  const char* root = std::getenv("DROVAN_BENCH_DIR");
  std::string tmpl = std::string(root ? root : "/tmp") + "/drovan_importer_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string dir = tmpl;
  std::string path = dir + "/in.json";
  std::ofstream(path) << Flow(2000);
  std::ostringstream out, err;
  size_t bytes = 0;
  int run = 0;
  std::string outDir = dir + "/out";
  std::filesystem::create_directory(outDir);
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      std::filesystem::remove_all(outDir);
      outDir = dir + "/out" + std::to_string(++run);
      state.ResumeTiming();
      std::filesystem::create_directory(outDir);
    }
    out.str("");
    auto r = JSONToGo(path, outDir, nullptr, out, err);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    bytes = r->size();
    if (sync) {
      if (Error e = fsutil::SyncDir(outDir)) {
        state.SkipWithError(e.Text().c_str());
        break;
      }
    }
  }
  state.counters["script_bytes"] = static_cast<double>(bytes);
  std::filesystem::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_JSONToGo2000, fresh, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JSONToGo2000, replace, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JSONToGo2000, fresh_synced, true, true)->Unit(benchmark::kMillisecond);

void BM_JSON2GoCommand(benchmark::State& state) {
  const char* root = std::getenv("DROVAN_BENCH_DIR");
  std::string tmpl = std::string(root ? root : "/tmp") + "/drovan_json2go_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string dir = tmpl;
  std::string path = dir + "/in.json";
  std::ofstream(path) << Flow(static_cast<int>(state.range(0)));
  climain::MainOptions opts;
  opts.argv = {"drovan", "json2go", "--input", path, "--output-dir", dir + "/out/etl"};
  // No companion and no usage event: the import goes on without schemas.
  opts.getenv = [](const std::string& name) -> std::string {
    if (name == "KESTRUM_USAGE_STATS") return "0";
    if (name == "PATH") return "/nonexistent";
    return "";
  };
  opts.observe = [](const climain::UsageEvent&) {};
  std::ostringstream out, err;
  opts.out = &out;
  opts.err = &err;
  for (auto _ : state) {
    out.str("");
    err.str("");
    if (int status = climain::Main("bench", opts); status != 0) {
      state.SkipWithError(("json2go failed: " + err.str()).c_str());
      break;
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JSON2GoCommand)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Input dataset nodes only, each with its own dataset and display type.
std::string InputsFlow(int nodes) {
  json::Value meta = json::Value::array();
  json::Value inputs = json::Value::array();
  for (int i = 0; i < nodes; ++i) {
    const std::string ds = "ds" + std::to_string(nodes - i);  // not in name order
    json::Value n = Node("id_i" + std::to_string(i), "INPUT_DATASET", {});
    n["inputDsId"] = ds;
    n["displayType"] = "CSV";
    meta.push_back(n);
    inputs.push_back({{"dsId", ds}, {"name", "数据集 " + ds}, {"fields", json::Value::array()}});
  }
  json::Value doc = {{"name", "bench"}, {"platform", "bi"}, {"meta", meta}, {"inputs", inputs}};
  return json::Marshal(doc);
}

void BM_JSONToGoInputs(benchmark::State& state) {
  const char* root = std::getenv("DROVAN_BENCH_DIR");
  std::string tmpl = std::string(root ? root : "/tmp") + "/drovan_importer_inputs_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string dir = tmpl;
  std::string path = dir + "/in.json";
  std::ofstream(path) << InputsFlow(static_cast<int>(state.range(0)));
  std::ostringstream out, err;
  for (auto _ : state) {
    out.str("");
    auto r = JSONToGo(path, dir, nullptr, out, err);
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JSONToGoInputs)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drovan::runner::importer
