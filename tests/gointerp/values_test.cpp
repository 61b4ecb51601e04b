// Values on their way to the host: Go's JSON form, nil against empty,
// integer widths, and loop variables per iteration.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "base/container/flat_hash_map.h"
#include "gointerp/interp.h"

namespace drovan::gointerp {
namespace {

// Evaluates a script and returns the JSON of package variable `name`.
std::string VarJSON(const std::string& decls, const std::string& name) {
  Interpreter in;
  Error e = in.Eval("package main\n\n" + decls);
  if (e) return "error: " + e.Text();
  auto v = in.Lookup("main." + name);
  if (!v.ok()) return "error: " + v.error().Text();
  auto j = in.ToJSON(v->value, v->type);
  if (!j.ok()) return "error: " + j.error().Text();
  return json::Marshal(*j);
}

TEST(ToJSON, KeepsGoKindsTagsAndNilVersusEmpty) {
  const std::string types = R"(
type Inner struct {
	A int `json:"a"`
}
type Rec struct {
	Inner
	Name   string            `json:"name"`
	Alias  string            `json:"alias,omitempty"`
	List   []string          `json:"list"`
	Opt    *bool             `json:"opt,omitempty"`
	Any    interface{}       `json:"any"`
	Map    map[string]interface{} `json:"map"`
	hidden int
	Skip   int `json:"-"`
	U      uint64 `json:"u"`
	F      float64 `json:"f"`
}
)";
  struct Case {
    const char* init;
    const char* want;
  } cases[] = {
      {"var v = Rec{}", R"({"a":0,"any":null,"f":0,"list":null,"map":null,"name":"","u":0})"},
      {"var v = Rec{List: []string{}, Map: map[string]interface{}{}}",
       R"({"a":0,"any":null,"f":0,"list":[],"map":{},"name":"","u":0})"},
      {"var t = true\nvar v = Rec{Inner: Inner{A: -3}, Alias: \"x\", Opt: &t, Any: []interface{}{1, \"s\", 2.5, nil}, U: 18446744073709551615, F: 0.5}",
       R"({"a":-3,"alias":"x","any":[1,"s",2.5,null],"f":0.5,"list":null,"map":null,"name":"","opt":true,"u":18446744073709551615})"},
  };
  for (const auto& c : cases) EXPECT_EQ(VarJSON(types + c.init, "v"), c.want) << c.init;
  // Map members come out in byte order of their keys, however they were
  // stored; integer keys sort as their texts.
  EXPECT_EQ(VarJSON(types + "var v = Rec{Map: map[string]interface{}{\"z\": 1, \"b\": 2, \"ä\": 3, \"B\": 4}}", "v"),
            R"({"a":0,"any":null,"f":0,"list":null,"map":{"B":4,"b":2,"z":1,"ä":3},"name":"","u":0})");
  EXPECT_EQ(VarJSON("var m = map[int]string{10: \"x\", 9: \"y\", -1: \"z\"}", "m"), R"({"-1":"z","10":"x","9":"y"})");
}

TEST(ToJSON, WritesFloatsAsGoDoes) {
  // float32 values with the shortest digits of a float32; the untyped
  // constant -0.0 is zero.
  EXPECT_EQ(VarJSON("type R struct {\n\tF float32 `json:\"f\"`\n\tD float64 `json:\"d\"`\n\tAny any `json:\"any\"`\n}\n\n"
                    "var z = -0.0\nvar f32 float32 = 16777217\n"
                    "var v = []any{float32(0.1), float32(1e-7), float32(3.4e38), float32(1) / 3, f32, z, -0.0, "
                    "R{F: 2.2, D: 2.2, Any: map[string]any{\"x\": float32(0.3)}}}",
                    "v"),
            R"([0.1,1e-7,3.4e+38,0.33333334,16777216,0,0,{"any":{"x":0.3},"d":2.2,"f":2.2}])");
}

TEST(ToJSON, RefusesValuesWithoutJSONForm) {
  EXPECT_NE(VarJSON("var v = func() {}", "v").find("json: unsupported type"), std::string::npos);
  // Complex numbers have no JSON form, wherever they are; a zero one in an
  // omitempty field is not empty, as in encoding/json.
  struct Case {
    const char* decls;
    const char* want;
  } cases[] = {
      {"var v = 1 + 2i", "error: json: unsupported type: complex128"},
      {"var v = map[string]interface{}{\"w\": complex64(1)}", "error: json: unsupported type: complex64"},
      {"type C complex128\n\nvar v = []interface{}{1, C(2i)}", "error: json: unsupported type: main.C"},
      {"type R struct {\n\tZ complex128 `json:\"z,omitempty\"`\n}\n\nvar v = R{}", "error: json: unsupported type: complex128"},
      // A generic function is looked up without a type or value.
      {"func v[T any]() int { return 0 }", "error: json: unsupported value: a generic function without instantiation"},
  };
  for (const Case& c : cases) EXPECT_EQ(VarJSON(c.decls, "v"), c.want) << c.decls;
}

// The flat tables keep every entry through their growth, with keys that
// differ only in bits a plain pointer hash leaves alike.
TEST(FlatHashMap, KeepsEntriesThroughGrowth) {
  container::FlatHashMap<const void*, std::shared_ptr<int>, container::PointerHash> table;
  std::vector<std::unique_ptr<char[]>> keys;
  for (int i = 0; i < 5000; ++i) {
    keys.push_back(std::make_unique<char[]>(64));
    table.Add(keys.back().get(), std::make_shared<int>(i));
  }
  EXPECT_EQ(table.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    std::shared_ptr<int>* v = table.Find(keys[static_cast<size_t>(i)].get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(**v, i);
  }
  size_t seen = 0;
  for (const auto& [key, value] : table) seen += key == keys[static_cast<size_t>(*value)].get();
  EXPECT_EQ(seen, 5000u);
  EXPECT_FALSE(table.try_emplace(keys[7].get(), table.HashOf(keys[7].get()), nullptr).second);
  EXPECT_EQ(**table.Find(keys[7].get()), 7);
  char other = 0;
  EXPECT_EQ(table.Find(&other), nullptr);
  EXPECT_EQ(table[&other], nullptr);  // added empty
  table[&other] = std::make_shared<int>(-1);
  EXPECT_EQ(*table[&other], -1);
  EXPECT_EQ(table.size(), 5001u);
}

// A slot marks itself used with the top bit of its hash: keys whose hashes
// are 0, or differ in that bit only, stay apart, and a free slot is never
// taken for a key.
TEST(FlatHashMap, HashesOfZeroAndTopBitStayApart) {
  struct Same {
    size_t operator()(int k) const noexcept { return k % 2 ? ~(~size_t{0} >> 1) : 0; }
  };
  container::FlatHashMap<int, int, Same> table(4);
  for (int k = 0; k < 40; ++k) table.Add(k, k * 10);
  EXPECT_EQ(table.size(), 40u);
  for (int k = 0; k < 40; ++k) {
    int* v = table.Find(k);
    ASSERT_NE(v, nullptr) << k;
    EXPECT_EQ(*v, k * 10);
  }
  EXPECT_EQ(table.Find(40), nullptr);
  EXPECT_EQ(table.Find(41), nullptr);
  int seen = 0;
  for (const auto& [key, value] : table) seen += value == key * 10;
  EXPECT_EQ(seen, 40);
}

TEST(Values, IntegerKindsWrapAtTheirWidth) {
  EXPECT_EQ(VarJSON("var a int8 = 127\nvar b, c uint8 = 200, 100\nvar d int16 = -32768\nvar v = []int64{int64(a + 1), int64(b + c), int64(d - 1), int64(-d)}", "v"),
            "[-128,44,32767,-32768]");
}

TEST(Values, LoopVariablesArePerIteration) {
  // Closures made in a loop see their own iteration's variable.
  EXPECT_EQ(VarJSON("var v = f()\n\nfunc f() []int {\n\tvar fs []func() int\n\tfor i := 0; i < 3; i++ {\n\t\tfs = append(fs, func() int { return i })\n\t}\n\tfor _, x := range []int{7, 8} {\n\t\tfs = append(fs, func() int { return x })\n\t}\n\tvar out []int\n\tfor _, g := range fs {\n\t\tout = append(out, g())\n\t}\n\treturn out\n}", "v"),
            "[0,1,2,7,8]");
  // The same with the address taken, a count down and a bound in a variable.
  EXPECT_EQ(VarJSON("var v = f()\n\nfunc f() []int {\n\tvar ps []*int\n\tfor j := 10; j > 7; j-- {\n\t\tps = append(ps, &j)\n\t}\n\tn := 2\n\tvar fs []func() int\n\tfor k := 0; k <= n; k++ {\n\t\tk += 0\n\t\tfs = append(fs, func() int { k *= 10; return k })\n\t}\n\tvar out []int\n\tfor _, p := range ps {\n\t\tout = append(out, *p)\n\t}\n\tfor _, g := range fs {\n\t\tout = append(out, g(), g())\n\t}\n\treturn out\n}", "v"),
            "[10,9,8,0,0,10,100,20,200]");
}

TEST(Values, NewerBuiltinsAndRangeOverInt) {
  EXPECT_EQ(VarJSON("var v = f()\n\nfunc f() []int {\n\tm := map[int]int{1: 1}\n\tclear(m)\n\tout := []int{min(3, 1, 2), max(4, 9), len(m)}\n\tfor i := range 3 {\n\t\tout = append(out, i)\n\t}\n\treturn out\n}", "v"),
            "[1,9,0,0,1,2]");
}

}  // namespace
}  // namespace drovan::gointerp
