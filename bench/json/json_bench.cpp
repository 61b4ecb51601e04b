// Writing and reading a flow document of about 10 MB in the indented form
// that workspace files use.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace {

using drovan::json::Value;

// A flow with `nodes` SQL nodes, each with a few dozen fields, Chinese
// names, SQL text that needs escaping, floats and 19-digit ids.
Value MakeFlow(int nodes) {
  Value flow = Value::object();
  flow["name"] = "订单宽表 <daily> & 汇总";
  flow["platform"] = "bi";
  flow["dataFlowId"] = static_cast<int64_t>(1234567890123456789);
  Value meta = Value::array();
  for (int i = 0; i < nodes; i++) {
    Value node = Value::object();
    node["id"] = "id_node_" + std::to_string(i);
    node["name"] = "清洗节点 " + std::to_string(i);
    node["type"] = "SQL_SCRIPT";
    node["sources"] = Value::array({"id_node_" + std::to_string(i > 0 ? i - 1 : 0)});
    node["position"] = {{"x", 240 * (i % 20)}, {"y", 120 * (i / 20)}};
    node["sql"] = "SELECT order_id,\n\tamount * 1.0 AS amount, \"备注\"\nFROM input1\nWHERE amount > 0 AND amount < 1e6 -- <&>\n";
    Value fields = Value::array();
    for (int f = 0; f < 24; f++) {
      fields.push_back({{"name", "field_" + std::to_string(f)},
                        {"alias", "字段_" + std::to_string(f)},
                        {"type", f % 3 == 0 ? "STRING" : "DECIMAL"},
                        {"seqNo", f},
                        {"fdId", static_cast<int64_t>(7000000000000000000) + f},
                        {"ratio", 0.125 * f + 1e-7},
                        {"nullable", f % 2 == 0}});
    }
    node["fields"] = std::move(fields);
    meta.push_back(std::move(node));
  }
  flow["meta"] = std::move(meta);
  flow["inputs"] = Value::array();
  return flow;
}

const Value& Flow10MB() {
  static const Value flow = [] {
    // Grow the node count until the indented text reaches 10 MB.
    int nodes = 100;
    size_t size = drovan::json::MarshalIndent(MakeFlow(nodes)).size();
    nodes = static_cast<int>(nodes * (10.0 * 1024 * 1024) / static_cast<double>(size)) + 1;
    return MakeFlow(nodes);
  }();
  return flow;
}

void BM_MarshalIndentFlow10MB(benchmark::State& state) {
  const Value& flow = Flow10MB();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = drovan::json::MarshalIndent(flow);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MarshalIndentFlow10MB)->Unit(benchmark::kMillisecond);

void BM_ParseFlow10MB(benchmark::State& state) {
  const std::string text = drovan::json::MarshalIndent(Flow10MB());
  for (auto _ : state) {
    auto v = drovan::json::Parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseFlow10MB)->Unit(benchmark::kMillisecond);

// Reading flows of a given node count, as json2go reads its input: the
// counters give the input size, so that time per byte can be compared
// across sizes.
void BM_ParseFlowNodes(benchmark::State& state) {
  const std::string text = drovan::json::MarshalIndent(MakeFlow(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto v = drovan::json::Parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseFlowNodes)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reading flows as json2go reads them: the nodes of "meta" handed over one
// at a time with only their typed members built, each node's text kept in
// compact form for later.
struct CompactNodes : drovan::json::ElementSink {
  std::string compact;
  size_t bytes = 0;
  bool Keep(std::string_view key) const override { return key == "id" || key == "name" || key == "type" || key == "sources"; }
  void Element(Value&& element, std::string_view text) override {
    compact.clear();
    drovan::json::AppendCompact(compact, text);
    bytes += compact.size();
    benchmark::DoNotOptimize(element.size());
  }
};

void BM_ParseSplitFlowNodes(benchmark::State& state) {
  const std::string text = drovan::json::MarshalIndent(MakeFlow(static_cast<int>(state.range(0))));
  size_t compact = 0;
  for (auto _ : state) {
    CompactNodes sink;
    auto v = drovan::json::ParseSplit(text, "meta", sink);
    benchmark::DoNotOptimize(v.ok());
    compact = sink.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["compact_bytes"] = static_cast<double>(compact);
}
BENCHMARK(BM_ParseSplitFlowNodes)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Writing action records as go2json writes them: many short texts (ids of
// 16 bytes, keys and names of 4 to 15 bytes, a few longer ones), each
// record through the encoder's tree walk, indented two containers deep.
Value MakeRecords(int nodes) {
  Value records = Value::array();
  for (int i = 0; i < nodes; i++) {
    const std::string id = "id_" + std::to_string(1751601378000 + i);
    const std::string prev = "id_" + std::to_string(1751601378000 + (i > 0 ? i - 1 : 0));
    Value cols = Value::array();
    for (int c = 0; c < 6; c++)
      cols.push_back({{"dsKey", c % 2 ? id : prev}, {"name", "col_" + std::to_string(c) + "_x100"}, {"newName", "别名_" + std::to_string(c)}});
    records.push_back({{"id", id},
                       {"name", "关联_" + std::to_string(i)},
                       {"type", "JOIN_DATA"},
                       {"position", {{"x", 240 * (i % 20)}, {"y", 120 * (i / 20)}}},
                       {"sources", {prev, id}},
                       {"dataFusion",
                        {{"fusionType", "COLUMN"},
                         {"dataSources", {{{"key", prev}}, {{"key", id}}}},
                         {"columnFuses",
                          {{{"joinType", "LEFT_OUTER"},
                            {"leftKey", prev},
                            {"rightKey", id},
                            {"predicates", {{{"leftColumn", "order_id"}, {"rightColumn", "customer_id"}}}}}}},
                         {"selectedColumns", std::move(cols)}}}});
  }
  return records;
}

void BM_EncodeRecords(benchmark::State& state) {
  const Value records = MakeRecords(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    drovan::json::Encoder enc("", "  ", true);
    enc.Reserve(size_t{4} << 20);
    enc.BeginObject();
    enc.Key("meta");
    enc.BeginArray();
    for (const Value& r : records) enc.Write(r);
    enc.End();
    enc.End();
    std::string out = enc.Finish();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeRecords)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
