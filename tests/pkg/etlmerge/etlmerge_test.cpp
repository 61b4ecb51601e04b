/*
 * Checks how a locally edited ETL description is merged over a base one, and how dataset ids are
 * validated and generated. MergeETLActions takes the node list from the local "meta" member, joins
 * its nodes to the base "actions" by id with the rules tested for MergeNodeFields, and replaces
 * malformed input dataset ids with generated ones. Comparisons go through json::Marshal where the
 * whole document matters, so member order in the expected texts is the sorted one. One test swaps
 * the random source, which stays in place until it is reset.
 */
#include "pkg/etlmerge/etlmerge.h"

#include <gtest/gtest.h>

namespace drovan::pkg::etlmerge {
namespace {

json::Value J(const char* text) { return json::Parse(text).value(); }

// Local members win and base-only members stay, but a local null cannot erase a base value and is
// kept only where the base lacks the member. cascadeUpdateEnabled keeps its base value when the
// base node is already an INPUT_DATASET that has the member; a type that only the local side
// supplies does not trigger this. Nested objects are replaced whole, so "b" disappears in the last
// row.
TEST(MergeNodeFields, MemberRules) {
  struct Case {
    const char *base, *local, *want;
  } cases[] = {
      {R"({"id":"a","name":2,"x":1})", R"({"id":"a","name":1})", R"({"id":"a","name":1,"x":1})"},
      {R"({"id":"a","x":1})", R"({"id":"a","x":null})", R"({"id":"a","x":1})"},
      {R"({"id":"a"})", R"({"id":"a","y":null})", R"({"id":"a","y":null})"},
      {R"({"type":"INPUT_DATASET","cascadeUpdateEnabled":false})", R"({"cascadeUpdateEnabled":true})",
       R"({"cascadeUpdateEnabled":false,"type":"INPUT_DATASET"})"},
      {R"({"type":"INPUT_DATASET"})", R"({"cascadeUpdateEnabled":true})",
       R"({"cascadeUpdateEnabled":true,"type":"INPUT_DATASET"})"},
      {R"({"type":"OUTPUT_DATASET","cascadeUpdateEnabled":false})", R"({"type":"INPUT_DATASET","cascadeUpdateEnabled":true})",
       R"({"cascadeUpdateEnabled":true,"type":"INPUT_DATASET"})"},
      {R"({"nested":{"a":1,"b":2}})", R"({"nested":{"a":3}})", R"({"nested":{"a":3}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::Marshal(MergeNodeFields(J(c.base), J(c.local))), c.want) << c.base << " + " << c.local;
  }
}

TEST(MergeETLActions, NodeListAndDescription) {
  // The id n1 occurs twice in the base and the later node is the one merged, hence "keep":"later".
  // The node "gone" has no local counterpart and is dropped.
  json::Value base = J(R"({"dataFlowId":"f1","name":"base","description":"old","inputs":[1],
    "actions":[{"id":"n1","keep":true,"v":0},{"id":"gone"},{"id":"n1","keep":"later","v":0}]})");
  // The local list decides which nodes exist and in what order; "fresh" and the non-object 7 pass
  // through as they are. Of the other members only the description is taken over, so name and
  // inputs keep their base values and platform is not added.
  json::Value local = J(R"({"name":"local","description":"new","inputs":[2],"platform":"bi",
    "meta":[{"id":"n1","v":1},{"id":"fresh","v":2},7]})");
  Result<json::Value> r = MergeETLActions(base, local);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::Marshal(*r),
            R"({"actions":[{"id":"n1","keep":"later","v":1},{"id":"fresh","v":2},7],"dataFlowId":"f1",)"
            R"("description":"new","inputs":[1],"name":"base"})");

  // An empty or non-string description is ignored, and a "meta" that is missing, empty or not an
  // array leaves the actions alone, so the result equals the base.
  for (const char* meta : {R"({"description":""})", R"({"meta":[],"description":5})", R"({"meta":{}})"}) {
    json::Value l = J(meta);
    EXPECT_EQ(*MergeETLActions(base, l), base) << meta;
  }
  json::Value descOnly = J(R"({"meta":[],"description":"d"})");
  EXPECT_EQ((*MergeETLActions(base, descOnly))["actions"], base["actions"]);
  EXPECT_EQ((*MergeETLActions(base, descOnly))["description"], "d");
}

