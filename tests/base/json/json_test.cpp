#include "base/json/json.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture.h"
#include "testutil/small_stack.h"

namespace drovan::json {
namespace {

// What Go's encoding/json wrote and which errors it gave
// (tests/fixtures/json/go_encoding.json, made by tests/fixtures/json/gen).
const Value& Go() {
  static const Value doc = [] {
    auto parsed = Parse(testsupport::ReadFixture("json/go_encoding.json"));
    if (!parsed.ok()) ADD_FAILURE() << parsed.error().Text();
    return parsed.ok() ? *parsed : Value::object();
  }();
  return doc;
}

TEST(GoEncoding, StringsAreEscapedAsGo) {
  const auto& cases = Go()["strings"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string s = testsupport::FromHex(c["hex"]);
    std::string want = c["out"];
    EXPECT_EQ(Marshal(Value(s)), want) << c["hex"];
    EXPECT_EQ(Quote(s), want) << c["hex"];
  }
}

TEST(GoEncoding, FloatsAndIntegersAreWrittenAsGo) {
  const auto& floats = Go()["floats"];
  ASSERT_FALSE(floats.empty());
  for (const auto& c : floats) {
    double d = std::bit_cast<double>(c["bits"].get<uint64_t>());
    EXPECT_EQ(Marshal(Value(d)), c["out"].get<std::string>()) << "bits " << c["bits"];
    EXPECT_EQ(FormatFloat(d), c["out"].get<std::string>()) << "bits " << c["bits"];
  }
  const auto& ints = Go()["integers"];
  ASSERT_FALSE(ints.empty());
  for (const auto& c : ints) {
    // Read from its text and written back: no detour through a double.
    auto v = Parse(c["text"].get<std::string>());
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(v->is_number_integer()) << c["text"];
    EXPECT_EQ(Marshal(*v), c["out"].get<std::string>());
  }
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(Marshal(Value(std::numeric_limits<double>::infinity())), "null");
}

TEST(GoEncoding, DocumentsCompactAndIndentedAsGo) {
  const auto& cases = Go()["documents"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string in = c["in"];
    auto v = Parse(in);
    ASSERT_TRUE(v.ok()) << in << ": " << v.error().Text();
    EXPECT_EQ(Marshal(*v), c["compact"].get<std::string>()) << in;
    EXPECT_EQ(MarshalIndent(*v), c["indented"].get<std::string>()) << in;
    EXPECT_EQ(MarshalIndent(*v, "> ", "\t"), c["prefixed"].get<std::string>()) << in;
  }
}

TEST(GoEncoding, PrefixWithoutIndent) {
  // Go: json.MarshalIndent(map{"a": [1, {}]}, "#", "")
  Value v = {{"a", {1, Value::object()}}};
  EXPECT_EQ(MarshalIndent(v, "#", ""), "{\n#\"a\": [\n#1,\n#{}\n#]\n#}");
}

TEST(GoEncoding, ParseErrorsUseGoTextsWithPosition) {
  const auto& cases = Go()["errors"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string in = c["in"], go = c["error"];
    auto v = Parse(in);
    ASSERT_FALSE(v.ok()) << in;
    const std::string& got = v.error().Text();
    // Go reports the end of the input as a blank ("invalid character ' '
    // in literal true"); this parser says so plainly. Go names the first
    // byte of a multi-byte character as if it were Latin-1 ('ä' for "中");
    // this parser names the character.
    std::string want = go;
    if (go.find("invalid character ' '") != std::string::npos && in.find(' ') == std::string::npos) {
      want = "unexpected end of JSON input";
    } else if (in == "中") {
      want = "invalid character '中' looking for beginning of value";
    }
    EXPECT_EQ(got.substr(0, got.find(" (line ")), want) << in;
    if (want != "unexpected end of JSON input") {
      EXPECT_NE(got.find(" (line "), std::string::npos) << got;
    }
  }
}

TEST(Parse, ErrorPositionCountsLinesAndCodePoints) {
  auto v = Parse("{\n  \"名称\": tru,\n}");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().Text(), "invalid character ',' in literal true (expecting 'e') (line 2, column 12)");
  auto end = Parse("[1,\n");
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().Text(), "unexpected end of JSON input");
  auto tab = Parse("\"a\tb\"");
  ASSERT_FALSE(tab.ok());
  EXPECT_EQ(tab.error().Text(), "invalid character '\\t' in string literal (line 1, column 3)");
  auto bad = Parse("[\xff]");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "invalid byte 0xff looking for beginning of value (line 1, column 2)");
}

