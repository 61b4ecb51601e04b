/*
 * Checks that directory ids given for a flow or its outputs belong to the right directory tree,
 * and that the messages say where a wrong id really lives. The lookups and the reference check run
 * on hand-built trees. Loading runs on FakeAPI, whose call log shows which requests were sent and
 * in what order. The last test takes the whole path, from fetching the trees to the verdict,
 * through a real client and the fake companion.
 */
#include "internal/commands/prep/dirtree.h"

#include <gtest/gtest.h>

#include "fake_client.h"
#include "pkg/clifetch/test_host.h"

namespace drovan::commands {
namespace {

using testing::FakeAPI;

json::Value J(const char* text) { return json::Value::parse(text); }

// 根目录 > ODS > 日报 in the flow tree; the dataset tree holds ds1 (also
// under a "dirId" key) and the shared id both; the workflow tree wf1 and shared.
directoryTrees SampleTrees(bool withMaster = true) {
  // The ids overlap on purpose: "both" is in the flow and dataset trees, "multi" in the dataset
  // and workflow trees, so the checks can show which tree wins.
  directoryTrees t;
  // The string "junk" is no node and must be stepped over without ending the walk. The blanks
  // around ODS must be gone from the paths.
  t.roots[kTreeETL] = J(R"({"id":"root","name":"根目录","contents":[
      "junk", {"id":"ods","name":" ODS ","contents":[{"id":"abc123def456","name":"日报"}]},
      {"id":"both","name":"共享"}]})");
  t.roots[kTreeDataSet] = J(R"({"id":"dsroot","name":"数据集","contents":[
      {"id":"other","dirId":"ds1","name":"集市"}, {"id":"both","name":"共享"}, {"id":"multi","name":"重复"}]})");
  // Without it the workflow tree has no root at all, the same state that loading leaves when that
  // tree cannot be fetched.
  if (withMaster) {
    t.roots[kTreeMasterFlow] = J(R"({"id":"wfroot","name":"工作流","contents":[
        {"id":"wf1","name":"调度"}, {"id":"multi","name":"重复"}, {"id":42,"name":"数字"}]})");
  }
  return t;
}

TEST(DirectoryTreeTest, LookupsAndPaths) {
  directoryTrees t = SampleTrees();
  const json::Value* etl = t.root(kTreeETL);
  EXPECT_TRUE(treeContainsID(etl, "abc123def456"));
  EXPECT_TRUE(treeContainsID(etl, "root"));
  // Ids are compared with case.
  EXPECT_FALSE(treeContainsID(etl, "ABC123DEF456"));
  EXPECT_FALSE(treeContainsID(etl, ""));
  EXPECT_FALSE(treeContainsID(nullptr, "root"));
  EXPECT_TRUE(treeContainsID(t.root(kTreeDataSet), "ds1"));    // by "dirId"
  EXPECT_TRUE(treeContainsID(t.root(kTreeMasterFlow), "42"));  // a number in its text form

  // path() trims the id it is given and the names it joins, so " ODS " appears as ODS.
  EXPECT_EQ(t.path(kTreeETL, " abc123def456 "), "根目录>ODS>日报");
  EXPECT_EQ(t.path(kTreeETL, "root"), "根目录");
  EXPECT_EQ(t.path(kTreeETL, "nowhere"), "");
  // An unknown tree kind gives an empty path, just as an unknown id does.
  EXPECT_EQ(t.path("UNKNOWN", "root"), "");
  EXPECT_EQ(t.describe(kTreeETL, "abc123def456 "), "根目录>ODS>日报 (abc123def456)");
  // With no path to show, describe() falls back to the trimmed id alone, without parentheses.
  EXPECT_EQ(t.describe(kTreeETL, " nowhere "), "nowhere");
  // The given names come before the tree's own root name.
  EXPECT_EQ(directoryPathInTree(etl, "abc123def456", {"前缀"}), "前缀>根目录>ODS>日报");

  // findDirTreeNode gives the node itself: the first match depth first.
  const json::Value* found = findDirTreeNode(etl, "abc123def456");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ((*found)["name"], "日报");
  // The same pointer, not an equal copy: the result points into the tree and is valid only as long
  // as the tree is.
  EXPECT_EQ(findDirTreeNode(etl, "root"), etl);
  EXPECT_EQ(findDirTreeNode(etl, "nowhere"), nullptr);
  EXPECT_EQ(findDirTreeNode(etl, ""), nullptr);
  EXPECT_EQ(findDirTreeNode(nullptr, "root"), nullptr);
  // The match was made on "dirId", yet the node's own "id" is a different one.
  EXPECT_EQ((*findDirTreeNode(t.root(kTreeDataSet), "ds1"))["id"], "other");

  // Blanks inside the tree's own member do not match.
  json::Value padded = J(R"({"id":" x ","name":"n"})");
  EXPECT_FALSE(treeContainsID(&padded, "x"));
}

