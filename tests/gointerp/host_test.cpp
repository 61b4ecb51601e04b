// Host binding with a small test package: records described once as Go
// declarations, constructors called with composite literals of them, a
// host variable shared by reference, host node objects behind an
// interface, script types adapted to that interface and asserted back, and
// function values converted to host callables.
#include <gtest/gtest.h>

#include <sstream>

#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

// The host's own node model.
struct HostNode {
  // Nodes are held and used through this base, so its destructor is virtual like the rest.
  virtual ~HostNode() = default;
  // Both methods return a Result because a node may be backed by a script, whose call can fail.
  virtual Result<std::string> ID() = 0;
  virtual Result<std::vector<std::shared_ptr<HostNode>>> Sources() = 0;
};

// The node kind that the bound constructors make. NewInput fills options with its configuration as
// JSON, Join fills sources, and the tests read these fields to see what the script passed.
struct BaseNode : HostNode {
  std::string id;
  std::vector<std::shared_ptr<HostNode>> sources;
  json::Value options;
  Result<std::string> ID() override { return id; }
  Result<std::vector<std::shared_ptr<HostNode>>> Sources() override { return sources; }
};

// A script value standing for a node: its methods call back into the
// interpreter.
struct ScriptNode : HostNode {
  explicit ScriptNode(ScriptObject o) : obj(std::move(o)) {}
  ScriptObject obj;
  HostContext* ctx = nullptr;
  Result<std::string> ID() override {
    // Call gives the results as a list. The Node interface declares one string result for ID, so
    // the first entry is the id, and it is copied out before r goes away.
    auto r = obj.Call("ID");
    if (!r.ok()) return r.error();
    return std::string(Str((*r)[0]));
  }
  // Join only stores its sources and the tests ask script nodes for nothing but their ID, so an
  // error stands in here for a real answer.
  Result<std::vector<std::shared_ptr<HostNode>>> Sources() override { return Error::New("not needed"); }
};

// The functions have no bodies: each needs a Bind under its name, methods as Type.Method, and the
// variable needs a BindVar, or Use refuses the package. The json tags decide the keys that
// NewInput stores. BaseConfig is embedded without a tag, so its position appears at the top level
// of the JSON. Flag is a pointer, so that false can be told from not given.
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

type InputConfig struct {
	BaseConfig
	InputDsID string  `json:"inputDsId"`
	Fields    []Field `json:"fields"`
	Flag      *bool   `json:"flag,omitempty"`
}

type Node interface {
	ID() string
	Sources() []Node
}

type BaseNode struct{}

func (n *BaseNode) ID() string
func (n *BaseNode) Sources() []Node

var ValidTypes []FieldType

func NewInput(id string, cfg InputConfig) Node
func Join(id string, sources ...Node) Node
func BasicField(name string, t FieldType) Field
func Bool(b bool) *bool
)";

// The bound functions capture this, so a Fixture must stay in place and outlive the calls into its
// package. The tests declare it before the interpreter, which is therefore destroyed first.
struct Fixture {
  std::shared_ptr<HostPackage> pkg = std::make_shared<HostPackage>("example.com/flow", "flow");
  // A cell with one slot that is the storage of ValidTypes for both sides: what the script
  // assigns, the host reads in v[0].
  Ref<ArrObj> valid = NewCell();
  // Nodes in the order their constructors ran. The list also keeps them alive for the checks after
  // the script has finished.
  std::vector<std::shared_ptr<BaseNode>> made;
  // Collects what println writes. It is not cleared between runs of the same fixture.
  std::ostringstream err;