TEST(Parse, DeepNestingIsRefusedWithoutCrash) {
  auto deep = Parse(std::string(100000, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().Text(), "exceeded max depth (line 1, column 10001)");
  // The same limit as Go: 10000 levels parse, 10001 do not.
  EXPECT_EQ(Go()["deep_10000"], "ok");
  EXPECT_TRUE(Parse(std::string(10000, '[') + std::string(10000, ']')).ok());
  EXPECT_FALSE(Parse(std::string(10001, '[') + std::string(10001, ']')).ok());
  EXPECT_FALSE(ParseOrdered(std::string(100000, '{')).ok());
  std::string objects;
  for (int i = 0; i < 100000; i++) objects += "{\"a\":";
  EXPECT_FALSE(Parse(objects).ok());
}

// Reading and writing keep their own stack: the deepest document accepted
// reads and writes back on a thread with little stack.
TEST(Parse, DeepDocumentsNeedLittleNativeStack) {
  std::string arrays = std::string(10000, '[') + std::string(10000, ']');
  std::string objects;
  for (int i = 0; i < 9998; i++) objects += "{\"a\":";
  objects += "[1,{}]" + std::string(9998, '}');  // 10000 levels
  // No indent: with one, the text grows with the square of the depth.
  std::string indented_head = "{\n\"a\": {\n\"a\": ";
  std::vector<std::string> compact, indented;
  testutil::OnSmallStack(size_t{128} << 10, [&] {
    for (const std::string& doc : {arrays, objects}) {
      auto v = Parse(doc);
      if (!v.ok()) {
        compact.push_back("error: " + v.error().Text());
        continue;
      }
      compact.push_back(Marshal(*v));
      indented.push_back(MarshalIndent(*v, "", ""));
      auto o = ParseOrdered(doc);
      if (o.ok()) compact.push_back(Marshal(*o));
      auto cut = Parse(doc.substr(0, doc.size() - 1));
      compact.push_back(cut.ok() ? "parsed" : cut.error().Text());
    }
  });
  ASSERT_EQ(compact.size(), 6u);
  EXPECT_EQ(compact[0], arrays);
  EXPECT_EQ(compact[1], arrays);
  EXPECT_EQ(compact[2], "unexpected end of JSON input");
  EXPECT_EQ(compact[3], objects);
  EXPECT_EQ(compact[4], objects);
  EXPECT_EQ(compact[5], "unexpected end of JSON input");
  ASSERT_EQ(indented.size(), 2u);
  EXPECT_EQ(indented[1].substr(0, indented_head.size()), indented_head);
  EXPECT_EQ(indented[1].substr(indented[1].size() - 4), "\n}\n}");
  // Compact again, the indented form is the same document.
  auto back = Parse(indented[1]);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(Marshal(*back), objects);
}

TEST(Parse, NumbersKeepTheirKind) {
  auto v = Parse(R"([1234567890123456789, 18446744073709551615, -9223372036854775808, 1.0, -0, 1e2, 123456789012345678901234])");
  ASSERT_TRUE(v.ok());
  const Value& a = *v;
  EXPECT_EQ(a[0].get<int64_t>(), 1234567890123456789);
  EXPECT_EQ(a[1].get<uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(a[2].get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_EQ(Marshal(a), "[1234567890123456789,18446744073709551615,-9223372036854775808,1,-0,100,1.2345678901234569e+23]");
  auto big = Parse("1e400");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Text(), "number 1e400 is out of range (line 1, column 1)");
  EXPECT_EQ(Marshal(*Parse("1e-400")), "0");
}

TEST(Parse, StringsDecodeEscapesAndRepairBadUTF8) {
  auto v = Parse(R"(["\u00e9\ud83d\ude00\/\b\f", "\ud800x", "\udc00", "\ud800\u0041"])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)[0], "é😀/\b\f");
  EXPECT_EQ((*v)[1], "\xef\xbf\xbdx");
  EXPECT_EQ((*v)[2], "\xef\xbf\xbd");
  EXPECT_EQ((*v)[3],
            "\xef\xbf\xbd"
            "A");
  auto raw = Parse("\"a\xff\xe4\xb8\"");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Parse, ARepeatedKeyKeepsTheLastValue) {
  // As Go decodes into a map: in byte order or not, the last one wins;
  // an ordered value keeps the first one's place.
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"a":1,"b":2,"b":3})", R"({"a":1,"b":3})"},
           {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
           {R"({"b":[1],"a":{},"c":0,"a":[2,[3]]})", R"({"a":[2,[3]],"b":[1],"c":0})"},
           {R"({"c":1,"a":{"y":1,"x":2,"y":3},"c":2,"b":0,"c":3})", R"({"a":{"x":2,"y":3},"b":0,"c":3})"},
       }) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in;
    EXPECT_EQ(Marshal(*v), c.want) << c.in;
  }
  auto ordered = ParseOrdered(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(Marshal(*ordered), R"({"b":3,"a":2})");
}