TEST(DirectoryTreeTest, CheckMessages) {
  struct Case {
    std::vector<directoryRef> refs;
    bool withMaster;
    std::string want;  // "" when the check passes
  };
  // An id found in its expected tree passes even if another tree has it too, and references with a
  // blank id or tree are skipped. For "multi", which two wrong trees hold, DATA_SET is the one
  // named. With the workflow tree absent, wf1 can only be reported as not found. FOLDER is no
  // known tree, so ods is not found there although the flow tree has it, and the hint keeps a
  // placeholder. In the last case the first failing reference ends the check, and nope2 is never
  // mentioned.
  const std::vector<Case> cases = {
      {{{"abc123def456", "ETL", "--parent-dir"}}, true, ""},
      {{{" both ", " ETL ", "--parent-dir"}}, true, ""},  // in the expected tree, also in another
      {{{"  ", "ETL", "--parent-dir"}, {"x", "", "--dir-id"}}, true, ""},
      {{{"ds1", "ETL", "--dir-id"}},
       true,
       "--dir-id=ds1 属于 DATA_SET 目录树，不属于 ETL 目录树；lumeno ETL 所在目录 使用 kestrum etl tree，"
       "输出数据集目录 使用 kestrum ds tree"},
      {{{"multi", "ETL", "--parent-dir"}},
       true,
       "--parent-dir=multi 属于 DATA_SET 目录树，不属于 ETL 目录树；lumeno ETL 所在目录 使用 kestrum etl tree，"
       "输出数据集目录 使用 kestrum ds tree"},
      {{{"wf1", "DATA_SET", "--output-parent-dir"}},
       true,
       "--output-parent-dir=wf1 属于 MASTER_FLOW 目录树，不属于 DATA_SET 目录树；输出数据集目录 使用 kestrum ds "
       "tree，工作流/经典数据流目录 使用 kestrum workflow tree"},
      {{{"wf1", "DATA_SET", "--output-parent-dir"}},
       false,
       "--output-parent-dir=wf1 未在 DATA_SET 目录树中找到；请用 kestrum ds tree 获取正确目录 id，"
       "确认无误后也可加 --skip-dir-check 跳过校验"},
      {{{"wf1", "MASTER_FLOW", "--dir-id"}},
       false,
       "--dir-id=wf1 未在 MASTER_FLOW 目录树中找到；请用 kestrum workflow tree 获取正确目录 id，"
       "确认无误后也可加 --skip-dir-check 跳过校验"},
      {{{"ods", "FOLDER", "--dir-id"}},
       true,
       "--dir-id=ods 未在 FOLDER 目录树中找到；请用 kestrum <resource> tree 获取正确目录 id，"
       "确认无误后也可加 --skip-dir-check 跳过校验"},
      {{{"ods", "ETL", "ETL parentDirId"}, {"nope1", "DATA_SET", "first"}, {"nope2", "ETL", "second"}},
       true,
       "first=nope1 未在 DATA_SET 目录树中找到；请用 kestrum ds tree 获取正确目录 id，"
       "确认无误后也可加 --skip-dir-check 跳过校验"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Error err = validateDirectoryRefsWithTrees(SampleTrees(c.withMaster), c.refs);
    EXPECT_EQ(err.Text(), c.want);
  }
}

TEST(DirectoryTreeTest, NormalizeKeepsOrderAndLabels) {
  // A reference is dropped when its id or its tree is blank after trimming. The label is only text
  // for messages and keeps its blanks.
  auto out = normalizeDirectoryRefs({{" a ", " ETL ", " L1 "}, {"", "ETL", "L2"}, {"b", " ", "L3"}, {"c", "DATA_SET", "L4"}});
  EXPECT_EQ(out, (std::vector<directoryRef>{{"a", "ETL", " L1 "}, {"c", "DATA_SET", "L4"}}));
}

TEST(DirectoryTreeTest, LoadingTrees) {
  const std::string etlPath = "/api/directory/ETL/authorized-tree";
  const std::string dsPath = "/api/directory/DATA_SET/authorized-tree";
  const std::string wfPath = "/api/directory/MASTER_FLOW/authorized-tree";
  {
    // The trees come in two shapes, one wrapped in "response" and one as a JSON string that itself
    // holds JSON; both must be unwrapped. The workflow tree is optional, so its failure leaves two
    // roots and no error.
    FakeAPI api;
    api.Ok("GET", etlPath, R"({"response":{"id":"r","name":"根"}})")
        .Ok("GET", dsPath, R"("{\"id\":\"d\",\"name\":\"集\"}")")
        .Fail("GET", wfPath, "no workflows");
    auto trees = loadDirectoryTrees(api);
    ASSERT_TRUE(trees.ok()) << trees.error().Text();
    EXPECT_EQ(api.Calls(), (std::vector<std::string>{"GET " + etlPath, "GET " + dsPath, "GET " + wfPath}));
    EXPECT_EQ(trees->roots.size(), 2u);
    EXPECT_EQ(trees->path(kTreeETL, "r"), "根");
    EXPECT_EQ(trees->path(kTreeDataSet, "d"), "集");
    EXPECT_EQ(trees->root(kTreeMasterFlow), nullptr);
  }
  {
    FakeAPI api;
    // The flow tree is required: its failure ends loading before the other two are requested.
    api.Fail("GET", etlPath, "boom");
    auto trees = loadDirectoryTrees(api);
    ASSERT_FALSE(trees.ok());
    EXPECT_EQ(trees.error().Text(), "目录校验失败: 无法获取 ETL 目录树: boom。确认目录 id 正确后可加 --skip-dir-check 跳过校验");
    EXPECT_EQ(api.Calls(), (std::vector<std::string>{"GET " + etlPath}));
  }
  {
    FakeAPI api;
    // An empty object is accepted for the flow tree, since loading goes on to the dataset tree. An
    // array there counts as an unreadable response, and the message quotes it.
    api.Ok("GET", etlPath, "{}").Ok("GET", dsPath, "[1]");
    auto trees = loadDirectoryTrees(api);
    ASSERT_FALSE(trees.ok());
    EXPECT_EQ(trees.error().Text(),
              "目录校验失败: 无法获取 DATA_SET 目录树: 无法解析 JSON 响应（响应内容: \"[1]\"）。确认目录 id 正确后可加 --skip-dir-check 跳过校验");
  }
}

TEST(DirectoryTreeTest, ValidateSendsNothingWhenSkippedOrBlank) {
  FakeAPI api;
  // No answers are queued yet, so a request would come back as an error as well as appear in the
  // log.
  EXPECT_FALSE(validateDirectoryRefs(api, {{"ds1", "ETL", "--dir-id"}}, true));
  EXPECT_FALSE(validateDirectoryRefs(api, {{"  ", "ETL", "--dir-id"}}, false));
  EXPECT_TRUE(api.Calls().empty());

  api.Fail("GET", "/api/directory/ETL/authorized-tree", "down");
  // The loader's message comes back unchanged, without a second prefix.
  Error err = validateDirectoryRefs(api, {{"x", "ETL", "--dir-id"}}, false);
  EXPECT_EQ(err.Text(), "目录校验失败: 无法获取 ETL 目录树: down。确认目录 id 正确后可加 --skip-dir-check 跳过校验");
}

TEST(DirectoryTreeTest, RequireDirectoryIDPadsCommands) {
  // Blanks around an id do not matter here; only an id that is blank after trimming is refused.
  EXPECT_FALSE(requireDirectoryID("--parent-dir", "ETL", " x "));
  Error err = requireDirectoryID("--parent-dir", "ETL", " \t");
  // The commands are padded to 52 columns so that their notes line up: 16 characters leave 36
  // spaces.
  const std::string pad(52 - std::string("kestrum etl tree").size(), ' ');
  // "drovan mkdir <名称> --parent <父目录ID>" has 34 code points.
  const std::string mkdirPad(52 - 34, ' ');
  EXPECT_EQ(err.Text(),
            "--parent-dir 必须显式指定lumeno ETL 所在目录（缺省会落到根目录，不符合目录管理规范）。\n"
            "请先与用户确认存储目录，再执行:\n"
            "  kestrum etl tree" +
                pad +
                " # 查看现有目录及 ID\n"
                "  drovan mkdir <名称> --parent <父目录ID>" +
                mkdirPad +
                " # 需要新目录时（不会自动创建）\n"
                "用户明确要求放根目录时，把目录树根节点的 ID 显式传入");
  Error ds = requireDirectoryID("--output-parent-dir", "DATA_SET", "");
  // The added " --type DATA_SET" is 16 characters, 34 + 16 = 50, which leaves two spaces.
  EXPECT_NE(ds.Text().find("  drovan mkdir <名称> --parent <父目录ID> --type DATA_SET" + std::string(52 - 50, ' ') +
                           " # 需要新目录时"),
            std::string::npos)
      << ds.Text();
}

TEST(DirectoryTreeTest, CollectFlowReferences) {
  json::Value flow = J(R"({"parentDirId":"etldir","actions":[
      {"type":"OUTPUT_DATASET","name":"日报输出","parentDirId":"d1","dataSource":{"parentDirId":"ignored"}},
      "junk",
      {"type":"OUTPUT_DATASET","id":"n2","name":"","dataSource":{"parentDirId":"d2"}},
      {"type":"INCREMENTAL_OUTPUT_DATASET","name":"inc","parentDirId":"d3"},
      {"type":"OUTPUT_DATASET"}],
      "meta":[{"type":"OUTPUT_DATASET","name":"meta-only","parentDirId":"d4"}]})");
  // A node's own parentDirId wins over the one in dataSource, which is used only when the node has
  // none, as for n2. That node's empty name is replaced by its id in the label. The last output
  // has neither name nor directory and still yields an entry with a blank id, which the check
  // later skips. The incremental output and the node under "meta" yield nothing.
  EXPECT_EQ(collectETLDirectoryRefs(&flow),
            (std::vector<directoryRef>{{"etldir", "ETL", "ETL parentDirId"},
                                       {"d1", "DATA_SET", "OUTPUT_DATASET 日报输出 parentDirId"},
                                       {"d2", "DATA_SET", "OUTPUT_DATASET n2 parentDirId"},
                                       {"", "DATA_SET", "OUTPUT_DATASET parentDirId"}}));
  // A numeric parentDirId counts as blank, and an "actions" that is no list yields no nodes.
  json::Value bare = J(R"({"parentDirId":7,"actions":{}})");
  EXPECT_EQ(collectETLDirectoryRefs(&bare), (std::vector<directoryRef>{{"", "ETL", "ETL parentDirId"}}));
  EXPECT_TRUE(collectETLDirectoryRefs(nullptr).empty());
}

