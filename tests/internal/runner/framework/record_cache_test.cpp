// The run's record cache: one build per node while a scope is open, the
// same records as without it, and partial filter records never handed out.
#include <gtest/gtest.h>

#include <functional>

#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/node.h"

namespace drovan::runner::framework {
namespace {

// A node that counts how often its record is built.
class CountingNode : public Node {
 public:
  CountingNode(std::string id, json::Value record) : id_(std::move(id)), record_(std::move(record)) {}
  std::string ID() const override { return id_; }
  std::string Name() const override { return id_; }
  std::vector<NodePtr> Sources() const override { return {}; }
  json::Value ToMap() const override {
    ++builds;
    return record_;
  }
  std::string Type() const override { return "LOADED"; }
  mutable int builds = 0;

 private:
  std::string id_;
  json::Value record_;
};

std::string Text(const json::Value& v) { return json::Marshal(v); }

// A sealed record is held as its text; a reader that needs the value gets
// it built again, and sealing again keeps the first text and drops the
// value. Nothing is sealed for a node the cache holds no record of.
TEST(RecordCacheTest, ASealedRecordKeepsItsTextAndIsBuiltAgainWhenRead) {
  const json::Value record{{"fields", {1, 2}}};
  auto n = std::make_shared<CountingNode>("id_n", record);
  auto other = std::make_shared<CountingNode>("id_o", record);
  RecordCache cache;
  RecordCache::Scope scope(cache);
  cache.Seal(*n, Text);
  EXPECT_EQ(cache.Sealed(*n), nullptr);
  EXPECT_EQ(*RecordOf(*n), record);
  cache.Seal(*n, Text);
  ASSERT_NE(cache.Sealed(*n), nullptr);
  EXPECT_EQ(*cache.Sealed(*n), R"({"fields":[1,2]})");
  EXPECT_EQ(n->builds, 1);
  EXPECT_EQ(*RecordOf(*n), record);
  EXPECT_EQ(*RecordOf(*n), record);
  EXPECT_EQ(n->builds, 2);
  cache.Seal(*n, [](const json::Value&) { return std::string("again"); });
  EXPECT_EQ(*cache.Sealed(*n), R"({"fields":[1,2]})");
  EXPECT_EQ(*RecordOf(*n), record);
  EXPECT_EQ(n->builds, 3);
  EXPECT_EQ(cache.Sealed(*other), nullptr);
}

TEST(RecordCacheTest, EachRecordIsBuiltOnceWhileAScopeIsOpen) {
  auto n = std::make_shared<CountingNode>("id_n", json::Value{{"fields", json::Value::array()}});
  {
    RecordCache cache;
    RecordCache::Scope scope(cache);
    RecordRef a = RecordOf(*n);
    RecordRef b = RecordOf(*n);
    EXPECT_EQ(&*a, &*b);
    EXPECT_EQ(n->builds, 1);
    // Taking moves the record out; the next reader builds it again.
    EXPECT_EQ(TakeRecord(*n), (json::Value{{"fields", json::Value::array()}}));
    EXPECT_EQ(n->builds, 1);
    EXPECT_EQ(*RecordOf(*n), (json::Value{{"fields", json::Value::array()}}));
    EXPECT_EQ(n->builds, 2);
  }
  // Without an open scope every reader builds its own record.
  RecordRef a = RecordOf(*n);
  RecordRef b = RecordOf(*n);
  EXPECT_NE(&*a, &*b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(n->builds, 4);
  // A moved holder keeps its own record.
  RecordRef moved = std::move(a);
  EXPECT_EQ(*moved, *b);
  EXPECT_EQ(TakeRecord(*n), *b);
  EXPECT_EQ(n->builds, 5);
}

TEST(RecordCacheTest, FiltersReadTheirSourcesRecordsFromTheCache) {
  auto src = std::make_shared<CountingNode>(
      "id_s", json::Value{{"fields", json::Value::array({json::Value{{"name", "x"}, {"type", "INT"}}})}});
  std::vector<FilterCondition> conds = {BasicFilterCondition("x", FilterOpEQ, std::nullopt)};
  NodePtr f1 = BasicFilterRows("id_f1", "F", src, CombineTypeAND, conds, {0, 0});
  NodePtr f2 = BasicFilterRows("id_f2", "F", src, CombineTypeAND, conds, {0, 0});
  RecordCache cache;
  RecordCache::Scope scope(cache);
  EXPECT_EQ((*RecordOf(*f1))["conditions"][0]["fdType"], "INT");
  EXPECT_EQ((*RecordOf(*f2))["conditions"][0]["fdType"], "INT");
  EXPECT_EQ((*RecordOf(*src))["fields"][0]["name"], "x");
  EXPECT_EQ(src->builds, 1);
}

// Every node's cached record equals the one it builds without a cache,
// whichever node is read first.
void ExpectSameRecords(const std::vector<NodePtr>& nodes) {
  std::vector<json::Value> want;
  for (const NodePtr& n : nodes) want.push_back(n->ToMap());
  for (bool topFirst : {true, false}) {
    RecordCache cache;
    RecordCache::Scope scope(cache);
    for (size_t k = 0; k < nodes.size(); ++k) {
      size_t i = topFirst ? nodes.size() - 1 - k : k;
      EXPECT_EQ(*RecordOf(*nodes[i]), want[i]) << "node " << nodes[i]->ID() << (topFirst ? ", top first" : "");
    }
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(*RecordOf(*nodes[i]), want[i]) << nodes[i]->ID();
  }
}

TEST(RecordCacheTest, CachedFilterRecordsEqualTheUncachedOnes) {
  std::vector<FilterCondition> conds = {BasicFilterCondition("x", FilterOpEQ, std::nullopt)};
  // A chain of filters deeper than the source lookup goes: the deep ones
  // are built without their sources' types inside the lookup, but read on
  // their own they have them.
  std::vector<NodePtr> chain = {BasicInputDataset("id_a", "A", "ds_a", std::vector<Field>{BasicField("x", FieldTypeINT)}, {0, 0})};
  for (int i = 0; i < 600; i++)
    chain.push_back(BasicFilterRows("id_f" + std::to_string(i), "F", chain.back(), CombineTypeAND, conds, {0, 0}));
  ExpectSameRecords(chain);

  // A cycle of two filters, one of them also over an input.
  NodePtr in = BasicInputDataset("id_b", "B", "ds_b", std::vector<Field>{BasicField("x", FieldTypeDATE)}, {0, 0});
  auto f1 = std::dynamic_pointer_cast<BaseNode>(BasicFilterRows("id_c1", "F", in, CombineTypeAND, conds, {0, 0}));
  NodePtr f2 = BasicFilterRows("id_c2", "F", f1, CombineTypeAND, conds, {0, 0});
  f1->SourceNodes = {f2, in};
  ExpectSameRecords({in, f1, f2});
  f1->SourceNodes.clear();  // break the cycle for the shared pointers
}

}  // namespace
}  // namespace drovan::runner::framework
