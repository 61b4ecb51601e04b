// Import, run the generated directory with the script runner, import its
// flow document again and run that: the action records come back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/json/json.h"
#include "internal/runner/exporter/exporter.h"
#include "internal/runner/importer/importer.h"
#include "testutil/tempdir.h"

namespace drovan::runner::importer {
namespace {

// Imports `document` into dir/<name> and runs it; the flow document.
json::Value ImportAndRun(const testutil::TempDir& dir, const std::string& name, const std::string& document) {
  std::string out = dir / name;
  std::filesystem::create_directories(out);
  testutil::WriteAll(out + ".json", document);
  std::ostringstream o, e;
  auto script = JSONToGo(out + ".json", out, nullptr, o, e);
  EXPECT_TRUE(script.ok()) << script.error().Text();
  if (!script) return nullptr;
  testutil::WriteAll(out + "/etl.go", *script);
  std::ostringstream runErr;
  auto flow = exporter::ExecuteETL(out, runErr);
  EXPECT_TRUE(flow.ok()) << flow.error().Text() << "\n"
                         << *script;
  if (!flow) return nullptr;
  auto parsed = json::Parse(*flow);
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? *parsed : json::Value(nullptr);
}

// The action records, as a set (sorted by their text).
std::vector<std::string> Records(const json::Value& flow) {
  std::vector<std::string> out;
  if (flow.is_object() && flow["meta"].is_array())
    for (const json::Value& r : flow["meta"]) out.push_back(json::Marshal(r));
  std::sort(out.begin(), out.end());
  return out;
}

const json::Value* Record(const json::Value& flow, const std::string& id) {
  for (const json::Value& r : flow["meta"])
    if (r.value("id", "") == id) return &r;
  return nullptr;
}

TEST(RoundTrip, EveryNativeTypeComesBackTheSame) {
  testutil::TempDir dir;
  json::Value first = ImportAndRun(dir, "first", testutil::ReadAll(std::string(DROVAN_FIXTURES) + "/importer/round_trip.json"));
  ASSERT_TRUE(first.is_object());
  std::vector<std::string> types;
  for (const json::Value& r : first["meta"]) types.push_back(r.value("type", ""));
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  EXPECT_EQ(types.size(), 17u);

  json::Value second = ImportAndRun(dir, "second", json::Marshal(first));
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(Records(second), Records(first));
  EXPECT_EQ(second["inputs"], first["inputs"]);
}

TEST(RoundTrip, RightOuterJoinComesBackMirrored) {
  // The document's fuse joins the second source to the first as LEFT_OUTER:
  // the importer writes RIGHT_OUTER with the sources in order, the runner
  // stores that as the mirrored LEFT_OUTER join, and importing the runner's
  // record writes the LEFT_OUTER join with the sources swapped.
  testutil::TempDir dir;
  json::Value first = ImportAndRun(dir, "first", testutil::ReadAll(std::string(DROVAN_FIXTURES) + "/importer/round_trip.json"));
  ASSERT_TRUE(first.is_object());
  std::string script = testutil::ReadAll(dir / "first/etl.go");
  EXPECT_NE(script.find("BasicJoinData(\"id_join\", \"关联\", node_f7, node_in2, JoinTypeRIGHTOUTER, "
                        "[]JoinColumnPair{BasicJoinColumnPair(\"a\", \"k\")}"),
            std::string::npos)
      << script;
  const json::Value* join = Record(first, "id_join");
  ASSERT_NE(join, nullptr);
  EXPECT_EQ((*join)["sources"], json::Value::array({"id_in2", "id_f7"}));
  const json::Value& fuse = (*join)["dataFusion"]["columnFuses"][0];
  EXPECT_EQ(fuse["joinType"], "LEFT_OUTER");
  EXPECT_EQ(fuse["leftKey"], "id_in2");
  EXPECT_EQ(fuse["predicates"][0]["leftColumn"], "k");
  ASSERT_TRUE(ImportAndRun(dir, "second", json::Marshal(first)).is_object());
  script = testutil::ReadAll(dir / "second/etl.go");
  EXPECT_NE(script.find("BasicJoinData(\"id_join\", \"关联\", node_in2, node_f7, JoinTypeLEFTOUTER, "
                        "[]JoinColumnPair{BasicJoinColumnPair(\"k\", \"a\")}"),
            std::string::npos)
      << script;
}

// Node files hold what the runner reads back from them: importing the flow
// that the runner makes of an imported script writes the same files again.
TEST(RoundTrip, SecondImportWritesTheSameFiles) {
  testutil::TempDir dir;
  json::Value first =
      ImportAndRun(dir, "first", testutil::ReadAll(std::string(DROVAN_FIXTURES) + "/importer/round_trip_numbers.json"));
  ASSERT_TRUE(first.is_object());
  ASSERT_TRUE(ImportAndRun(dir, "second", json::Marshal(first)).is_object());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "first")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"etl.go", "meta.json", "node_id_a.json", "node_id_m.json"}));
  for (const std::string& name : names)
    EXPECT_EQ(testutil::ReadAll(dir / ("second/" + name)), testutil::ReadAll(dir / ("first/" + name))) << name;
}

}  // namespace
}  // namespace drovan::runner::importer