  Fixture() {
    valid->v[0] = MakeSlice({MakeString("STRING"), MakeString("INT")});
    pkg->Declare(kDecls).Opaque("BaseNode").BindVar("ValidTypes", valid);
    pkg->Adapter("Node", [](const ScriptObject& o) -> std::shared_ptr<void> {
      // The cast goes through HostNode before void because a void pointer keeps only an address.
      // The readers cast it straight back to HostNode, so it must have been stored as exactly that
      // type.
      return std::static_pointer_cast<void>(std::static_pointer_cast<HostNode>(std::make_shared<ScriptNode>(o)));
    });
    // The way back from a script value to a host node: a value made by wrap gives the node it
    // holds, and a script's own type comes through the adapter above.
    auto self_node = [](HostContext& ctx, const Value& v) -> std::shared_ptr<HostNode> {
      return std::static_pointer_cast<HostNode>(ctx.ToHost(v, "Node"));
    };
    // Taking a HostNode pointer as parameter converts a BaseNode before it becomes void, which
    // keeps to the same rule as the adapter.
    auto wrap = [](HostContext& ctx, std::shared_ptr<HostNode> n) {
      return ctx.HostPointer("BaseNode", std::static_pointer_cast<void>(n));
    };
    pkg->Bind("NewInput", [this, wrap](HostContext& ctx, std::vector<Value>& a) -> Result<std::vector<Value>> {
      auto n = std::make_shared<BaseNode>();
      n->id = std::string(Str(a[0]));
      // The type is passed along with the value, because the field names and json tags come from
      // the declaration.
      auto j = ctx.ToJSON(a[1], ctx.TypeOf("InputConfig"));
      if (!j.ok()) return j.error();
      n->options = *j;
      made.push_back(n);
      return std::vector<Value>{wrap(ctx, n)};
    });
    pkg->Bind("Join", [this, wrap, self_node](HostContext& ctx, std::vector<Value>& a) -> Result<std::vector<Value>> {
      auto n = std::make_shared<BaseNode>();
      n->id = std::string(Str(a[0]));
      // The variadic sources arrive as one slice in a[1]. The length is tested first, so with no
      // sources the slice is not read at all.
      for (int64_t i = 0; i < SliceLen(a[1]); ++i) n->sources.push_back(self_node(ctx, Slc(a[1])->Get(i)));
      made.push_back(n);
      return std::vector<Value>{wrap(ctx, n)};
    });
    pkg->Bind("BasicField", [](HostContext&, std::vector<Value>& a) -> Result<std::vector<Value>> {
      // The three slots follow the declared order of Field: Name, Type, Alias. The last is left
      // unset and, being omitempty, does not appear in the JSON.
      auto* rec = new ArrObj(3);
      Value v = Value::Obj(Ref<Object>(rec));
      rec->v[0] = a[0];
      rec->v[1] = a[1];
      return std::vector<Value>{v};
    });
    pkg->Bind("Bool", [](HostContext&, std::vector<Value>& a) -> Result<std::vector<Value>> {
      // A *bool is a reference to a slot, here slot 0 of a new cell that holds the argument. Each
      // call makes its own cell, so two flags do not share storage.
      return std::vector<Value>{Value::Obj(Ref<Object>(NewCell(a[0]).get()), 0)};
    });
    pkg->Bind("BaseNode.ID", [](HostContext& ctx, std::vector<Value>& a) -> Result<std::vector<Value>> {
      // For a bound method the receiver is a[0] and any arguments follow it. The stored pointer is
      // cast to HostNode, the type under which wrap stored it.
      auto n = std::static_pointer_cast<HostNode>(static_cast<HostObj*>(a[0].obj.get())->ptr);
      auto id = n->ID();
      if (!id.ok()) return id.error();
      return std::vector<Value>{MakeString(*id)};
    });
    pkg->Bind("BaseNode.Sources", [](HostContext& ctx, std::vector<Value>& a) -> Result<std::vector<Value>> {
      auto n = std::static_pointer_cast<HostNode>(static_cast<HostObj*>(a[0].obj.get())->ptr);
      auto s = n->Sources();
      if (!s.ok()) return s.error();
      std::vector<Value> out;
      // FromHost turns an adapter back into the script object it stands for, and another node into
      // a *BaseNode. This is why a script can assert srcs[0] to its own type.
      for (auto& x : *s) out.push_back(ctx.FromHost(std::static_pointer_cast<void>(x)));
      return std::vector<Value>{MakeSlice(std::move(out))};
    });
  }

