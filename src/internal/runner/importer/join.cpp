// Join statements: the platform's "dataFusion" reduced to one two-source
// join condition and its output columns.
#include <map>
#include <tuple>
#include <unordered_map>

#include "base/fmt/format.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/internal.h"

namespace drovan::runner::importer {

using golang::Builder;
using golang::Expr;

namespace {

// Two column names to be matched; left belongs to the source at the condition's leftIndex, right
// to the one at rightIndex.
struct JoinPredicate {
  std::string left, right;
};
// The indexes are positions in the node's source list, and the predicates are those of every fuse
// merged into this condition.
struct JoinCondition {
  int leftIndex = 0, rightIndex = 0;
  std::string joinType;
  std::vector<JoinPredicate> predicates;
};
// An empty alias means that the column keeps its name.
struct JoinColumn {
  int tableIndex = 0;
  std::string column, alias;
};
struct JoinConfig {
  std::vector<JoinCondition> conditions;
  std::vector<JoinColumn> columns;
};

// Items are separated by single spaces, so "a" and "b" give "[a b]" and no items give "[]".
std::string GoList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

// Works for any number of sources and leaves the limit of two to GenerateJoinDataStatement. Errors
// come back bare, as that caller adds the context.
Result<JoinConfig> ParseDataFusion(const json::Value& details, const std::vector<std::string>& sources) {
  const json::Value* fusion = MemberOf(details, "dataFusion");
  if (!fusion) return Error::New("缺少dataFusion配置");
  if (!fusion->is_object()) return Error::New("dataFusion配置格式错误");
  std::unordered_map<std::string, int> index;
  for (size_t i = 0; i < sources.size(); ++i) index[sources[i]] = static_cast<int>(i);
  if (const json::Value* ds = ListOf(*fusion, "dataSources")) {
    // The list is optional, but when present it must match the node's sources in length and order,
    // since everything below turns keys into positions. An entry without a string "key" counts
    // towards the length only.
    if (ds->size() != sources.size())
      return Error::New(fmt::Sprintf("数据源数量不匹配: sources(%d) vs dataSources(%d)", sources.size(), ds->size()));
    for (size_t j = 0; j < ds->size(); ++j) {
      const json::Value& e = (*ds)[j];
      const json::Value* key = MemberOf(e, "key");
      if (!key || !key->is_string()) continue;
      if (key->get<std::string>() != sources[j])
        return Error::New(fmt::Sprintf("数据源顺序不一致: sources[%d]=%s, dataSources[%d].key=%s", j, sources[j], j,
                                       key->get<std::string>()));
    }
  }
  std::string fusionType = TextOf(*fusion, "fusionType");
  if (fusionType != "COLUMN")
    return Error::New(fmt::Sprintf("不支持的fusionType: %s，仅支持COLUMN（JOIN操作）", fusionType));
  // Groups by (left index, right index, join type), in first-fuse order.
  std::map<std::tuple<int, int, std::string>, size_t> groups;
  JoinConfig config;
  if (const json::Value* fuses = ListOf(*fusion, "columnFuses")) {
    for (const json::Value& fuse : *fuses) {
      if (!fuse.is_object()) continue;
      std::string leftKey = TextOf(fuse, "leftKey"), rightKey = TextOf(fuse, "rightKey");
      std::vector<JoinPredicate> preds;
      if (const json::Value* ps = ListOf(fuse, "predicates"))
        for (const json::Value& p : *ps) {
          std::string l = TextOf(p, "leftColumn"), r = TextOf(p, "rightColumn");
          // A predicate lacking either column name is dropped; the fuse still counts if another
          // predicate is complete.
          if (!l.empty() && !r.empty()) preds.push_back({l, r});
        }
      auto li = index.find(leftKey), ri = index.find(rightKey);
      // This comes before the join type is read, so a fuse with an unknown key or no complete
      // predicate is skipped even if its join type would be refused.
      if (li == index.end() || ri == index.end() || preds.empty()) continue;
      auto jt = normalizeJoinType(TextOf(fuse, "joinType"));
      if (!jt) return jt.error();
      auto key = std::make_tuple(li->second, ri->second, *jt);
      // The number stored is the position the new condition is about to take, so emplace must run
      // before push_back. For a known key emplace changes nothing and g leads to the earlier
      // condition: two LEFT_OUTER fuses from source 0 to source 1 end as one condition holding
      // both predicate lists.
      auto [g, fresh] = groups.emplace(key, config.conditions.size());
      if (fresh) config.conditions.push_back({li->second, ri->second, *jt, {}});
      auto& target = config.conditions[g->second].predicates;
      target.insert(target.end(), preds.begin(), preds.end());
    }
  }
  // Turns a reversed condition round so that the first source is on the left: (1, 0) LEFT_OUTER
  // with x = y becomes (0, 1) RIGHT_OUTER with y = x. Other join types keep their name. Grouping
  // is already done, so fuses given in both directions remain two conditions, which the caller
  // refuses.
  for (JoinCondition& cond : config.conditions) {
    if (cond.leftIndex == 0 && cond.rightIndex == 1) continue;
    // The else matters: with two separate tests a LEFT_OUTER would be changed and at once changed
    // back.
    if (cond.joinType == "LEFT_OUTER") cond.joinType = "RIGHT_OUTER";
    else if (cond.joinType == "RIGHT_OUTER") cond.joinType = "LEFT_OUTER";
    for (JoinPredicate& p : cond.predicates) std::swap(p.left, p.right);
    cond.leftIndex = 0;
    cond.rightIndex = 1;
  }
  if (const json::Value* cols = ListOf(*fusion, "selectedColumns")) {
    for (const json::Value& col : *cols) {
      // Ignored columns leave before their "dsKey" is looked up, so an unknown key there is no
      // error.
      if (!col.is_object() || FlagOf(col, "isIgnored")) continue;
      std::string name = TextOf(col, "name");
      if (name.empty()) continue;
      std::string dsKey = TextOf(col, "dsKey");
      auto it = index.find(dsKey);
      if (it == index.end())
        return Error::New(fmt::Sprintf("列 '%s' 的 dsKey '%s' 不在数据源列表中。可用的数据源: %s", name, dsKey,
                                       GoList(sources)));
      std::string newName = TextOf(col, "newName");
      // A "newName" equal to the name is stored as an empty alias. The index is that of the source
      // itself, so turning conditions round does not affect it.
      config.columns.push_back({it->second, name, newName != name ? newName : std::string()});
    }
  }
  if (config.columns.empty()) return Error::New("JOIN节点缺少输出列配置，请指定需要输出的列");
  if (config.conditions.empty()) return Error::New("JOIN节点缺少连接条件");
  return config;
}

}  // namespace

Result<Stmts> GenerateJoinDataStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  if (n.sourceVars.size() != 2)
    return Error::New(fmt::Sprintf("简化后的JOIN_DATA节点只支持两个源节点，当前有%d个", n.sourceVars.size()));
  auto config = ParseDataFusion(node.Details, node.Sources);
  if (!config) return Error::Wrap("解析JOIN配置失败", config.error());
  // Fuses that differ in join type or direction form separate conditions, and one BasicJoinData
  // call can hold only one.
  if (config->conditions.size() != 1)
    return Error::New(fmt::Sprintf("两表JOIN应该只有一个JOIN条件，当前有%d个", config->conditions.size()));
  const JoinCondition& cond = config->conditions[0];
  std::vector<Expr*> pairs;
  for (const JoinPredicate& p : cond.predicates)
    pairs.push_back(b.Call("BasicJoinColumnPair", {StrLit(b, p.left), StrLit(b, p.right)}));
  std::vector<Expr*> outputs;
  for (const JoinColumn& col : config->columns) {
    // With exactly two sources, an index other than 0 can only be 1, the right side.
    std::string side = col.tableIndex == 0 ? "Left" : "Right";
    if (!col.alias.empty())
      outputs.push_back(b.Call("BasicJoinOutputFrom" + side + "WithAlias", {StrLit(b, col.column), StrLit(b, col.alias)}));
    else
      outputs.push_back(b.Call("BasicJoinOutputFrom" + side, {StrLit(b, col.column)}));
  }
  // The sources are passed in their own order, which agrees with the join type and column pairs
  // only because ParseDataFusion has put source 0 on the left.
  return Stmts{b.Define(
      n.var, b.Call("BasicJoinData", {StrLit(b, node.ID), StrLit(b, node.Name), b.Name(n.sourceVars[0]),
                                      b.Name(n.sourceVars[1]), EnumExpr(b, "JoinType", cond.joinType),
                                      ListLit(b, "JoinColumnPair", std::move(pairs)),
                                      ListLit(b, "JoinOutputColumn", std::move(outputs)), NodePosition(b, node.Details)}))};
}

}  // namespace drovan::runner::importer