TEST(Parse, StringsMixingRunsEscapesAndBadBytes) {
  // Plain runs, multi-byte characters, escapes and invalid bytes in one
  // literal, at its start, middle and end.
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"\"名称\"", "名称"},
           {"\"\xe4\xb8\xad\\n\xe6\x96\x87 x\\u0041\"", "中\n文 xA"},
           {"\"\xff"
            "abc\"",
            "\xef\xbf\xbd"
            "abc"},
           {"\"abc\xe4\xb8\"", "abc\xef\xbf\xbd\xef\xbf\xbd"},
           {"\"\\\\\xe4\xb8\xad\\\"\xc3\"", "\\中\"\xef\xbf\xbd"},
           {"\"\xf0\x9f\x98\x80\\ud83d\\ude00\xed\xa0\x80\"", "😀😀\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
           {"\"" + std::string(40, 'a') + "\\t" + std::string(40, 'b') + "\"", std::string(40, 'a') + "\t" + std::string(40, 'b')},
       }) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().Text();
    EXPECT_EQ(v->get<std::string>(), c.want) << c.in;
    // As a key too.
    auto o = Parse("{" + c.in + ":1}");
    ASSERT_TRUE(o.ok()) << c.in;
    EXPECT_EQ(o->begin().key(), c.want) << c.in;
  }
  for (const Case& c : std::initializer_list<Case>{
           {"\"\xe4\xb8\xad\x01\"", "invalid character '\\x01' in string literal (line 1, column 3)"},
           {"\"ab\\x\"", "invalid character 'x' in string escape code (line 1, column 5)"},
           {"\"\xe4\xb8\xad\\u12\"", "invalid character '\"' in \\u hexadecimal character escape (line 1, column 7)"},
           {"\"\xe4\xb8\xad", "unexpected end of JSON input"},
           {"\"abc\\", "unexpected end of JSON input"},
       }) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().Text(), c.want) << c.in;
  }
}

// Collects what ParseSplit hands over.
struct Collect : ElementSink {
  std::vector<std::string> keep = {"id"};
  int begins = 0;
  std::vector<std::string> elements, texts;
  void Begin() override {
    begins++;
    elements.clear();
    texts.clear();
  }
  bool Keep(std::string_view key) const override {
    for (const std::string& k : keep)
      if (k == key) return true;
    return false;
  }
  void Element(Value&& v, std::string_view text) override {
    elements.push_back(Marshal(v));
    texts.emplace_back(text);
  }
};

