// rmdir through the program, against the fake companion.
#include "internal/commands/program/program.h"

#include "base/json/json.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// Entries in the form Requests() gives, method and path joined by a space. Comparing whole lists
// with them also catches an extra, a missing or a reordered request.
const std::string kETLTree = "GET /api/directory/ETL/authorized-tree";
const std::string kDataSetTree = "GET /api/directory/DATA_SET/authorized-tree";
const std::string kDelete = "POST /api/oridel/directory/empty";

// The query string is written out in full because it is compared as text, so a changed limit or
// parameter order fails the tests.
std::string SearchPath(const std::string& dirID) {
  return "/api/directory/ETL/search?dirId=" + dirID +
         "&dirType=ETL&limit=500&offset=0&orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL";
}

// Root "root" with an empty directory, one with a single sub-directory and
// one with 15 sub-directories (the search answers their flows).
std::string ETLTree(bool withEmpty = true) {
  // Ids run from s1 to s15 and names from 子1 to 子15, enough to take up most of a 20-line listing
  // and leave room for only five flows.
  json::Value many = json::Value::array();
  for (int i = 1; i <= 15; ++i) many.push_back({{"id", "s" + std::to_string(i)}, {"name", "子" + std::to_string(i)}});
  json::Value contents = json::Value::array();
  // Without this entry the tree is what a read-back shows once the directory is gone.
  if (withEmpty) contents.push_back({{"id", "empty"}, {"name", "空目录"}, {"contents", json::Value::array()}});
  // This node has its id under "dirId" where its neighbours use "id"; the case for "one" passes
  // only if the command looks a directory up by either key.
  contents.push_back({{"dirId", "one"}, {"name", "单个"}, {"contents", {{{"id", "c1"}, {"name", "子目录"}}}}});
  contents.push_back({{"id", "full"}, {"name", "满"}, {"contents", many}});
  return json::Marshal(json::Value{{"response", {{"id", "root"}, {"name", "根"}, {"contents", contents}}}});
}

// The list holds n flows and then a bare string. The string must not be counted: Flows(10) is
// expected to report 10 ETLs and Flows(0) to report 0.
std::string Flows(int n) {
  json::Value list = json::Value::array();
  for (int i = 1; i <= n; ++i) list.push_back({{"dataFlowId", "f" + std::to_string(i)}, {"name", "流" + std::to_string(i)}});
  list.push_back("not an object");
  return json::Marshal(json::Value{{"response", {{"contents", list}}}});
}