  // The package has to be registered before Eval, which resolves the import. The interpreter is
  // returned on failure too, so the caller has to look at e before using it.
  std::unique_ptr<Interpreter> Run(const std::string& src, Error* e) {
    Options opts;
    opts.stderr_stream = &err;
    auto in = std::make_unique<Interpreter>(opts);
    *e = in->Use(pkg);
    if (*e) return in;
    *e = in->Eval(src);
    return in;
  }
};

// Follows a record from a script's literal to the host's JSON, and the node from the host through
// the script and back.
TEST(Host, ConstructorsTakeCompositeLiteralsOfHostRecords) {
  Fixture fx;
  Error e;
  auto in = fx.Run(R"(package main

import . "example.com/flow"

func DefineETL() []Node {
	node_1 := NewInput("id_1", InputConfig{BaseConfig: BaseConfig{Position: Position{X: 10, Y: -5}}, InputDsID: "ds9", Fields: []Field{BasicField("a", FieldTypeSTRING), {Name: "b", Type: "INT", Alias: "B"}}, Flag: Bool(false)})
	return []Node{node_1}
}
)",
                   &e);
  ASSERT_FALSE(e) << e.Text();
  auto fn = in->Lookup("main.DefineETL");
  ASSERT_TRUE(fn.ok()) << fn.error().Text();
  // Two things are tested here: ok says that the value is a function, exact that its type is the
  // requested one. Only an exact function can be called with success.
  auto call = in->ConvertFunc(*fn, "func() []Node");
  ASSERT_TRUE(call.ok()) << call.error().Text();
  ASSERT_TRUE(call->exact);
  auto r = (*call)({});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(fx.made.size(), 1u);
  // The first field has no alias key because its alias is empty, while flag is present although
  // false, because the pointer is set. The keys are in alphabetical order, not in that of the
  // declaration.
  EXPECT_EQ(json::Marshal(fx.made[0]->options),
            R"({"fields":[{"name":"a","type":"STRING"},{"alias":"B","name":"b","type":"INT"}],"flag":false,"inputDsId":"ds9","position":{"x":10,"y":-5}})");
  ASSERT_EQ(SliceLen((*r)[0]), 1);
  Value node = Slc((*r)[0])->Get(0);
  auto* h = dynamic_cast<HostObj*>(node.obj.get());
  ASSERT_NE(h, nullptr);
  // wrap stored the address of the HostNode part, so the expected pointer is converted the same
  // way. Equality shows that the script handed back the very node the constructor made, not a
  // copy.
  EXPECT_EQ(h->ptr.get(), static_cast<void*>(static_cast<HostNode*>(fx.made[0].get())));
}

TEST(Host, RunsTheImporterForm) {
  // The text exactly as the importer prints it: one short variable
  // declaration per line, the empty interface type over two lines,
  // negative integers, Bool(false) and untyped strings where the record
  // wants the enumeration type.
  Fixture fx;
  Error e;
  auto in = fx.Run(
      "package main\n\nimport . \"example.com/flow\"\n\nfunc DefineETL() []Node {\n"
      "\tnode_1 := NewInput(\"id_1\", InputConfig{BaseConfig: BaseConfig{Position: Position{X: -120, Y: -40}}, InputDsID: \"订单\", Fields: []Field{BasicField(\"a\", \"VARCHAR\"), BasicField(\"b\", FieldTypeINT)}, Flag: Bool(false)})\n"
      "\tkeys := []interface {\n\t}{\"id\", 5}\n"
      "\taliases := map[string]interface {\n\t}{\"a\": \"x\"}\n"
      "\tnode_2 := Join(\"id_2\", node_1)\n"
      "\t_, _ = keys, aliases\n"
      "\treturn []Node{node_2}\n}\n",
      &e);
  ASSERT_FALSE(e) << e.Text();
  auto fn = in->Lookup("main.DefineETL");
  ASSERT_TRUE(fn.ok());
  auto call = in->ConvertFunc(*fn, "func() []Node");
  ASSERT_TRUE(call.ok() && call->exact);
  auto r = (*call)({});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(fx.made.size(), 2u);
  // VARCHAR is not among the declared FieldType constants. It is accepted because an untyped
  // string constant converts to any string type, and it reaches the JSON unchanged.
  EXPECT_EQ(json::Marshal(fx.made[0]->options),
            R"({"fields":[{"name":"a","type":"VARCHAR"},{"name":"b","type":"INT"}],"flag":false,"inputDsId":"订单","position":{"x":-120,"y":-40}})");
  ASSERT_EQ(fx.made[1]->sources.size(), 1u);
  // Passing node_1 through the script keeps its identity: Join receives the object that NewInput
  // made.
  EXPECT_EQ(fx.made[1]->sources[0], std::static_pointer_cast<HostNode>(fx.made[0]));
}