TEST(ParseSplit, HandsOverTheElementsWithTheirText) {
  Collect sink;
  auto v = ParseSplit(R"( {"b":[{"id":1}], "meta" : [ {"x":[1,{"y":"z"}], "id":"a" } ,null, 7,[{"x":1}], {} ], "a":{"meta":[1]} } )",
                      "meta", sink);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(Marshal(*v), R"({"a":{"meta":[1]},"b":[{"id":1}],"meta":[]})");
  EXPECT_EQ(sink.begins, 1);
  // Objects hold the kept members only; other elements come whole.
  EXPECT_EQ(sink.elements, (std::vector<std::string>{R"({"id":"a"})", "null", "7", R"([{"x":1}])", "{}"}));
  EXPECT_EQ(sink.texts, (std::vector<std::string>{R"({"x":[1,{"y":"z"}], "id":"a" })", "null", "7", R"([{"x":1}])", "{}"}));
  // A repeated key begins again; the document keeps the last value.
  Collect twice;
  auto r = ParseSplit(R"({"meta":[{"id":1}],"meta":[{"id":2},{"id":3}]})", "meta", twice);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(twice.begins, 2);
  EXPECT_EQ(twice.elements, (std::vector<std::string>{R"({"id":2})", R"({"id":3})"}));
  Collect none;
  auto s = ParseSplit(R"([{"meta":[1]}])", "meta", none);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(none.begins, 0);
  EXPECT_EQ(Marshal(*s), R"([{"meta":[1]}])");
}

TEST(ParseSplit, SkippedMembersFailAsParseDoes) {
  // Errors inside members that are not kept, and after them: the text and
  // position are Parse's.
  std::string deep = std::string(9997, '[') + std::string(9997, ']');
  for (const std::string& member : std::initializer_list<std::string>{
           R"("x":"a\qb")", R"("x":["\u12x"])", R"("x":{"y":1e999})", R"("x":{"y":tru})", "\"x\":\"a\x01\"",
           R"("x":[1,])", R"("x":{"y" 1})", R"("x":{"y":1,})", R"("x":[1 2])", R"("x":)", R"("x":-)",
           R"("x":"abc)", R"("x":)" + deep, R"("x":[)" + deep + "]", R"("x":{"y":)" + deep + "}",
           "\"x\":\"\xff\"}] x", R"("x":[{}],"id":"é\ud800"}] ,)", R"("x":{}} , {"x":[]}]}  }")"}) {
    std::string doc = R"({"a":1,"meta":[{"id":"n",)" + member + "}]}";
    auto whole = Parse(doc);
    Collect sink;
    auto split = ParseSplit(doc, "meta", sink);
    ASSERT_EQ(whole.ok(), split.ok()) << member;
    if (!whole.ok()) {
      EXPECT_EQ(split.error().Text(), whole.error().Text()) << member;
    }
  }
}

TEST(AppendCompact, DropsOnlyTheSpaceBetweenTokens) {
  for (const std::string& text : std::initializer_list<std::string>{
           " { \"a b\" : [ 1 , -2.5e3 , true , null ] ,\n\t\"c\" : \" x \\\" y \\\\\" ,\r\n \"d\":\"\\\\\\\"\" } ",
           "\"\\\\\"", "[ \"\\\\\\\\\" , \"  \" ]", "{\"名 称\" : \"值 \\u0020 \"}", "  7  ", "[]"}) {
    std::string out = "prefix";
    AppendCompact(out, text);
    ASSERT_EQ(out.substr(0, 6), "prefix");
    auto a = Parse(text), b = Parse(out.substr(6));
    ASSERT_TRUE(a.ok() && b.ok()) << text << " -> " << out;
    EXPECT_EQ(*a, *b) << text;
    // Written compactly, the text is the same as the compact Marshal form
    // where the document holds no escapes.
    if (text.find('\\') == std::string::npos) {
      EXPECT_EQ(out.substr(6), Marshal(*a)) << text;
    }
  }
}

