// Checks and evaluates generated flow scripts in the importer's form
// (short variable declarations of constructor calls with nested keyed
// composite literals) of 200, 2,000 and 10,000 statements, against a small
// host package shaped like the flow framework. The cost should grow
// linearly; 2,000 statements should take well under 50 ms.
#include <benchmark/benchmark.h>

#include <sstream>

#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

const char* kDecls = R"(
type Position struct {
	X int `json:"x"`
	Y int `json:"y"`
}
type BaseConfig struct {
	Position Position `json:"position"`
}
type FieldType string
const (
	FieldTypeSTRING FieldType = "STRING"
	FieldTypeINT    FieldType = "INT"
)
type Field struct {
	Name  string    `json:"name"`
	Type  FieldType `json:"type"`
	Alias string    `json:"alias,omitempty"`
}
type OutputDatasetConfig struct {
	BaseConfig
	OutputDsName string        `json:"outputDsName"`
	ParentDirID  string        `json:"parentDirId"`
	ChangeSchema bool          `json:"changeSchema"`
	PrimaryKeys  []interface{} `json:"primaryKeys"`
}
type SqlScriptConfig struct {
	BaseConfig
	SQL              string                 `json:"sql"`
	SqlStatus        string                 `json:"sqlStatus"`
	Aliases          map[string]interface{} `json:"aliases"`
	EnableInputAlias bool                   `json:"enableInputAlias"`
}
type Node interface {
	ID() string
}
type BaseNode struct{}
func (n *BaseNode) ID() string
func BasicInputDataset(id, name, dsID string, fields []Field, pos Position) Node
func BasicSqlScript(id, name string, sources []Node, sql string, pos Position) Node
func NewSqlScript(id, name string, sources []Node, cfg SqlScriptConfig) Node
func NewOutputDataset(id, name string, source Node, cfg OutputDatasetConfig) Node
func BasicField(name string, t FieldType) Field
func BasicFieldWithAlias(name string, t FieldType, alias string) Field
func ReadSQLFile(path string) string
)";

struct Node {
  std::string id;
  std::vector<std::shared_ptr<void>> sources;
  json::Value options;
};

std::shared_ptr<HostPackage> Framework() {
  auto pkg = std::make_shared<HostPackage>("drovan/internal/framework", "framework");
  pkg->Declare(kDecls).Opaque("BaseNode");
  // Every constructor turns its configuration record into JSON, as the
  // framework does.
  auto make = [](HostContext& ctx, const Value& id, const std::vector<Value>& srcs, const Value& cfg,
                 const char* cfg_type) -> Result<std::vector<Value>> {
    auto n = std::make_shared<Node>();
    n->id = std::string(Str(id));
    for (const Value& s : srcs) n->sources.push_back(ctx.ToHost(s, "Node"));
    if (cfg_type) {
      auto j = ctx.ToJSON(cfg, ctx.TypeOf(cfg_type));
      if (!j.ok()) return j.error();
      n->options = std::move(*j);
    }
    return std::vector<Value>{ctx.HostPointer("BaseNode", n)};
  };
  auto list = [](const Value& s) {
    std::vector<Value> out;
    for (int64_t i = 0; i < SliceLen(s); ++i) out.push_back(Slc(s)->Get(i));
    return out;
  };
  pkg->Bind("BasicInputDataset", [make](HostContext& ctx, std::vector<Value>& a) { return make(ctx, a[0], {}, Value(), nullptr); });
  pkg->Bind("BasicSqlScript", [make, list](HostContext& ctx, std::vector<Value>& a) { return make(ctx, a[0], list(a[2]), Value(), nullptr); });
  pkg->Bind("NewSqlScript", [make, list](HostContext& ctx, std::vector<Value>& a) { return make(ctx, a[0], list(a[2]), a[3], "SqlScriptConfig"); });
  pkg->Bind("NewOutputDataset", [make](HostContext& ctx, std::vector<Value>& a) { return make(ctx, a[0], {a[2]}, a[3], "OutputDatasetConfig"); });
  auto field = [](HostContext&, std::vector<Value>& a) -> Result<std::vector<Value>> {
    auto* rec = new ArrObj(3);
    Value v = Value::Obj(Ref<Object>(rec));
    for (size_t i = 0; i < a.size(); ++i) rec->v[i] = a[i];
    return std::vector<Value>{v};
  };
  pkg->Bind("BasicField", field);
  pkg->Bind("BasicFieldWithAlias", field);
  pkg->Bind("ReadSQLFile", [](HostContext&, std::vector<Value>& a) -> Result<std::vector<Value>> {
    return std::vector<Value>{MakeString("SELECT * FROM input1")};
  });
  pkg->Bind("BaseNode.ID", [](HostContext&, std::vector<Value>& a) -> Result<std::vector<Value>> {
    auto n = std::static_pointer_cast<Node>(static_cast<HostObj*>(a[0].obj.get())->ptr);
    return std::vector<Value>{MakeString(n->id)};
  });
  return pkg;
}