// The assignments stand in init, which Eval runs, so no function is called from here.
TEST(Host, ScriptAssignmentsChangeTheHostVariable) {
  Fixture fx;
  Error e;
  auto in = fx.Run(R"(package main

import flow "example.com/flow"

func init() {
	flow.ValidTypes = append(flow.ValidTypes, "EXTRA")
	flow.ValidTypes[0] = "CHANGED"
	println(len(flow.ValidTypes))
}
)",
                   &e);
  ASSERT_FALSE(e) << e.Text();
  // Read from the cell after Eval, because append stores a new slice value in the variable and one
  // taken earlier would not show it. Two starting entries and "EXTRA" make three.
  Value list = fx.valid->v[0];
  ASSERT_EQ(SliceLen(list), 3);
  EXPECT_EQ(Str(Slc(list)->Get(0)), "CHANGED");
  EXPECT_EQ(Str(Slc(list)->Get(2)), "EXTRA");
  EXPECT_EQ(fx.err.str(), "3\n");
}

// The same script object is passed to Join twice, with a host node between. The script then reads
// the sources back and checks that assertion, equality and method calls work as if they had never
// left it.
TEST(Host, ScriptTypesStandForHostInterfacesAndAssertBack) {
  Fixture fx;
  Error e;
  auto in = fx.Run(R"(package main

import . "example.com/flow"

type MyNode struct {
	id  string
	src []Node
}

func (n *MyNode) ID() string      { return "my-" + n.id }
func (n *MyNode) Sources() []Node { return n.src }

func DefineETL() []Node {
	mine := &MyNode{id: "x"}
	base := NewInput("b", InputConfig{})
	j := Join("j", mine, base, mine)
	srcs := j.Sources()
	back, ok := srcs[0].(*MyNode)
	println(len(srcs), ok, back == mine, srcs[2] == Node(mine), srcs[1] == base, back.ID(), srcs[1].ID())
	_, isBase := srcs[1].(*BaseNode)
	println(isBase)
	return []Node{j, mine}
}
)",
                   &e);
  ASSERT_FALSE(e) << e.Text();
  auto fn = in->Lookup("main.DefineETL");
  ASSERT_TRUE(fn.ok());
  auto call = in->ConvertFunc(*fn, "func() []Node");
  ASSERT_TRUE(call.ok());
  auto r = (*call)({});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(fx.err.str(), "3 true true true true my-x b\ntrue\n");
  // The host sees one adapter per script object, calling back into it.
  ASSERT_EQ(fx.made.size(), 2u);
  // NewInput ran first and is entry 0, so Join is entry 1. The script's own node is not in the
  // list, since no bound constructor made it.
  auto& j = fx.made[1];
  ASSERT_EQ(j->sources.size(), 3u);
  // Both uses of mine gave one adapter. Without that, the host would take one node for two.
  EXPECT_EQ(j->sources[0], j->sources[2]);
  // Runs the script's method after DefineETL has returned, so the interpreter must still be alive
  // here.
  auto id = j->sources[0]->ID();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "my-x");
  // The script object returned from DefineETL maps to that same adapter.
  HostContext ctx(in.get(), nullptr);
  Value second = Slc((*r)[0])->Get(1);
  EXPECT_EQ(ctx.ToHost(second, "Node"), std::static_pointer_cast<void>(j->sources[0]));
}