TEST(OrderedValue, KeepsDeclaredOrder) {
  OrderedValue rec;
  rec["etlId"] = "e1";
  rec["etlName"] = "名 <x>";
  rec["exported"] = true;
  rec["meta"] = OrderedValue::object();
  EXPECT_EQ(Marshal(rec), R"({"etlId":"e1","etlName":"名 \u003cx\u003e","exported":true,"meta":{}})");
  auto back = ParseOrdered(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(MarshalIndent(*back), "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": 2,\n    \"b\": 3\n  }\n}");
}

// A flow document as Go writes it (sorted keys, two-space indentation, no
// final newline) comes back byte for byte, 19-digit ids included.
TEST(RoundTrip, FlowDocumentByteForByte) {
  std::string doc = testsupport::ReadFixture("json/flow_document.json");
  ASSERT_FALSE(doc.empty());
  ASSERT_NE(doc.find("1234567890123456789"), std::string::npos);
  auto v = Parse(doc);
  ASSERT_TRUE(v.ok()) << v.error().Text();
  EXPECT_EQ(MarshalIndent(*v), doc);
  EXPECT_EQ(Marshal(*Parse(MarshalIndent(*v))), Marshal(*v));
  auto ordered = ParseOrdered(doc);
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(MarshalIndent(*ordered), doc);  // the file's order is already sorted
}

// One character that needs escaping (or a multi-byte one that does not), at
// every place of plain texts of every length up to past two 16-byte words,
// appended after text already there and written as a member of a document.
TEST(GoEncoding, EscapesAtEveryPlaceOfAText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xff", "\\ufffd"},
      {"\xe2\x80\xa8", "\\u2028"},
      {"\xe2\x80\xa9", "\\u2029"},
      {"é", "é"},
      {"中", "中"},
      {"\xe4\xb8", "\\ufffd\\ufffd"},
      {" ", " "},
      {"~", "~"},
      {"=", "="},
      {"?", "?"},
      {"$", "$"},
      {"'", "'"},
      {"]", "]"},
      {"|", "|"},
      {"^", "^"},
      {"\x80", "\\ufffd"},
      {"\xa0", "\\ufffd"},
  };
  for (const Case& c : cases) {
    for (size_t len = 0; len <= 40; len++) {
      for (size_t at = 0; at <= len; at++) {
        std::string plain(len, 'a');
        for (size_t k = 0; k < len; k++) plain[k] = static_cast<char>('a' + k % 26);
        std::string s = plain.substr(0, at) + c.in + plain.substr(at);
        std::string want = "\"" + plain.substr(0, at) + c.out + plain.substr(at) + "\"";
        EXPECT_EQ(Quote(s), want) << ::testing::PrintToString(s);
        std::string out = "x";
        AppendQuoted(out, s);
        EXPECT_EQ(out, "x" + want);
        EXPECT_EQ(Marshal(Value{{s, s}}), "{" + want + ":" + want + "}");
      }
    }
  }
}

// A document written piece by piece reads as the tree of the same members
// would be written, indented or not, empty containers and nesting included.
TEST(Encoder, PiecesWriteAsTheTree) {
  Value tree = {{"a", Value::array()}, {"b", {{"c", 1}, {"d", Value::object()}}}, {"e", {true, nullptr, 2.5, "x"}}, {"f", Value::object()}};
  for (bool pretty : {false, true}) {
    Encoder enc("> ", "\t", pretty);
    enc.BeginObject();
    enc.Key("a");
    enc.BeginArray();
    enc.End();
    enc.Key("b");
    enc.Write(tree["b"]);
    enc.Key("e");
    enc.BeginArray();
    enc.Bool(true);
    enc.Null();
    enc.Float(2.5);
    enc.String("x");
    enc.End();
    enc.Key("f");
    enc.BeginObject();
    enc.End();
    enc.End();
    EXPECT_EQ(enc.Finish(), pretty ? MarshalIndent(tree, "> ", "\t") : Marshal(tree));
  }
  Encoder enc("", "  ", true);
  enc.BeginArray();
  enc.Int(-3);
  enc.Uint(18446744073709551615u);
  enc.Write(Value::array());
  enc.BeginObject();
  enc.Key("k");
  enc.Write(tree["b"]);
  enc.End();
  enc.End();
  EXPECT_EQ(enc.Finish(), MarshalIndent(Value{-3, 18446744073709551615u, Value::array(), {{"k", tree["b"]}}}));
}