TEST(DirectoryTreeTest, ThroughTheCompanion) {
  testtools::FakeKestrum fake;
  fake.On("GET", "/api/directory/ETL/authorized-tree", testtools::Answer::Ok(R"({"response":{"id":"r","name":"根"}})"))
      .On("GET", "/api/directory/DATA_SET/authorized-tree",
          testtools::Answer::Ok(R"({"response":{"id":"d","name":"集","contents":[{"id":"d9","name":"子"}]}})"))
      .On("GET", "/api/directory/MASTER_FLOW/authorized-tree", testtools::Answer::Fail("Error: forbidden"));
  auto client = pkg::clifetch::testing::FakeClient(fake);
  ASSERT_NE(client, nullptr);

  // The refused workflow tree does not prevent a verdict: d9 is found among the datasets.
  Error err = validateDirectoryRefs(*client, {{"d9", "ETL", "--parent-dir"}}, false);
  EXPECT_EQ(err.Text(),
            "--parent-dir=d9 属于 DATA_SET 目录树，不属于 ETL 目录树；lumeno ETL 所在目录 使用 kestrum etl tree，"
            "输出数据集目录 使用 kestrum ds tree");
  auto calls = fake.Calls();
  // Must hold before the calls are indexed below.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Args(), (std::vector<std::string>{"fetch", "GET", "/api/directory/ETL/authorized-tree"}));
  EXPECT_EQ(calls[1].Args(), (std::vector<std::string>{"fetch", "GET", "/api/directory/DATA_SET/authorized-tree"}));
  EXPECT_EQ(calls[2].Args(), (std::vector<std::string>{"fetch", "GET", "/api/directory/MASTER_FLOW/authorized-tree"}));
}

}  // namespace
}  // namespace drovan::commands
