// The framework package as scripts see it: its names and their kinds, the
// constructors called from a script, the shared value lists, and nodes of
// a script-declared type adapted to framework::Node.
#include "internal/runner/symbols/symbols.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/node.h"
#include "internal/runner/symbols/bridge.h"

namespace drovan::runner::symbols {
namespace {

namespace gi = gointerp;
namespace fw = framework;

// Fixes the size of the script interface. The four counts add up to the total, 52 + 56 + 8 + 47 =
// 163, so adding or removing a name means changing the total and the count of its kind.
TEST(Symbols, OnePackageWithItsNamesByKind) {
  const auto& table = Symbols();
  // An assertion rather than an expectation, because the following lines read the first entry of
  // the table.
  ASSERT_EQ(table.size(), 1u);
  // The key is the import path that scripts write, drovan/internal/framework, followed by the
  // package name framework.
  ASSERT_EQ(table.begin()->first, "drovan/internal/framework/framework");
  const PackageSymbols& names = table.begin()->second;
  std::map<SymbolKind, int> counts;
  // operator[] starts a missing kind at zero, so a kind without names would show up below as a
  // count of 0.
  for (const auto& [name, kind] : names) counts[kind]++;
  EXPECT_EQ(names.size(), 163u);
  EXPECT_EQ(counts[SymbolKind::Function], 52);
  EXPECT_EQ(counts[SymbolKind::Constant], 56);
  EXPECT_EQ(counts[SymbolKind::Variable], 8);
  EXPECT_EQ(counts[SymbolKind::Type], 47);
  // The lookup uses at(), so a name absent from the table throws and fails the test instead of
  // being compared with a default kind.
  for (const char* n : {"BasicCombineColumns", "AggregationTypeFromServer", "LoadNodeFromFile"})
    EXPECT_EQ(names.at(n), SymbolKind::Function) << n;
  for (const char* n : {"FilterOpNOTSTARTSWITH", "EnumUpdateMode"}) EXPECT_EQ(names.at(n), SymbolKind::Constant) << n;
  for (const char* n : {"ValidFilterOperators", "ValidUpdateModes"}) EXPECT_EQ(names.at(n), SymbolKind::Variable) << n;
  for (const char* n : {"_Node", "Node", "LoadedNode", "EnumSpec", "EnumKind", "PreviewConfig", "DirPath"})
    EXPECT_EQ(names.at(n), SymbolKind::Type) << n;
}

// Checks the name table against what a session really declares, in one direction: each listed name
// must resolve, but a declared name missing from the table would go unnoticed here.
TEST(Symbols, EveryNameIsDeclaredInTheRegisteredPackage) {
  gi::Interpreter in;
  // The session works on the interpreter, so it is declared after it and destroyed before it. Its
  // constructor returns nothing, so a failed registration is read through Registration().
  Session session(in);
  ASSERT_FALSE(session.Registration()) << session.Registration().Text();
  for (const auto& [name, kind] : Symbols().at(PackageKey())) {
    // A type name is not a value and cannot be looked up like one, so it is parsed as a type
    // expression within the framework package.
    if (kind == SymbolKind::Type) {
      EXPECT_TRUE(in.ParseType(name, "framework").ok()) << name;
    } else {
      auto v = in.Lookup("framework." + name);
      // Must stop the test on failure, because the type of the found value is read below.
      ASSERT_TRUE(v.ok()) << name << ": " << v.error().Text();
      // The package's variables are lists of valid values, hence slices, and its constants are
      // enum texts, hence strings.
      gi::Kind want = kind == SymbolKind::Function   ? gi::Kind::Func
                      : kind == SymbolKind::Variable ? gi::Kind::Slice
                                                     : gi::Kind::String;
      EXPECT_EQ(gi::UKind(v->type), want) << name;
    }
  }
}

// Runs a script's DefineETL under a session; returns the final nodes.
struct ScriptRun {
  // Declared before the interpreter because members are built in declaration order and the
  // interpreter's options keep a pointer to this stream. It is also destroyed after the
  // interpreter for the same reason.
  std::ostringstream err;
  gi::Interpreter in;
  // Built after the interpreter and before any script runs, so the framework import can be
  // resolved when the source is evaluated.
  Session session;
  // The first failure of evaluation, lookup or call. Once it is set the constructor returns and
  // nodes stays empty, so tests check it before anything else.
  Error error;
  // Last member, so these host references are released before the session and the interpreter they
  // came from.
  std::vector<fw::NodePtr> nodes;