// Release frees wide and deep values alike (past its own depth the
// destructor's walk takes over) and leaves null.
TEST(Value, ReleaseLeavesNullWhateverTheShape) {
  Value wide = Value::object();
  for (int i = 0; i < 100; i++) wide["k" + std::to_string(i)] = {{"a", {1, {{"b", "x"}}}}, {"c", Value::array()}};
  Value deep = nullptr;
  for (int i = 0; i < 5000; i++) deep = i % 2 ? Value{{"o", std::move(deep)}} : Value{std::move(deep), 1};
  Value shared = wide;
  for (Value* v : {&wide, &deep}) {
    Release(*v);
    EXPECT_TRUE(v->is_null());
  }
  EXPECT_EQ(shared.size(), 100u);
}

// A value written apart by an encoder nested as deep as it will stand, and
// put in place with Raw, reads as the value written in place: pieces and
// whole trees, at the top of a container, after a member, after a key, and
// in the compact form too.
TEST(Encoder, NestedTextPutInPlaceIsTheValueWrittenThere) {
  Value members = {{"a", {1, Value::array(), {{"b", Value::object()}, {"c", "x\n"}}}}, {"d", nullptr}};
  const Value values[] = {members, Value::array(), Value::object(), 7, "s", {Value::object(), {1, 2}}};
  for (bool pretty : {false, true}) {
    auto apart = [pretty](const Value& v, size_t depth) {
      Encoder enc("> ", "\t", pretty);
      enc.Nest(depth);
      enc.Write(v);
      return enc.Finish();
    };
    auto document = [&](bool raw) {
      Encoder enc("> ", "\t", pretty);
      enc.BeginObject();
      enc.Key("list");
      enc.BeginArray();
      for (const Value& v : values) {
        if (raw) enc.Raw(apart(v, 2));
        else enc.Write(v);
      }
      enc.End();
      enc.Key("one");
      if (raw) enc.Raw(apart(members, 1));
      else enc.Write(members);
      enc.End();
      return enc.Finish();
    };
    SCOPED_TRACE(pretty);
    EXPECT_EQ(document(true), document(false));
    Value whole = {{"list", Value::array()}, {"one", members}};
    for (const Value& v : values) whole["list"].push_back(v);
    EXPECT_EQ(document(true), pretty ? MarshalIndent(whole, "> ", "\t") : Marshal(whole));
  }
}

// A streamed document reaches the sink as the same bytes the text form has,
// whatever the buffer: pieces that straddle its end, escapes, and strings
// longer than the whole buffer included.
TEST(Encoder, StreamedTextIsTheTextForm) {
  struct Pieces : Sink {
    std::string text;
    size_t writes = 0;
    void Write(std::string_view bytes) override {
      EXPECT_FALSE(bytes.empty());
      text += bytes;
      ++writes;
    }
  };
  Value tree = Value::array();
  for (int i = 0; i < 300; i++)
    tree.push_back({{"id", i}, {"name", std::string(static_cast<size_t>(i % 40), 'n') + "\"<\u2028\xff"}, {"list", {1.5, nullptr, true, Value::object()}}});
  tree.push_back(std::string(5000, 'x') + "\n" + std::string(3000, 'y'));
  auto write = [&](Encoder& enc) {
    enc.BeginObject();
    enc.Key("doc");
    enc.Write(tree);
    enc.Key("end");
    enc.String("\t");
    enc.End();
  };
  for (bool pretty : {false, true}) {
    Encoder whole("> ", "  ", pretty);
    write(whole);
    const std::string want = whole.Finish();
    for (size_t buffer : {0, 256, 1000, 1 << 20}) {
      SCOPED_TRACE(::testing::Message() << "pretty " << pretty << ", buffer " << buffer);
      Pieces sink;
      Encoder enc("> ", "  ", pretty);
      enc.Stream(sink, buffer);
      write(enc);
      EXPECT_EQ(enc.Finish(), "");
      EXPECT_EQ(sink.text, want);
      if (buffer == 256) {
        EXPECT_GT(sink.writes, want.size() / 512);
      }
    }
  }
}