// Both functions differ from the requested type: DefineETL returns a single Node, and Other takes
// an argument. The conversion itself succeeds with exact false, so a host can tell a wrong
// signature from a value that is no function.
TEST(Host, FunctionValuesConvertOnlyToTheirExactType) {
  Fixture fx;
  Error e;
  auto in = fx.Run(R"(package main

import . "example.com/flow"

func DefineETL() Node { return nil }

func Other(n int) []Node { return nil }

var NotAFunc = 3
)",
                   &e);
  ASSERT_FALSE(e) << e.Text();
  struct Case {
    const char* name;
    bool exact;
  } cases[] = {{"main.DefineETL", false}, {"main.Other", false}};
  for (const auto& c : cases) {
    auto fn = in->Lookup(c.name);
    ASSERT_TRUE(fn.ok());
    auto h = in->ConvertFunc(*fn, "func() []Node");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->exact, c.exact) << c.name;
    EXPECT_FALSE((*h)({}).ok()) << "a mismatched function is not callable";
  }
  auto right = in->Lookup("main.DefineETL");
  // The function that did not match above is exact when asked for under its own type, so the
  // refusal came from the signature alone.
  auto h = in->ConvertFunc(*right, "func() Node");
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(h->exact);
  // A value that is not a function fails the conversion itself.
  EXPECT_FALSE(in->ConvertFunc(*in->Lookup("main.NotAFunc"), "func() []Node").ok());
  EXPECT_FALSE(in->Lookup("main.Missing").ok());
}

TEST(Host, OnlyRegisteredPackagesAndExportedNames) {
  Fixture fx;
  struct Case {
    const char* src;
    const char* fragment;
  } cases[] = {
      {"package main\n\nimport (\n\t. \"example.com/flow\"\n\t\"strings\"\n)\n\nfunc main() { _ = Position{} }\n",
       "etl.go:5:2: could not import strings"},
      {"package main\n\nimport . \"example.com/flow\"\n\nfunc main() { _ = FieldTypeSTRNG }\n", "etl.go:5:19: undefined: FieldTypeSTRNG"},
      {"package main\n\nimport . \"example.com/flow\"\n\nfunc main() { _ = Position{Z: 1} }\n", "unknown field Z in struct literal"},
      {"package main\n\nimport . \"example.com/flow\"\n\nfunc main() { _ = BaseNode{} }\n", ""},
      {"package main\n\nimport . \"example.com/flow\"\n\nfunc main() { NewInput(\"a\") }\n", "not enough arguments in call to NewInput"},
      // A script's own declaration may not take a name the import brings.
      {"package main\n\nimport . \"example.com/flow\"\n\ntype Node struct{}\n\nfunc main() {}\n",
       "etl.go:5:6: Node already declared through dot-import of package flow (\"example.com/flow\")"},
      {"package main\n\nimport . \"example.com/flow\"\n\nfunc main() {}\n\nfunc BasicField() {}\n",
       "etl.go:7:6: BasicField already declared through dot-import of package flow (\"example.com/flow\")"},
      {"package main\n\nimport . \"example.com/flow\"\n\nvar ValidTypes = 1\n\nfunc main() {}\n",
       "etl.go:5:5: ValidTypes already declared through dot-import of package flow (\"example.com/flow\")"},
      {"package main\n\nimport \"example.com/flow\"\n\nconst flow = 1\n\nfunc main() {}\n",
       "etl.go:5:7: flow already declared through import of package flow (\"example.com/flow\")\n\tetl.go:3:8: other declaration of flow"},
      // Unexported names and names the package does not have are free.
      {"package main\n\nimport . \"example.com/flow\"\n\ntype Other struct{}\n\nfunc main() { _ = Other{} }\n", ""},
  };
  for (const auto& c : cases) {
    // The cases share one registered package, but each Run makes a new interpreter, so names
    // declared by one script do not reach the next.
    Error e;
    fx.Run(c.src, &e);
    // An empty fragment marks a script that must be accepted.
    if (!*c.fragment) {
      EXPECT_FALSE(e) << c.src;
      continue;
    }
    ASSERT_TRUE(e) << c.src;
    EXPECT_NE(e.Text().find(c.fragment), std::string::npos) << e.Text();
  }
}

