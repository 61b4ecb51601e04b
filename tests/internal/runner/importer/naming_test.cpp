/*
 * Checks the steps that decide node order and node names in a generated script. Small nodes
 * holding just an id and sources go through the sort, the stem and file name rules, and the two
 * checks that reject unusable ids. Expected values are literal strings, error texts included.
 */
#include <gtest/gtest.h>

#include "internal/runner/importer/importer.h"

namespace drovan::runner::importer {
namespace {

JSONNode N(std::string id, std::vector<std::string> sources = {}) {
  JSONNode n;
  n.ID = std::move(id);
  n.Sources = std::move(sources);
  return n;
}

// Folds success and failure into one string, so a cycle is compared just like an order.
std::string Order(const std::vector<JSONNode>& nodes) {
  auto r = TopologicalSort(nodes);
  if (!r) return r.error().Text();
  std::string out;
  for (const JSONNode& n : *r) out += (out.empty() ? "" : " ") + n.ID;
  return out;
}

TEST(TopologicalSort, Orders) {
  EXPECT_EQ(Order({}), "");
  EXPECT_EQ(Order({N("C", {"A", "B"}), N("B", {"A"}), N("A")}), "A B C");
  EXPECT_EQ(Order({N("B", {"A", "A"}), N("A")}), "A B");
  // Nodes released by one node enter in list order.
  EXPECT_EQ(Order({N("A"), N("Z", {"A"}), N("Y", {"A"}), N("X")}), "A X Z Y");
  // A source that is not in the list never gets released, so it gives the same error as a real
  // cycle.
  EXPECT_EQ(Order({N("A"), N("B", {"nowhere"})}), "检测到循环依赖");
  EXPECT_EQ(Order({N("A", {"A"})}), "检测到循环依赖");
  EXPECT_EQ(Order({N("A", {"B"}), N("B", {"A"}), N("C")}), "检测到循环依赖");
}

// A stem drops a leading "id_"; other ids stay whole if they are valid identifiers, else keep only
// their digits ("4f-9a" gives 49). With no digits, the byte length is used: "中文" is 6 bytes, hence
// node_6.
TEST(Names, Stems) {
  struct {
    const char* id;
    const char* stem;
    const char* file;
  } cases[] = {
      {"id_a1b2", "a1b2", "id_a1b2"},
      {"tasks_x9", "tasks_x9", "tasks_x9"},
      {"id_", "", "id_"},
      {"4f-9a", "49", "4f-9a"},
      {"a-b", "node_3", "a-b"},
      {"中文", "node_6", "__"},
      {"id_x.y", "x.y", "id_x_y"},
      {"", "node_0", "unknown"},
      {"_a", "_a", "_a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractIDNumber(c.id), c.stem) << c.id;
    EXPECT_EQ(SanitizeFilename(c.id), c.file) << c.id;
  }
  // Each invalid byte becomes one underscore. The literal is split so that b is not read as part
  // of the hex escape.
  EXPECT_EQ(SanitizeFilename(std::string("a\xff\xfe"
                                         "b")),
            "a__b");
  EXPECT_FALSE(IsValidGoIdentifier("1a"));
  EXPECT_FALSE(IsValidGoIdentifier("é"));
  EXPECT_TRUE(IsValidGoIdentifier("A_1"));
}

TEST(Names, ValidateAndCheck) {
  // The empty id at index 1 is met before the duplicate at index 2, so it is the one reported.
  EXPECT_EQ(ValidateNodeIDs({N("a"), N(""), N("a")}).Text(), "发现空的节点ID");
  EXPECT_EQ(ValidateNodeIDs({N("a"), N("b"), N("a")}).Text(), "发现重复的节点ID: a");
  EXPECT_FALSE(ValidateNodeIDs({N("a"), N("b")}));
  // Platform ids and the other stem rules always give safe names.
  EXPECT_FALSE(CheckNodeNames({N("id_a1"), N("tasks_b_2"), N("4f-9a"), N("a-b"), N("id_")}));
  EXPECT_TRUE(CheckNodeNames({N("id_a b")}));
  // Both ids reduce to the digit 1.
  EXPECT_EQ(CheckNodeNames({N("x-1"), N("1-y")}).Text(), "节点ID '1-y' 与 'x-1' 生成相同的变量名 node_1");
}

}  // namespace
}  // namespace drovan::runner::importer