  explicit ScriptRun(const std::string& src) : in(Opts(err)), session(in) {
    // The assignment inside the condition stores the error and tests it; an unset error converts
    // to false.
    if ((error = in.Eval(src))) return;
    auto fn = in.Lookup("main.DefineETL");
    if (!fn.ok()) {
      error = fn.error();
      return;
    }
    auto r = in.Call(fn->value, {});
    if (!r.ok()) {
      error = r.error();
      return;
    }
    // Brings changes the script made to the shared lists over to the host. Without it a write such
    // as ValidAggregationTypes[0] = "TOTAL" might not be visible in fw::ValidAggregationTypes()
    // after the run.
    session.SyncValueLists();
    gi::HostContext ctx(&in, &PackageKey());
    // A script that returns nil gives a length of 0, so the slice object is not touched. The cast
    // to fw::Node is unchecked and relies on the type name "Node" passed to ToHost; the two must
    // be changed together.
    for (int64_t i = 0; i < gi::SliceLen((*r)[0]); ++i)
      nodes.push_back(std::static_pointer_cast<fw::Node>(ctx.ToHost(gi::Slc((*r)[0])->Get(i), "Node")));
  }
  // Static because it is called from the member initializers, before the object is complete.
  static gi::Options Opts(std::ostream& err) {
    gi::Options o;
    o.stderr_stream = &err;
    return o;
  }
};

TEST(Symbols, ConstructorsBuildTheFrameworkNodes) {
  // The nodes form one chain ending in bad, the only one returned, so the other eleven have to be
  // reachable through sources. The script mixes constructor calls with struct literals to show
  // that both give the same kind of options.
  ScriptRun run(R"(package main

import . "drovan/internal/framework"

func DefineETL() []Node {
	a := BasicInputDataset("a", "A", "ds1", []Field{BasicField("k", FieldTypeSTRING), {Name: "v", Type: "INT", Alias: "V"}}, Position{X: 1, Y: -2})
	b := BasicInputDataset("b", "B", "ds2", nil, Position{})
	j := BasicJoinData("j", "J", a, b, JoinTypeFULLOUTER, []JoinColumnPair{BasicJoinColumnPair("k", "k2")}, []JoinOutputColumn{BasicJoinOutputFromLeft("k"), BasicJoinOutputFromRightWithAlias("v", "w")}, Position{X: 3})
	g := BasicGroupBy("g", "G", j, []GroupByColumn{BasicGroupByColumn("k", FieldTypeSTRING)}, []AggregationColumn{BasicAggregationColumnWithAlias("v", FieldTypeDOUBLE, AggrTypeSUM, "total")}, Position{})
	f := BasicFilterRows("f", "F", g, CombineTypeAND, []FilterCondition{{ColumnName: "k", Operator: FilterOpEQ, FilterValues: []FilterValue{BasicFilterColumnValue("k2")}, WithoutNull: Bool(false)}}, Position{})
	s := BasicSqlScript("s", "S", []Node{f}, "select 1", Position{X: 10, Y: 20})
	n := NewSqlScript("n", "N", []Node{s}, SqlScriptConfig{SQL: "q", Aliases: map[string]interface{}{"input1": "t", "k": []interface{}{1.5, true, nil}}})
	m := BasicSingleValueMapper("m", "M", n, []ColumnValueMapping{{ColName: "c", OrigValue: StringPtr("x")}}, Position{})
	c := BasicCombineColumns("c", "C", m, "t", []string{"a", "b"}, "-", true, Position{})
	v := BasicValueMapper("v", "V", c, "col", "tf", []interface{}{map[string]interface{}{"from": 1, "to": "x"}}, nil, Position{})
	o := NewOutputDataset("o", "O", v, OutputDatasetConfig{OutputDsName: "out", DataSource: &DataSource{DsID: "d1", DirPath: []DirPath{{DirID: "p"}}}})
	bad := BasicValueMapper("bad", "Bad", o, "col", "tf", []interface{}{func() {}}, nil, Position{})
	return []Node{bad}
}
)");
  ASSERT_FALSE(run.error) << run.error.Text();
  ASSERT_EQ(run.nodes.size(), 1u);
  std::map<std::string, fw::NodePtr> byID;
  std::vector<fw::NodePtr> todo = run.nodes;
  // A depth-first walk with an explicit stack and no visited check. It ends because a node's
  // sources are built before the node itself, so there are no cycles; a node reached twice would
  // just be stored again.
  while (!todo.empty()) {
    fw::NodePtr n = todo.back();
    todo.pop_back();
    byID[n->ID()] = n;
    for (auto& s : n->Sources()) todo.push_back(s);
  }
  ASSERT_EQ(byID.size(), 12u);
  // Gives the options of a node's snapshot as JSON text with sorted keys. A node of another class
  // yields a readable marker instead of a null dereference.
  auto opts = [&](const char* id) {
    auto n = std::dynamic_pointer_cast<fw::BaseNode>(Snapshot(byID[id]));
    return n ? json::Marshal(n->Options.JSON()) : std::string("not a BaseNode");
  };
  // A field's alias key appears only when it is set: k has none, while v shows "V". Join output
  // columns differ, as they write an empty alias.
  EXPECT_EQ(opts("a"), R"({"fields":[{"name":"k","type":"STRING"},{"alias":"V","name":"v","type":"INT"}],"inputDsId":"ds1","position":{"x":1,"y":-2}})");
  // A nil Go slice becomes null rather than an empty list.
  EXPECT_EQ(opts("b"), R"({"fields":null,"inputDsId":"ds2","position":{"x":0,"y":0}})");
  EXPECT_EQ(opts("j"), R"({"joinColumns":[{"leftColumn":"k","rightColumn":"k2"}],"joinType":"FULL_OUTER","outputColumns":[{"alias":"","columnName":"k","fromLeft":true},{"alias":"w","columnName":"v","fromLeft":false}],"position":{"x":3,"y":0}})");
  EXPECT_EQ(opts("g"), R"({"aggregationColumns":[{"aggregationType":"SUM","name":"v","newName":"total","type":"DOUBLE"}],"groupByColumns":[{"name":"k","type":"STRING"}],"position":{"x":0,"y":0}})");
  // withoutNull is a pointer in the script, so an explicit false is written out as a value.
  EXPECT_EQ(opts("f"), R"({"combineType":"AND","conditions":[{"columnName":"k","filterValues":[{"type":"COLUMN","v":"k2"}],"operator":"EQ","withoutNull":false}],"position":{"x":0,"y":0}})");
  // BasicSqlScript fills in the status "valid"; NewSqlScript below takes the config as given and
  // leaves the status empty.
  EXPECT_EQ(opts("s"), R"({"aliases":null,"enableInputAlias":false,"position":{"x":10,"y":20},"sql":"select 1","sqlStatus":"valid"})");
  EXPECT_EQ(opts("n"), R"({"aliases":{"input1":"t","k":[1.5,true,null]},"enableInputAlias":false,"position":{"x":0,"y":0},"sql":"q","sqlStatus":""})");
  // A mapping without a JSON form leaves the options empty.
  EXPECT_EQ(opts("bad"), "{}");
  EXPECT_EQ(opts("m"), R"({"mappings":[{"colName":"c","origValue":"x"}],"position":{"x":0,"y":0}})");
  EXPECT_EQ(opts("c"), R"({"fields":["a","b"],"position":{"x":0,"y":0},"removeSelectedFields":true,"separator":"-","targetFieldName":"t"})");
  EXPECT_EQ(opts("v"), R"({"column":"col","defaultValue":null,"mappings":[{"from":1,"to":"x"}],"position":{"x":0,"y":0},"targetField":"tf"})");
  // Members omitted from the nested struct literals are written with their zero values, and unset
  // slices as null.
  EXPECT_EQ(opts("o"), R"({"changeSchema":false,"columnAnnotations":null,"dataSource":{"created":false,"dirPath":[{"dirId":"p","dirName":""}],"dsId":"d1","name":"","parentDirId":"","parentDirName":""},"outputDsName":"out","parentDirId":"","position":{"x":0,"y":0},"primaryKeys":null})");
  ASSERT_EQ(byID["j"]->Sources().size(), 2u);
  // Compares pointers: the host sees the very same node object through the join as through the
  // walk.
  EXPECT_EQ(byID["j"]->Sources()[0], byID["a"]);
}

// A node the script holds as a *BaseNode shows what the script writes into
// it until the nodes are final; from then on it keeps what it had when it
// was first read, whatever script code runs later.
TEST(Symbols, FinalNodesKeepTheirFields) {
  // The type assertion to *BaseNode gives the script direct access to the fields of a node the
  // host also holds, so Rename can change it after DefineETL has returned.
  ScriptRun run(R"(package main

import . "drovan/internal/framework"

var kept *BaseNode
var other Node

func Rename(id string) {
	kept.NodeID = id
	kept.NodeType = "T_" + id
	kept.SourceNodes = nil
}

func DefineETL() []Node {
	other = BasicInputDataset("i", "I", "ds", nil, Position{})
	kept = BasicSqlScript("s", "S", []Node{other}, "select 1", Position{}).(*BaseNode)
	return []Node{kept}
}
)");
  ASSERT_FALSE(run.error) << run.error.Text();
  ASSERT_EQ(run.nodes.size(), 1u);
  const fw::NodePtr& n = run.nodes[0];
  // ASSERT macros in a lambda leave just the lambda, so a failure here is recorded but the test
  // body goes on.
  auto rename = [&](const char* id) {
    auto fn = run.in.Lookup("main.Rename");
    ASSERT_TRUE(fn.ok()) << fn.error().Text();
    auto r = run.in.Call(fn->value, {gi::MakeString(id)});
    ASSERT_TRUE(r.ok()) << r.error().Text();
  };
  rename("before");
  EXPECT_EQ(n->ID(), "before");
  EXPECT_EQ(n->Type(), "T_before");
  EXPECT_TRUE(n->Sources().empty());
  // Does not take the values by itself: the rename that follows is still visible, because the
  // fields are captured at the first read after this call.
  run.session.NodesFinal();
  rename("after");
  EXPECT_EQ(n->ID(), "after");  // first read once final
  rename("later");
  EXPECT_EQ(n->ID(), "after");
  // Type is read here for the first time since the nodes became final, yet it is T_after and not
  // T_later. The earlier read of ID therefore captured the other fields as well.
  EXPECT_EQ(n->Type(), "T_after");
  EXPECT_EQ(n->Name(), "S");
  EXPECT_TRUE(n->Sources().empty());
  EXPECT_FALSE(run.session.ScriptFailure());
}

// Options the script sees as map[string]interface{} and []interface{}: one
// type per interpreter, however many nodes hand their options over (a type
// made afresh for every object kept the interpreter growing with the flow).
TEST(Symbols, GenericValuesShareOneTypePerInterpreter) {
  ScriptRun run(R"(package main

import . "drovan/internal/framework"

func DefineETL() []Node {
	a := BasicInputDataset("a", "A", "ds1", []Field{BasicField("k", FieldTypeSTRING)}, Position{})
	b := BasicInputDataset("b", "B", "ds2", []Field{BasicField("v", FieldTypeINT)}, Position{X: 1})
	println(a.(*BaseNode).Options["position"].(map[string]interface{})["x"].(float64), b.(*BaseNode).Options["fields"].([]interface{})[0].(map[string]interface{})["name"].(string))
	return []Node{a, b}
}
)");
  ASSERT_FALSE(run.error) << run.error.Text();
  // The script's println goes to the captured error stream and prints floats in Go's exponent
  // form, so X = 0 of the first node reads +0.000000e+000. The v is the field name of the second
  // node.
  EXPECT_EQ(run.err.str(), "+0.000000e+000 v\n");
  gi::HostContext ctx(&run.in, &PackageKey());
  json::Value object = json::Value::object();
  // The nested empty object makes the conversion need the map type twice within one value.
  object["k"] = json::Value::array({1, json::Value::object()});
  gi::Value first = bridge::JSONValue(ctx, object, true);
  gi::Value second = bridge::JSONValue(ctx, object, true);
  // Two null types would compare equal, so this has to hold before the comparison means anything.
  ASSERT_NE(first.type, nullptr);
  EXPECT_EQ(first.type, second.type);
  EXPECT_EQ(gi::TypeString(first.type), "map[string]interface {}");
  gi::Value list = bridge::JSONValue(ctx, object["k"], true);
  // The types are compared by pointer, and an empty list must have the same one as a list with
  // elements.
  EXPECT_EQ(list.type, bridge::JSONValue(ctx, json::Value::array(), true).type);
  EXPECT_EQ(gi::TypeString(list.type), "[]interface {}");
  auto back = run.in.ToJSON(first, first.type);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(json::Marshal(*back), R"({"k":[1,{}]})");
}

// A result text equal to an argument's shares the argument's string; the
// rest are strings of their own.
TEST(Symbols, ResultsShareTheTextsOfTheArguments) {
  // The script does nothing; it is run to obtain an interpreter with the framework package
  // registered.
  ScriptRun run("package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node { return nil }\n");
  ASSERT_FALSE(run.error) << run.error.Text();
  gi::HostContext ctx(&run.in, &PackageKey());
  std::vector<gi::Value> args{gi::MakeString("amount"), gi::MakeString("LONG"), gi::MakeString("总额")};
  // Bind turns a host function into a callable that takes interpreter values, so the conversion of
  // arguments and results is tested without going through script code.
  auto field = bridge::Bind(&fw::BasicFieldWithAlias)(ctx, args);
  ASSERT_TRUE(field.ok()) << field.error().Text();
  const gi::ArrObj* rec = gi::Arr((*field)[0]);
  ASSERT_EQ(rec->v.size(), 3u);
  // Compares the string objects by address, as equal text alone would not prove sharing.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rec->v[i].obj.get(), args[i].obj.get()) << i;

  // The arguments in order: id, name, nil sources, the SQL text, and a Position as a record of two
  // zero fields.
  std::vector<gi::Value> node{gi::MakeString("id_s"), gi::MakeString("S"), gi::Value(), gi::MakeString("SELECT 1"),
                              gi::Value::Obj(gi::Ref<gi::Object>(new gi::ArrObj(2)))};
  auto sql = bridge::Bind(&fw::BasicSqlScript)(ctx, node);
  ASSERT_TRUE(sql.ok()) << sql.error().Text();
  const gi::Value& ptr = (*sql)[0];
  // The returned pointer consists of a container object and the index i of a slot in it; that slot
  // holds the node's record, whose first three fields are id, name and type.
  const gi::ArrObj* fields = gi::Arr(gi::Arr(ptr)->v[static_cast<size_t>(ptr.i)]);
  EXPECT_EQ(fields->v[0].obj.get(), node[0].obj.get());
  EXPECT_EQ(fields->v[1].obj.get(), node[1].obj.get());
  EXPECT_EQ(gi::Str(fields->v[2]), "SQL_SCRIPT");
  // The type text matches none of the arguments, so it must not reuse an argument's string such as
  // that of the SQL text.
  EXPECT_NE(fields->v[2].obj.get(), node[3].obj.get());
  EXPECT_EQ(gi::Str(bridge::To(ctx, std::string("amount"))), "amount");  // outside a call: a string of its own
}

TEST(Symbols, HostHelpersAndNodeMethodsFromScripts) {
  ScriptRun run(R"(package main

import . "drovan/internal/framework"

func DefineETL() []Node {
	n := BasicSqlScript("s", "S", nil, "q", Position{X: 1})
	m := n.ToMap()
	name, ok := EnumConstName(EnumAggregationType, "COUNT_DISTINCT")
	kinds := Enums()
	println(n.ID(), n.Name(), n.Type(), len(n.Sources()), m["sql"].(string), m["position"].(map[string]interface{})["x"].(float64))
	println(name, ok, len(kinds), kinds[EnumFieldType].Open, kinds[EnumJoinType].Values[3], JoinTypeFULLOUTER.ServerValue(), AggregationTypeFromServer("NUL"))
	println(ValidServerJoinTypes()[3], ValidServerAggregationTypes()[1], *StringPtr("p"), *Bool(true))
	return nil
}
)");
  ASSERT_FALSE(run.error) << run.error.Text();
  // Constants and server names differ: "COUNT_DISTINCT" belongs to AggrTypeCOUNTDISTINCT,
  // FULL_OUTER is OUTER on the server, and the server's NUL maps back to FIRST_NOT_NULL. Nil
  // sources count as length 0.
  EXPECT_EQ(run.err.str(), "s S SQL_SCRIPT 0 q +1.000000e+000\nAggrTypeCOUNTDISTINCT true 8 true FULL_OUTER OUTER FIRST_NOT_NULL\nOUTER CNT p true\n");
}

TEST(Symbols, ValueListsAreSharedWithTheScriptAndResetPerSession) {
  {
    // The inner block ends this run before the next one starts. CROSS is appended in init, and
    // host functions called from DefineETL already see it: EnumConstName finds it and the server
    // list has 4 + 1 = 5 entries.
    ScriptRun run(R"(package main

import . "drovan/internal/framework"

func init() { ValidJoinTypes = append(ValidJoinTypes, "CROSS") }

func DefineETL() []Node {
	_, ok := EnumConstName(EnumJoinType, "CROSS")
	println(ok, len(ValidServerJoinTypes()))
	ValidAggregationTypes[0] = "TOTAL"
	return nil
}
)");
    ASSERT_FALSE(run.error) << run.error.Text();
    EXPECT_EQ(run.err.str(), "true 5\n");
    EXPECT_EQ(fw::ValidJoinTypes().back(), "CROSS");
    EXPECT_EQ(fw::ValidAggregationTypes().front(), "TOTAL");
  }
  // A fresh session must see the original lists again: four join types without CROSS, and SUM
  // instead of TOTAL in first place.
  ScriptRun next("package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n\tprintln(len(ValidJoinTypes), ValidAggregationTypes[0])\n\treturn nil\n}\n");
  ASSERT_FALSE(next.error) << next.error.Text();
  EXPECT_EQ(next.err.str(), "4 SUM\n");
  EXPECT_EQ(fw::ValidJoinTypes().size(), 4u);
}

TEST(Symbols, OnlyTheFrameworkCanBeImported) {
  ScriptRun run("package main\n\nimport (\n\t. \"drovan/internal/framework\"\n\t\"fmt\"\n)\n\nfunc DefineETL() []Node { fmt.Println(); return nil }\n");
  ASSERT_TRUE(run.error);
  EXPECT_NE(run.error.Text().find("etl.go:5:2: could not import fmt"), std::string::npos) << run.error.Text();
}

const char* kScriptNodes = R"(package main

import . "drovan/internal/framework"

type Mine struct {
	id   string
	srcs []Node
	fail bool
}

func (m *Mine) ID() string      { return m.id }
func (m *Mine) Name() string    { return "mine " + m.id }
func (m *Mine) Sources() []Node { return m.srcs }
func (m *Mine) Type() string    { return "CUSTOM" }
func (m *Mine) ToMap() map[string]interface{} {
	if m.fail {
		var none []int
		_ = none[3]
	}
	return map[string]interface{}{"id": m.id, "n": 7, "list": []string{"a"}}
}

func DefineETL() []Node {
	in := BasicInputDataset("i", "I", "ds", nil, Position{})
	a := &Mine{id: "a", srcs: []Node{in}}
	b := &Mine{id: "b", srcs: []Node{a}, fail: true}
	return []Node{NewOutputDataset("o", "O", a, OutputDatasetConfig{}), b}
}
)";

TEST(Symbols, ScriptTypesBecomeNodes) {
  ScriptRun run(kScriptNodes);
  ASSERT_FALSE(run.error) << run.error.Text();
  ASSERT_EQ(run.nodes.size(), 2u);
  // Reached through the output node, so the script object has already passed through a framework
  // constructor and back to the host.
  fw::NodePtr a = run.nodes[0]->Sources().at(0);
  EXPECT_EQ(a->ID(), "a");
  EXPECT_EQ(a->Name(), "mine a");
  EXPECT_EQ(a->Type(), "CUSTOM");
  // The int and the []string inside the script's map are converted by their dynamic types, and the
  // keys come out sorted, with list before n.
  EXPECT_EQ(json::Marshal(a->ToMap()), R"({"id":"a","list":["a"],"n":7})");
  ASSERT_EQ(a->Sources().size(), 1u);
  EXPECT_EQ(a->Sources()[0]->ID(), "i");
  // The same script object is the same node.
  EXPECT_EQ(run.nodes[1]->Sources().at(0), a);
  // Shows that the calls so far, including ToMap on a, recorded no failure, so the one found below
  // comes from b.
  EXPECT_FALSE(run.session.ScriptFailure());
  // A panic in a method is kept with its position; the node gives empty values.
  EXPECT_EQ(json::Marshal(run.nodes[1]->ToMap()), "{}");
  Error f = run.session.ScriptFailure();
  ASSERT_TRUE(f);
  // Checks the line but not the column of the panic.
  EXPECT_NE(f.Text().find("etl.go:18:"), std::string::npos) << f.Text();
  EXPECT_NE(f.Text().find("index out of range"), std::string::npos) << f.Text();
}

}  // namespace
}  // namespace drovan::runner::symbols