// A script of about `statements` statements: chains of an input, an SQL
// script (two statements) and an output, some in the New… form.
std::string Script(int statements) {
  std::ostringstream s;
  s << "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n";
  std::vector<std::string> leaves;
  int n = 0;
  for (int k = 0; n < statements; ++k) {
    s << "\tnode_in" << k << " := BasicInputDataset(\"id_in" << k << "\", \"输入 " << k << "\", \"ds" << k
      << "\", []Field{BasicField(\"a\", FieldTypeSTRING), BasicFieldWithAlias(\"b\", FieldTypeINT, \"B\"), BasicField(\"c\", \"DECIMAL\")}, Position{X: "
      << k * 10 << ", Y: -" << k << "})\n";
    s << "\tsql_" << k << " := ReadSQLFile(\"node_" << k << ".sql\")\n";
    if (k % 2) {
      s << "\tnode_sql" << k << " := BasicSqlScript(\"id_sql" << k << "\", \"SQL " << k << "\", []Node{node_in" << k
        << "}, sql_" << k << ", Position{X: 1, Y: 2})\n";
    } else {
      s << "\tnode_sql" << k << " := NewSqlScript(\"id_sql" << k << "\", \"SQL " << k << "\", []Node{node_in" << k
        << "}, SqlScriptConfig{BaseConfig: BaseConfig{Position: Position{X: 3, Y: 4}}, SQL: sql_" << k
        << ", SqlStatus: \"valid\", Aliases: map[string]interface {\n\t}{\"a\": \"x\", \"b\": \"y\"}, EnableInputAlias: true})\n";
    }
    s << "\tnode_out" << k << " := NewOutputDataset(\"id_out" << k << "\", \"out\", node_sql" << k
      << ", OutputDatasetConfig{BaseConfig: BaseConfig{Position: Position{X: 5, Y: -6}}, OutputDsName: \"o" << k
      << "\", ChangeSchema: true, PrimaryKeys: []interface {\n\t}{\"id\", \"k\"}})\n";
    leaves.push_back("node_out" + std::to_string(k));
    n += 4;
  }
  s << "\treturn []Node{";
  for (size_t i = 0; i < leaves.size(); ++i) s << (i ? ", " : "") << leaves[i];
  s << "}\n}\n";
  return s.str();
}

