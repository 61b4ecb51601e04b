/*
 * Fixes the JSON form of the workspace state: the exact bytes that MarshalState writes, what
 * UnmarshalState accepts or refuses, and how ChangedFiles compares two sets of digests. The text
 * is compared literally because key order, indentation and escapes are part of the format. Records
 * with digests are also read back and compared as a whole, so a field lost in either direction
 * shows up.
 */
#include <gtest/gtest.h>

#include "internal/workspace/workspace.h"

namespace drovan::workspace {
namespace {

TEST(StateTest, MarshalKeepsRecordOrderAndOmitsEmptyName) {
  // The values are given by position: ID, name, directory, creation time, the two flags, then the
  // exported, generated and pending digests. Swapping two members of the same type would still
  // compile, so a new member has to be placed with care.
  State st{"abc", "销售 <日报> & 汇总", "/tmp/ws", "2025-03-01T09:30:00+08:00", true, false, {}, {}, {}};
  // Keys follow the record and are not sorted. A flag that is false is still written, whereas
  // empty digest maps leave no key. The characters <, > and & are escaped, and Chinese text stays
  // as it is.
  EXPECT_EQ(MarshalState(st),
            "{\n"
            "  \"etlId\": \"abc\",\n"
            "  \"etlName\": \"销售 \\u003c日报\\u003e \\u0026 汇总\",\n"
            "  \"workDir\": \"/tmp/ws\",\n"
            "  \"createdAt\": \"2025-03-01T09:30:00+08:00\",\n"
            "  \"exported\": true,\n"
            "  \"previewed\": false\n"
            "}");
  // An empty name drops the whole key instead of writing an empty string.
  st.ETLName.clear();
  EXPECT_EQ(MarshalState(st),
            "{\n"
            "  \"etlId\": \"abc\",\n"
            "  \"workDir\": \"/tmp/ws\",\n"
            "  \"createdAt\": \"2025-03-01T09:30:00+08:00\",\n"
            "  \"exported\": true,\n"
            "  \"previewed\": false\n"
            "}");
}

// The digests of what the last export read: written only when there are
// some, read back as written; a state file without them (an earlier
// version's) loads with none.
TEST(StateTest, ExportedFilesAreOptional) {
  // Short strings serve as digests here, as they are stored and compared as plain text.
  State st{"abc", "", "/tmp/ws", "t", true, false, {{"etl.go", "aa"}, {"meta.json", "bb"}}, {}, {}};
  const std::string text = MarshalState(st);
  EXPECT_EQ(text,
            "{\n"
            "  \"etlId\": \"abc\",\n"
            "  \"workDir\": \"/tmp/ws\",\n"
            "  \"createdAt\": \"t\",\n"
            "  \"exported\": true,\n"
            "  \"previewed\": false,\n"
            "  \"exportedFiles\": {\n"
            "    \"etl.go\": \"aa\",\n"
            "    \"meta.json\": \"bb\"\n"
            "  }\n"
            "}");
  auto back = UnmarshalState(text);
  ASSERT_TRUE(back.ok());
  // Compares whole records, which also covers the fields left at their defaults.
  EXPECT_EQ(*back, st);
  auto old = UnmarshalState(R"({"etlId":"abc","exported":true})");
  ASSERT_TRUE(old.ok());
  EXPECT_TRUE(old->ExportedFiles.empty());
  // A digest list has to be an object whose values are strings. Anything else fails the whole load
  // instead of being skipped, as the number in the next case shows.
  EXPECT_FALSE(UnmarshalState(R"({"exportedFiles":[1]})").ok());
  EXPECT_FALSE(UnmarshalState(R"({"exportedFiles":{"etl.go":1}})").ok());
}

// What the last import made, and what an import cut short was putting in
// place: after the export's digests, each only when there are some.
TEST(StateTest, GeneratedAndPendingFilesFollowTheExportedOnes) {
  // The exported digests are empty here, so generatedFiles follows previewed directly and no empty
  // object stands in between.
  State st{"abc", "", "/tmp/ws", "t", false, false, {}, {{"etl.go", "cc"}}, {{"node_1.sql", "dd"}}};
  const std::string text = MarshalState(st);
  EXPECT_EQ(text,
            "{\n"
            "  \"etlId\": \"abc\",\n"
            "  \"workDir\": \"/tmp/ws\",\n"
            "  \"createdAt\": \"t\",\n"
            "  \"exported\": false,\n"
            "  \"previewed\": false,\n"
            "  \"generatedFiles\": {\n"
            "    \"etl.go\": \"cc\"\n"
            "  },\n"
            "  \"pendingFiles\": {\n"
            "    \"node_1.sql\": \"dd\"\n"
            "  }\n"
            "}");
  auto back = UnmarshalState(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, st);
  // The same strictness holds for the other two lists: a string in place of the object, or true in
  // place of a digest, is refused.
  EXPECT_FALSE(UnmarshalState(R"({"generatedFiles":"x"})").ok());
  EXPECT_FALSE(UnmarshalState(R"({"pendingFiles":{"etl.go":true}})").ok());
}

TEST(StateTest, ChangedFilesNamesAddedRemovedAndChanged) {
  // Against the second set a.sql has been removed, b.sql added and meta.json changed from 3 to 4.
  // The equal etl.go is left out, and the three names come back in one sorted list without saying
  // which kind of change each had.
  const FileDigests recorded = {{"a.sql", "1"}, {"etl.go", "2"}, {"meta.json", "3"}};
  EXPECT_TRUE(ChangedFiles(recorded, recorded).empty());
  EXPECT_EQ(ChangedFiles(recorded, {{"b.sql", "9"}, {"etl.go", "2"}, {"meta.json", "4"}}),
            (std::vector<std::string>{"a.sql", "b.sql", "meta.json"}));
}

TEST(StateTest, UnmarshalReadsWhatGoReads) {
  struct Case {
    const char* text;
    State want;
  };
  const Case ok[] = {
      {"null", State{}},
      {"{}", State{}},
      {R"({"etlId":"a","workDir":"/w","createdAt":"t","exported":true,"previewed":true})",
       State{"a", "", "/w", "t", true, true, {}, {}, {}}},
      // Unknown keys are ignored, null leaves the field alone, keys match
      // regardless of ASCII case, a later duplicate wins.
      {R"({"extra":[1,2],"etlName":null,"ETLID":"x","Exported":true,"exported":null,"workDir":"1","workDir":"2"})",
       State{"x", "", "2", "", true, false, {}, {}, {}}},
  };
  // In the last case ETLID fills the ID, the null after Exported leaves it true, and of the two
  // workDir values the second remains. A top-level null or an empty object gives a default State.
  for (const Case& c : ok) {
    auto st = UnmarshalState(c.text);
    ASSERT_TRUE(st.ok()) << c.text << ": " << st.error().Text();
    EXPECT_EQ(*st, c.want) << c.text;
  }

  // The messages have the wording of Go's encoding/json. With both etlId and exported of the wrong
  // type, the first in the text is reported. ETLID is named by its declared spelling etlId, not as
  // it was typed.
  const std::pair<const char*, const char*> bad[] = {
      {"[]", "json: cannot unmarshal array into Go value of type workspace.State"},
      {"\"x\"", "json: cannot unmarshal string into Go value of type workspace.State"},
      {"true", "json: cannot unmarshal bool into Go value of type workspace.State"},
      {R"({"etlId":1,"exported":"x"})", "json: cannot unmarshal number into Go struct field State.etlId of type string"},
      {R"({"ETLID":[1]})", "json: cannot unmarshal array into Go struct field State.etlId of type string"},
      {R"({"previewed":{}})", "json: cannot unmarshal object into Go struct field State.previewed of type bool"},
  };
  for (const auto& [text, want] : bad) {
    auto st = UnmarshalState(text);
    // Stops here when the text was accepted, because the next line reads an error that would not
    // exist.
    ASSERT_FALSE(st.ok()) << text;
    EXPECT_EQ(st.error().Text(), want);
  }
  // A syntax error keeps the parser's text.
  auto broken = UnmarshalState("{\"etlId\":");
  ASSERT_FALSE(broken.ok());
  // The wording belongs to the JSON parser, so this only requires that there is some.
  EXPECT_FALSE(broken.error().Text().empty());
}

}  // namespace
}  // namespace drovan::workspace