// A map the host fills on first use: the filler counts its calls.
struct CountingFiller : MapFiller {
  // The counter belongs to the test and is only pointed to, so it must outlive the map that owns
  // this filler.
  explicit CountingFiller(int* fills) : fills(fills) {}
  int* fills;
  void Fill(MapObj& m) override {
    ++*fills;
    // Insert gives back the slot for the key, and the assignment puts the value in it.
    m.Insert(MakeString("a"), Value()) = Value::Int(1);
    m.Insert(MakeString("b"), Value()) = Value::Int(2);
  }
};

// Copying the map or comparing it with nil leaves it unfilled; length, lookup, range, write and
// delete fill it first. After m["c"] = 3 the length is therefore 2 + 1 = 3, and after deleting "a"
// one entry is left.
TEST(Host, AMapIsFilledFromTheHostOnItsFirstUseOnly) {
  struct Case {
    const char* body;  // of main, with m := Settings()
    int fills;
    const char* printed;
  } cases[] = {
      {"_ = m", 0, ""},
      {"n := m; _ = n; println(m == nil)", 0, "false\n"},
      {"println(len(m), len(m))", 1, "2 2\n"},
      {"println(m[\"b\"], m[\"z\"])", 1, "2 0\n"},
      {"v, ok := m[\"a\"]; println(v, ok)", 1, "1 true\n"},
      {"s := 0; for k, v := range m { s += v; _ = k }; println(s)", 1, "3\n"},
      {"m[\"c\"] = 3; println(len(m), m[\"a\"])", 1, "3 1\n"},
      {"delete(m, \"a\"); println(len(m), m[\"b\"])", 1, "1 2\n"},
  };
  for (const Case& c : cases) {
    auto pkg = std::make_shared<HostPackage>("example.com/lazy", "lazy");
    // The counter and the package are new for each case, so the counts do not add up over the
    // table.
    int fills = 0;
    pkg->Declare("func Settings() map[string]int\n");
    pkg->Bind("Settings", [&fills](HostContext&, std::vector<Value>&) -> Result<std::vector<Value>> {
      auto* m = new MapObj(Basic(Kind::String));
      // The map owns its filler. It starts out empty and not nil, which is why comparing it with
      // nil prints false without a fill.
      m->filler = std::make_unique<CountingFiller>(&fills);
      return std::vector<Value>{Value::Obj(Ref<Object>(m))};
    });
    std::ostringstream err;
    Options opts;
    opts.stderr_stream = &err;
    Interpreter in(opts);
    ASSERT_FALSE(in.Use(pkg));
    // The call to Settings is part of each script, so a case with 0 fills shows that getting the
    // map does not fill it.
    Error e = in.Eval(std::string("package main\n\nimport \"example.com/lazy\"\n\nfunc main() {\n\tm := lazy.Settings()\n\t") +
                      c.body + "\n}\n");
    ASSERT_FALSE(e) << c.body << ": " << e.Text();
    auto fn = in.Lookup("main.main");
    ASSERT_TRUE(fn.ok()) << fn.error().Text();
    auto r = in.Call(fn->value, {});
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().Text();
    // The first printing case reads the length twice and still expects 1: a filled map does not
    // ask the host again.
    EXPECT_EQ(fills, c.fills) << c.body;
    EXPECT_EQ(err.str(), c.printed) << c.body;
  }
}

// A declaration without a binding is reported by Use, before any script is evaluated, so a
// forgotten Bind shows at registration and not in the middle of a run.
TEST(Host, UnboundDeclarationsAreRefused) {
  auto pkg = std::make_shared<HostPackage>("example.com/bad", "bad");
  pkg->Declare("func Missing() int\nvar V int\n");
  Interpreter in;
  Error e = in.Use(pkg);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("host function Missing is not bound"), std::string::npos) << e.Text();
}

}  // namespace
}  // namespace drovan::gointerp