TEST(MergeETLActions, PlaceholderInputIdsAreReplaced) {
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUV12";
  // The first id is too short. The second has the right 24 characters but contains a hyphen, so
  // length alone must not be enough to keep it.
  json::Value local = J(R"({"meta":[
    {"type":"INPUT_DATASET","inputDsId":"abc"},
    {"type":"INPUT_DATASET","inputDsId":"aaaaaaaaaa-aaaaaaaaaaaaa"},
    {"type":"INPUT_DATASET","inputDsId":"ABCDEFGHIJKLMNOPQRSTUV12"},
    {"type":"INPUT_DATASET","inputDsId":""},
    {"type":"INPUT_DATASET","inputDsId":42},
    {"type":"INPUT_DATASET"},
    {"type":"SQL_SCRIPT","inputDsId":"abc"}]})");
  Result<json::Value> r = MergeETLActions(J(R"({"actions":[]})"), local);
  ASSERT_TRUE(r.ok());
  const json::Value& a = (*r)["actions"];
  for (int i : {0, 1}) {
    std::string id = a[i]["inputDsId"];
    EXPECT_TRUE(IsValidDatasetID(id)) << id;
    EXPECT_EQ(local["meta"][i]["inputDsId"], id);  // changed in the local copy itself
  }
  EXPECT_EQ(a[2]["inputDsId"], upper);
  // An empty, numeric or missing id is left as it is, and so is a malformed one on a node that is
  // not an INPUT_DATASET.
  EXPECT_EQ(a[3]["inputDsId"], "");
  EXPECT_EQ(a[4]["inputDsId"], 42);
  EXPECT_FALSE(a[5].contains("inputDsId"));
  EXPECT_EQ(a[6]["inputDsId"], "abc");
}

TEST(DatasetID, ValidityAndGeneration) {
  // A valid id is exactly 24 ASCII letters or digits. The rejected ones have 23 characters, a
  // hyphen, and a two-byte letter that brings the text to 24 bytes, so counting bytes is not
  // sufficient.
  EXPECT_TRUE(IsValidDatasetID("aB3456789012345678901234"));
  EXPECT_FALSE(IsValidDatasetID("aB345678901234567890123"));
  EXPECT_FALSE(IsValidDatasetID("aB34567890123456789012-4"));
  EXPECT_FALSE(IsValidDatasetID("é2345678901234567890123"));
  for (int i = 0; i < 1000; i++) {
    // Generated ids are narrower than valid ones: lower case and digits only, with a letter in
    // front. The first digit or letter is random, so many rounds are needed to make a slip likely
    // to show.
    std::string id = *GenerateDatasetID();
    ASSERT_TRUE(IsValidDatasetID(id)) << id;
    ASSERT_TRUE(id[0] >= 'a' && id[0] <= 'z') << id;
    for (char c : id) ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << id;
  }
}

TEST(DatasetID, RejectsBiasedBytesAndReportsFailure) {
  // 252..255 would favour the first letters; they are drawn again.
  std::vector<unsigned char> bytes = {255, 252, 30};  // first draw: digit '4' -> replaced below
  for (int i = 0; i < 23; i++) bytes.push_back(0);
  bytes.push_back(253);
  bytes.push_back(2);  // replacement letter 'c'
  size_t pos = 0;
  // The source refers to the local variables bytes and pos, so it must not remain installed after
  // this test returns.
  SetRandomSourceForTest([&](unsigned char* buf, size_t n) {
    for (size_t i = 0; i < n; i++) buf[i] = bytes[pos++ % bytes.size()];
    return Error();
  });
  EXPECT_EQ(*GenerateDatasetID(), "c" + std::string(23, 'a'));
  SetRandomSourceForTest([](unsigned char*, size_t) { return Error::New("no entropy"); });
  EXPECT_EQ(GenerateDatasetID().error().Text(), "no entropy");
  // Passing nullptr brings back the normal source. The checks above are EXPECT and not ASSERT, so
  // a mismatch there does not skip this line.
  SetRandomSourceForTest(nullptr);
  EXPECT_TRUE(GenerateDatasetID().ok());
}

}  // namespace
}  // namespace drovan::pkg::etlmerge