// Objects keep their members in a sorted vector; the std::map based value of
// nlohmann is the reference for what every operation does and for the order
// members come in.
TEST(Value, ObjectsBehaveAsTheMapBasedValue) {
  const char* docs[] = {
      R"({})",
      R"({"b":1,"a":2,"c":{"z":[1,{"y":null,"x":true}],"B":"é","ab":0,"a":-1}})",
      R"({"a":1,"b":2})",
      R"({"a":1,"b":3})",
      R"({"a":1,"b":2,"c":0})",
      R"({"a":1})",
      R"({"中":1,"z":2,"Z":3,"":4})",
      R"([{"a":1},{"a":1.5},{"b":0}])",
  };
  std::vector<Value> flat;
  std::vector<nlohmann::json> tree;
  for (const char* d : docs) {
    flat.push_back(Value::parse(d));
    tree.push_back(nlohmann::json::parse(d));
    EXPECT_EQ(flat.back().dump(), tree.back().dump()) << d;
    EXPECT_EQ(Marshal(*Parse(d)), flat.back().dump()) << d;
    EXPECT_EQ(std::hash<Value>{}(flat.back()), std::hash<nlohmann::json>{}(tree.back())) << d;
  }
  for (size_t i = 0; i < flat.size(); i++) {
    for (size_t j = 0; j < flat.size(); j++) {
      EXPECT_EQ(flat[i] == flat[j], tree[i] == tree[j]) << docs[i] << " " << docs[j];
      EXPECT_EQ(flat[i] < flat[j], tree[i] < tree[j]) << docs[i] << " " << docs[j];
    }
  }

  // Members added in a scrambled order, replaced, looked up and removed.
  Value v = Value::object();
  nlohmann::json want = nlohmann::json::object();
  uint32_t seed = 7;
  for (int step = 0; step < 400; step++) {
    seed = seed * 1103515245 + 12345;
    std::string key = "k" + std::to_string((seed >> 8) % 37);
    switch ((seed >> 20) % 6) {
      case 0:
      case 1:
        v[key] = step;
        want[key] = step;
        break;
      case 2:
        EXPECT_EQ(v.emplace(key, step).second, want.emplace(key, step).second) << key;
        break;
      case 3:
        EXPECT_EQ(v.erase(key), want.erase(key)) << key;
        break;
      case 4: {
        auto it = v.find(key);
        auto w = want.find(key);
        ASSERT_EQ(it == v.end(), w == want.end()) << key;
        if (it == v.end()) break;
        auto next = v.erase(it);
        auto wantNext = want.erase(w);
        ASSERT_EQ(next == v.end(), wantNext == want.end()) << key;
        if (next != v.end()) {
          EXPECT_EQ(next.key(), wantNext.key()) << key;
        }
        break;
      }
      default:
        EXPECT_EQ(v.contains(key), want.contains(key)) << key;
        EXPECT_EQ(v.count(std::string_view(key)), want.count(key)) << key;
        EXPECT_EQ(v.value(key, -1), want.value(key, -1)) << key;
    }
    ASSERT_EQ(v.dump(), want.dump()) << "step " << step;
  }
  EXPECT_THROW(v.at("missing"), nlohmann::json::out_of_range);
  Value more = {{"k1", "x"}, {"zz", nullptr}};
  v.update(more);
  want.update(nlohmann::json::parse(more.dump()));
  EXPECT_EQ(v.dump(), want.dump());
  Value copy = v;
  EXPECT_EQ(copy, v);
  copy["k1"] = "y";
  EXPECT_NE(copy, v);
}

}  // namespace
}  // namespace drovan::json