TEST(Rmdir, WithoutYesPrintsTheTargetAndCancels) {
  FakeKestrum fake;
  // The search reply wraps its list in "data" here, in "response" in Flows() and in nothing in the
  // deletion test, so three shapes have to be understood.
  fake.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(ETLTree()))
      .On("GET", SearchPath("empty"), Answer::Ok(R"({"data":{"contents":[]}})"));
  // The blanks around the id must be trimmed, since the search is expected for dirId=empty.
  Ran r = RunDrovan(fake, {"rmdir", " empty "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Target, contents and warning all go to stderr, which leaves stdout empty for a run that
  // changed nothing.
  EXPECT_EQ(r.err, kNotice +
                       "即将删除 ETL 目录: 空目录\n"
                       "  dirId: empty\n"
                       "  目录为空（0 个子目录、0 个 ETL）\n"
                       "警告: 目录删除是物理删除，不进回收站、不可恢复。\n"
                       "确认无误请重跑并加上 --yes\n"
                       "Error: 操作已取消\n");
  // The two reads are the whole traffic: the emptiness check runs even without --yes, and no POST
  // follows.
  EXPECT_EQ(Requests(fake), (std::vector<std::string>{kETLTree, "GET " + SearchPath("empty")}));
}

TEST(Rmdir, NonEmptyDirectoriesAreRefusedWithACappedListing) {
  const std::string advice =
      "\n请先移走或删除这些内容（本命令不提供级联删除）:\n  移走 ETL: drovan move <etlId...> --dir-id <目标ETL目录>\n"
      "  查看子目录: kestrum etl tree\n";
  // Sub-directories come first and use up 15 of the 20 listed lines, so only flows f1 to f5 fit;
  // f6 to f10 are covered by the closing line with the total, 15 + 10 = 25.
  std::string fullListing;
  for (int i = 1; i <= 15; ++i) fullListing += "  - [目录] 子" + std::to_string(i) + " (s" + std::to_string(i) + ")\n";
  for (int i = 1; i <= 5; ++i) fullListing += "  - [ETL] 流" + std::to_string(i) + " (f" + std::to_string(i) + ")\n";
  fullListing += "  ... 共 25 项，仅列出前 20 项";
  struct Case {
    std::string id;
    int flows;
    std::string error;
  };
  // The second case stays below the cap, so its listing ends without the line that gives a total.
  // Neither text ends in a newline because the advice starts with one.
  const Case cases[] = {
      {"full", 10, "目录 full (满) 非空，含 15 个子目录、10 个 ETL:\n" + fullListing},
      {"one", 0, "目录 one (单个) 非空，含 1 个子目录、0 个 ETL:\n  - [目录] 子目录 (c1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakeKestrum fake;
    fake.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(ETLTree()))
        .On("GET", SearchPath(c.id), Answer::Ok(Flows(c.flows)));
    // With --yes given, the refusal can only come from the contents and not from a lacking
    // confirmation.
    Ran r = RunDrovan(fake, {"rmdir", c.id, "--yes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotice + "Error: " + c.error + advice);
    // One tree read and one search; a third request would mean that a deletion was sent.
    EXPECT_EQ(Requests(fake).size(), 2u);
  }
}

TEST(Rmdir, RefusesTheRootAndIdsOutsideTheETLTree) {
  struct Case {
    std::string id;
    // Answers the second tree read. For the root it is registered but must not be asked for, as
    // that refusal needs only the ETL tree.
    Answer dataSetTree;
    std::string error;
    std::vector<std::string> requests;
  };
  // An id missing from the ETL tree is looked up in the DATA_SET tree, just to word the error
  // better. When that second read fails, as in the last case, the plain not-found message is given
  // and the read error is not shown.
  const Case cases[] = {
      {" root ", Answer::Ok("{}"), "根目录 root 不可删除", {kETLTree}},
      {"ds1", Answer::Ok(R"({"response":{"id":"dsroot","contents":[{"id":"ds1"}]}})"), "目录 ds1 属于数据集(DATA_SET)目录树，不属于 ETL 目录树\n数据集目录请用: tamsel dir delete ds1 --yes", {kETLTree, kDataSetTree}},
      {"nowhere", Answer::Ok(R"({"id":"dsroot"})"), "目录 nowhere 未在 ETL 目录树中找到；可用 kestrum etl tree 查看有效目录 ID", {kETLTree, kDataSetTree}},
      {"ds1", Answer::Fail("Error: boom\n"), "目录 ds1 未在 ETL 目录树中找到；可用 kestrum etl tree 查看有效目录 ID", {kETLTree, kDataSetTree}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakeKestrum fake;
    fake.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(ETLTree()))
        .On("GET", "/api/directory/DATA_SET/authorized-tree", c.dataSetTree);
    Ran r = RunDrovan(fake, {"rmdir", c.id, "--yes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotice + "Error: " + c.error + "\n");
    EXPECT_EQ(Requests(fake), c.requests);
  }
}

TEST(Rmdir, AnUnknownSearchReplyRefusesToDelete) {
  // A reply without "contents", one where it is an object, and a bare array. None of them proves
  // the directory empty, so each has to count as a failed query and not as zero flows.
  for (const std::string reply : {R"({"response":{"total":0}})", R"({"contents":{"f1":{}}})", "[]"}) {
    SCOPED_TRACE(reply);
    FakeKestrum fake;
    fake.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(ETLTree()))
        .On("GET", SearchPath("empty"), Answer::Ok(reply));
    Ran r = RunDrovan(fake, {"rmdir", "empty", "--yes"});
    EXPECT_EQ(r.status, 1);
    // Only the start of the line is fixed, because the detail after the colon differs with the
    // reply.
    EXPECT_EQ(r.err.rfind(kNotice + "Error: 查询目录内 ETL 失败: ", 0), 0u) << r.err;
    EXPECT_EQ(Requests(fake), (std::vector<std::string>{kETLTree, "GET " + SearchPath("empty")}));
  }
}

TEST(Rmdir, WithYesDeletesAndConfirmsByReadingTheTreeAgain) {
  struct Case {
    std::string name;
    // The answer to the POST, and the one to the tree read that follows it.
    Answer deleted, after;
    int status;
    std::string out, err;
  };
  // An accepted POST alone is no success: the exit status is 0 only when the second tree read no
  // longer lists the directory. Still listed and unreadable are told apart in the error, and both
  // say that the request was already sent.
  const Case cases[] = {
      {"gone", Answer::Ok(""), Answer::Ok(ETLTree(false)), 0, "✓ ETL 目录 empty (空目录) 已删除\n", ""},
      {"still listed", Answer::Ok(""), Answer::Ok(ETLTree()), 1, "",
       "Error: 删除请求已提交，但回读时目录 empty 仍存在\n"},
      {"tree unreadable", Answer::Ok(""), Answer::Fail("Error: boom\n"), 1, "",
       "Error: 删除请求已提交，但回读目录树失败: CLI fetch 失败 (GET /api/directory/ETL/authorized-tree): boom\n"},
      {"refused", Answer::Fail("Error: API 403: {\"error\":{\"message\":\"无删除权限\"}}\n"), Answer::Ok(ETLTree()), 1,
       "", "Error: 删除目录失败（目录须为空且有删除权限）: 无删除权限\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    // Two answers for one path are given in the order they were added, so the lookup sees the full
    // tree and the read-back sees c.after.
    fake.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(ETLTree()))
        .On("GET", "/api/directory/ETL/authorized-tree", c.after)
        .On("GET", SearchPath("empty"), Answer::Ok(R"({"contents":[]})"))
        .On("POST", "/api/oridel/directory/empty", c.deleted);
    Ran r = RunDrovan(fake, {"rmdir", "empty", "--yes"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, kNotice + c.err);
    std::vector<std::string> expected{kETLTree, "GET " + SearchPath("empty"), kDelete};
    // A refused POST ends the command, so there is no read-back to expect.
    if (c.name != "refused") expected.push_back(kETLTree);
    EXPECT_EQ(Requests(fake), expected);
    // Call 2 is the POST, after the tree read and the search. Its arguments end with the path, so
    // the directory is named there alone.
    EXPECT_EQ(fake.Calls()[2].Args(), (std::vector<std::string>{"fetch", "POST", "/api/oridel/directory/empty"}));
  }
}

}  // namespace
}  // namespace drovan::testprogram