void BM_CheckAndEvaluate(benchmark::State& state) {
  std::string src = Script(static_cast<int>(state.range(0)));
  auto pkg = Framework();
  for (auto _ : state) {
    Interpreter in;
    if (Error e = in.Use(pkg)) state.SkipWithError(e.Text().c_str());
    if (Error e = in.Eval(src)) state.SkipWithError(e.Text().c_str());
    auto fn = in.Lookup("main.DefineETL");
    auto h = in.ConvertFunc(*fn, "func() []Node");
    auto r = (*h)({});
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_CheckAndEvaluate)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

// Runs main of `src` once per iteration (after one evaluation).
void RunMain(benchmark::State& state, const std::string& src) {
  std::ostringstream err;
  Options opts;
  opts.stderr_stream = &err;
  Interpreter in(opts);
  if (Error e = in.Eval(src)) {
    state.SkipWithError(e.Text().c_str());
    return;
  }
  auto fn = in.Lookup("main.main");
  for (auto _ : state) {
    auto r = in.Call(fn->value, {});
    if (!r.ok()) state.SkipWithError(r.error().Text().c_str());
  }
}

// Loop back-edges and calls, where the time limit is checked: a million
// iterations of a loop that calls a small function.
void BM_LoopsAndCalls(benchmark::State& state) {
  RunMain(state,
          "package main\n\nfunc add(a, b int) int { return a + b }\n\n"
          "func main() {\n\tn := 0\n\tfor i := 0; i < 1000000; i++ {\n\t\tn = add(n, i)\n\t}\n\tif n == 0 {\n\t\tprintln(n)\n\t}\n}\n");
}

BENCHMARK(BM_LoopsAndCalls)->Unit(benchmark::kMillisecond);

// Inserting NaN keys (each one a new entry): linear in the number of keys.
void BM_NaNKeys(benchmark::State& state) {
  RunMain(state, "package main\n\nfunc main() {\n\tzero := 0.0\n\tm := map[float64]int{}\n\tfor i := 0; i < " +
                     std::to_string(state.range(0)) +
                     "; i++ {\n\t\tm[zero/zero] = i\n\t}\n\tif len(m) == 0 {\n\t\tprintln(len(m))\n\t}\n}\n");
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_NaNKeys)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// Checking a script whose size is in one place, where per-member work that
// looks back at the members before (a duplicate check, a re-sort, a scan
// for the member's own entry) would grow with the square of the count:
// a type with N methods that call each other, a switch with N cases, a
// type switch over N types and a struct with N fields set by a keyed
// literal. Each should grow linearly.
std::string WideScript(const std::string& shape, int n) {
  std::ostringstream s;
  s << "package main\n\n";
  if (shape == "methods") {
    s << "type T struct{ x int }\n\n";
    for (int i = 0; i < n; ++i) s << "func (t *T) M" << i << "() int { return t.x + t.M" << (i + 1) % n << "() }\n";
    s << "\nfunc main() { println((&T{}).x) }\n";
  } else if (shape == "switch") {
    s << "func f(x int) int {\n\tswitch x {\n";
    for (int i = 0; i < n; ++i) s << "\tcase " << i << ":\n\t\treturn " << 2 * i << "\n";
    s << "\t}\n\treturn -1\n}\n\nfunc main() { println(f(3)) }\n";
  } else if (shape == "typeswitch") {
    for (int i = 0; i < n; ++i) s << "type T" << i << " struct{}\n";
    s << "\nfunc f(x interface{}) int {\n\tswitch x.(type) {\n";
    for (int i = 0; i < n; ++i) s << "\tcase T" << i << ":\n\t\treturn " << i << "\n";
    s << "\t}\n\treturn -1\n}\n\nfunc main() { println(f(T3{})) }\n";
  } else {
    s << "type T struct {\n";
    for (int i = 0; i < n; ++i) s << "\tF" << i << " int\n";
    s << "}\n\nvar t = T{";
    for (int i = 0; i < n; ++i) s << (i ? ", " : "") << "F" << i << ": " << i;
    s << "}\n\nfunc main() { println(t.F1) }\n";
  }
  return s.str();
}

void BM_CheckWide(benchmark::State& state, const std::string& shape) {
  std::string src = WideScript(shape, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Options opts;
    opts.time_limit = std::chrono::milliseconds(0);
    Interpreter in(opts);
    if (Error e = in.Eval(src)) state.SkipWithError(e.Text().c_str());
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK_CAPTURE(BM_CheckWide, methods, std::string("methods"))
    ->Arg(2000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_CheckWide, switch_cases, std::string("switch"))
    ->Arg(10000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_CheckWide, type_switch_cases, std::string("typeswitch"))
    ->Arg(2000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_CheckWide, struct_fields, std::string("fields"))
    ->Arg(2000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace drovan::gointerp
