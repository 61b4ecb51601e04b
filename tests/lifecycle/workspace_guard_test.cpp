// What a new user meets through the real program against the stateful
// platform stand-in: an export that no longer matches its script directory,
// create and edit pointed at another flow's workspace, the hints that the
// root help, create, export and preview print (each run as printed), and
// the messages that say what to do next.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/workspace/workspace.h"
#include "lifecycle/sweep_support.h"
#include "testutil/tempdir.h"
#include "testutil/text.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::lifecycle {
namespace {

using json::Value;
using testtools::ProgramRun;
using testutil::Contains;
using testutil::ReadAll;
using testutil::Replace;
using testutil::WriteAll;

// One input, a calculator and an output in the dataset directory.
const char kSkeleton[] =
    "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n\treturn []Node{}\n}\n";

// The workspace files that create, edit and export write (path → content).
std::vector<std::pair<std::string, std::string>> Tree(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::pair<std::string, std::string>> out;
  // The list is fixed, so a comparison of two trees says nothing about files outside these six,
  // such as an extra SQL file under etl/.
  for (const char* name : {"_drovan_state.json", "_base_etl.json", "_input.json", "_exported.json", "etl/etl.go",
                           "etl/meta.json"}) {
    // A missing file is skipped rather than recorded as empty. Creating or deleting one of the six
    // therefore makes two trees unequal, just as changed content does. The prefix affects only the
    // recorded name, not where the file is read.
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) == 0) out.emplace_back(prefix + name, ReadAll(dir + "/" + name));
  }
  return out;
}

class Workspaces : public ::testing::Test {
 protected:
  // The ids assigned here go into scripts and command lines, so Script and Create depend on this
  // having run. The ETL directory and the dataset directory are separate entries that share the
  // display name 日报; tests tell them apart by id.
  void SetUp() override {
    orders_ = platform_.AddDataset("订单", {{"city", "STRING"}, {"amount", "DOUBLE"}});
    etlDir_ = platform_.AddDirectory("ETL", "", "日报");
    dsDir_ = platform_.AddDirectory("DATA_SET", "", "日报");
  }

  // Runs the real binary to its end and returns its exit code and both output streams. The program
  // sees only the variables assembled here, with HOME set to the platform's directory.
  ProgramRun Drovan(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {DROVAN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    if (env.empty()) env = platform_.Env();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + platform_.Dir());
    env.push_back("TZ=UTC");
    ProgramRun r = testtools::RunProgram(argv, env, platform_.Dir());
    // A timeout is recorded as a non-fatal failure and the result is still returned, so the
    // caller's own checks run on and may fail as well.
    if (r.timedOut) ADD_FAILURE() << "drovan did not end: " << ::testing::PrintToString(args);
    return r;
  }

  // Runs a command line as a hint printed it ("drovan a b c"; no quoting in
  // hints that take a directory path).
  ProgramRun RunPrinted(const std::string& line) {
    // Splitting on whitespace does no shell parsing: a path with a space would become two
    // arguments, and quotes would be passed on literally.
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    // The guard also covers an empty line, where words[0] would be out of range. The default
    // result it returns lets the test continue with the failure already recorded.
    if (words.empty() || words[0] != "drovan") {
      ADD_FAILURE() << "not a drovan command: " << line;
      return {};
    }
    // The printed program name is dropped because Drovan puts the path of the tested binary in its
    // place.
    words.erase(words.begin());
    return Drovan(words);
  }

  std::string Script(const std::string& name) const {
    return sweep::DailyReportScript(orders_, dsDir_, name);
  }

  // create into `ws`, then the script over the skeleton; the new flow id.
  std::string Create(const std::string& ws, const std::string& name) {
    // The checks here are EXPECT and ADD_FAILURE because a fatal ASSERT needs a function that
    // returns void. A failed create thus shows up as a test failure plus an empty id.
    ProgramRun r = Drovan({"create", "--name", name, "--parent-dir", etlDir_, "--output-parent-dir", dsDir_, "--dir", ws});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::smatch m;
    // The id is taken from the line the user sees, so a change to that wording breaks every test
    // that creates a flow.
    if (!std::regex_search(r.out, m, std::regex("  dataFlowId 已申请: (\\S+)\n"))) {
      ADD_FAILURE() << r.out;
      return "";
    }
    // This must follow create, which refuses a directory that already holds a script other than
    // the skeleton.
    WriteAll(ws + "/etl/etl.go", Script(name));
    return m[1];
  }

  // create, export and save: a flow that the platform can give back.
  std::string SavedFlow(const std::string& ws, const std::string& name) {
    // The order matters: Create leaves a script but no export, export turns it into what save
    // sends, and only after save can edit fetch the flow again. The export result is checked by
    // exit code alone.
    std::string id = Create(ws, name);
    EXPECT_EQ(Drovan({"export", "--dir", ws}).exit, 0);
    ProgramRun saved = Drovan({"save", "--dir", ws});
    EXPECT_EQ(saved.exit, 0) << saved.err;
    return id;
  }

  // How many flows the platform has reserved or saved.
  size_t FlowCount() const { return platform_.State()["flows"].size(); }

  testtools::FakePlatform platform_;
  std::string orders_, etlDir_, dsDir_;
};

// ---- a stale export ----

const char kStale[] = "警告: export 之后脚本目录有改动";

// Works through four states of one workspace: just exported, script changed and file added, added
// file removed, exported again. The first state supplies the baseline that later exit codes and
// output are compared with.
TEST_F(Workspaces, AnExportThatNoLongerMatchesItsScriptIsReportedAndNothingElseChanges) {
  const std::string ws = platform_.Dir() + "/ws";
  Create(ws, "区域日报");
  ASSERT_EQ(Drovan({"export", "--dir", ws}).exit, 0);

  // Unchanged: no word from any of them.
  ProgramRun preview = Drovan({"preview", "id_calc", "--dir", ws});
  ASSERT_EQ(preview.exit, 0) << preview.err;
  // lint's exit code is not asserted here; it is kept so that the run after the change can be
  // compared with it.
  ProgramRun lint = Drovan({"lint", "--dir", ws});
  ProgramRun dry = Drovan({"save", "--dry-run", "--format", "json", "--dir", ws});
  ASSERT_EQ(dry.exit, 0) << dry.err;
  ProgramRun status = Drovan({"status", "--dir", ws});
  // Both streams are searched, since the warning would be just as wrong on standard output as on
  // standard error.
  for (const ProgramRun* r : {&preview, &lint, &dry, &status}) {
    EXPECT_FALSE(Contains(r->err, kStale)) << r->err;
    EXPECT_FALSE(Contains(r->out, kStale)) << r->out;
  }
  // The first of these lines says 是 because the preview above has already run in this workspace;
  // status has to come after it.
  EXPECT_TRUE(Contains(status.out, "已预览:   是\n导出后改动: 无\n")) << status.out;

  // The formula changed after the export, and a new SQL file beside it.
  const std::string script = ws + "/etl/etl.go";
  // The new formula is as long as the old one (13 characters each), so a check that compared file
  // sizes alone would miss this edit.
  WriteAll(script, Replace(ReadAll(script), "[amount]*1.06", "[amount]*2.00"));
  WriteAll(ws + "/etl/extra.sql", "SELECT 1");
  // One changed file and one added file are reported in the same list, without a distinction
  // between them.
  const std::string named = "（etl/etl.go, etl/extra.sql）";
  const std::string again = "请重新执行 drovan export --dir " + ws + "\n";

  ProgramRun preview2 = Drovan({"preview", "id_calc", "--dir", ws});
  ProgramRun lint2 = Drovan({"lint", "--dir", ws});
  ProgramRun dry2 = Drovan({"save", "--dry-run", "--format", "json", "--dir", ws});
  for (const ProgramRun* r : {&preview2, &lint2, &dry2}) {
    EXPECT_TRUE(Contains(r->err, kStale + named)) << r->err;
    EXPECT_TRUE(Contains(r->err, again)) << r->err;
  }
  // They go on as before: same exit, same standard output.
  EXPECT_EQ(preview2.exit, 0);
  EXPECT_EQ(lint2.exit, lint.exit);
  EXPECT_EQ(dry2.exit, 0);
  // The warning goes to standard error, which leaves the JSON on standard output byte for byte as
  // it was before the change.
  EXPECT_EQ(dry2.out, dry.out) << "a caller parsing the report sees no difference";
  EXPECT_TRUE(Contains(preview2.out, "etlId: ")) << preview2.out;
  ProgramRun status2 = Drovan({"status", "--dir", ws});
  // status gives the same finding as part of its report on standard output, where the other three
  // put a warning on standard error.
  EXPECT_TRUE(Contains(status2.out, "导出后改动: etl/etl.go, etl/extra.sql（导出已过期，请重新执行 drovan export --dir " +
                                        ws + "）\n"))
      << status2.out;
  // A removed file is a change too.
  ::unlink((ws + "/etl/extra.sql").c_str());
  // extra.sql came after the export, so deleting it takes it off the list, while etl.go still
  // carries the changed formula and stays on it.
  EXPECT_TRUE(Contains(Drovan({"lint", "--dir", ws}).err, kStale + std::string("（etl/etl.go）"))) << "removal";

  // A new export matches again.
  ASSERT_EQ(Drovan({"export", "--dir", ws}).exit, 0);
  // The script keeps its *2.00 formula; it is the record of what was exported that has moved, so
  // the two agree again.
  EXPECT_FALSE(Contains(Drovan({"save", "--dry-run", "--dir", ws}).err, kStale));
  EXPECT_TRUE(Contains(Drovan({"status", "--dir", ws}).out, "导出后改动: 无\n"));
}

// Without a record of what was exported, a change cannot be told from no change, and the commands
// are expected to stay silent rather than warn on a guess.
TEST_F(Workspaces, AWorkspaceExportedBeforeTheDigestsExistedGetsNoWarning) {
  const std::string ws = platform_.Dir() + "/ws";
  Create(ws, "区域日报");
  ASSERT_EQ(Drovan({"export", "--dir", ws}).exit, 0);
  // The state file as an earlier version wrote it: no "exportedFiles".
  Result<workspace::State> st = workspace::LoadState(ws);
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(st.ok());
  // Guards the premise: if export recorded nothing, the test would pass without showing anything
  // about a missing record.
  ASSERT_FALSE(st->ExportedFiles.empty()) << "export records what it read";
  std::string text = ReadAll(ws + "/_drovan_state.json");
  // The pattern takes the comma before the key and everything up to the first closing brace. It
  // needs the key not to be first in its object and its value to hold no nested object; the
  // assertion below fails if nothing matched.
  text = std::regex_replace(text, std::regex(",\\s*\"exportedFiles\": \\{[^}]*\\}"), "");
  ASSERT_FALSE(Contains(text, "exportedFiles")) << text;
  WriteAll(ws + "/_drovan_state.json", text);
  // This edit would bring up the warning if the record were still there, so the silence below is
  // due to the missing record and not to an unchanged script.
  WriteAll(ws + "/etl/etl.go", Replace(ReadAll(ws + "/etl/etl.go"), "[amount]*1.06", "[amount]*2.00"));

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"lint", "--dir", ws}, {"save", "--dry-run", "--dir", ws}, {"preview", "id_calc", "--dir", ws}}) {
    ProgramRun r = Drovan(args);
    EXPECT_EQ(r.exit, 0) << args[0] << ": " << r.err;
    EXPECT_FALSE(Contains(r.err, kStale)) << args[0] << ": " << r.err;
  }
  ProgramRun status = Drovan({"status", "--dir", ws});
  ASSERT_EQ(status.exit, 0) << status.err;
  // The whole line is left out, since printing 无 would claim a comparison that was not made.
  EXPECT_FALSE(Contains(status.out, "导出后改动")) << status.out;
}

// ---- create and edit never write over another flow's script ----

TEST_F(Workspaces, CreateRefusesADirectoryThatHoldsAFlowScript) {
  const std::string ws = platform_.Dir() + "/ws";
  const std::string first = Create(ws, "区域日报");
  // Taken after Create has put the real script in place. The tree and the flow count together show
  // that a refusal touched neither the disk nor the platform.
  const auto before = Tree(ws);
  const size_t flows = FlowCount();

  struct Case {
    const char* what;
    std::vector<std::string> extra;
  };
  // A dry run is refused in the same way with the same message, so it does not promise a create
  // that would then fail.
  for (const Case& c : std::vector<Case>{{"create", {}}, {"create --dry-run", {"--dry-run"}}}) {
    std::vector<std::string> args = {"create", "--name", "另一个", "--parent-dir", etlDir_, "--dir", ws};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProgramRun r = Drovan(args);
    EXPECT_EQ(r.exit, 1) << c.what;
    EXPECT_TRUE(Contains(r.err, "Error: create 已停止，未写入任何文件：工作目录 " + ws + " 属于 ETL 区域日报 (" + first +
                                    ")，create 会覆盖它的 etl/etl.go；请用 --dir 指定另一个（新的或空的）目录\n"))
        << c.what << ": " << r.err;
    EXPECT_EQ(Tree(ws), before) << c.what;
    EXPECT_EQ(FlowCount(), flows) << c.what << ": no flow id was reserved";
  }

  // A script without a state file: whose it is cannot be told, so it stays.
  const std::string loose = platform_.Dir() + "/loose";
  // The etl directory is made by hand because no create has run here, which is also why there is
  // no state file to name an owner.
  std::filesystem::create_directories(loose + "/etl");
  WriteAll(loose + "/etl/etl.go", Script("别处的脚本"));
  ProgramRun r = Drovan({"create", "--name", "新", "--parent-dir", etlDir_, "--dir", loose});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(Contains(r.err, "已有一个不是骨架的 etl/etl.go")) << r.err;
  EXPECT_EQ(ReadAll(loose + "/etl/etl.go"), Script("别处的脚本"));
  EXPECT_EQ(FlowCount(), flows);

  // The bare skeleton (a create whose state was removed) is not a script.
  const std::string bare = platform_.Dir() + "/bare";
  std::filesystem::create_directories(bare + "/etl");
  WriteAll(bare + "/etl/etl.go", kSkeleton);
  ProgramRun ok = Drovan({"create", "--name", "新", "--parent-dir", etlDir_, "--dir", bare});
  EXPECT_EQ(ok.exit, 0) << ok.err;
  // Exactly one more than before: neither the refusals nor the dry run reserved an id along the
  // way.
  EXPECT_EQ(FlowCount(), flows + 1);
  // And a fresh directory is what create is for.
  ProgramRun fresh = Drovan({"create", "--name", "新2", "--parent-dir", etlDir_, "--dir", platform_.Dir() + "/new"});
  EXPECT_EQ(fresh.exit, 0) << fresh.err;
}

// Covers three targets for one edit: a workspace owned by another flow, the flow's own workspace
// with and without local changes, and a new directory.
TEST_F(Workspaces, EditRefusesAnotherFlowsWorkspaceAndRefreshesItsOwn) {
  const std::string wsA = platform_.Dir() + "/a";
  const std::string wsB = platform_.Dir() + "/b";
  const std::string flowA = Create(wsA, "甲");
  // Flow B has to be saved because edit imports it from the platform. Flow A only needs to own a
  // workspace, so a create is enough.
  const std::string flowB = SavedFlow(wsB, "乙");
  const auto before = Tree(wsA);

  // The setup made requests of its own; clearing the log leaves Calls() with just those of the
  // refused edit.
  platform_.ClearLog();
  ProgramRun r = Drovan({"edit", flowB, "--dir", wsA});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(Contains(r.err, "Error: edit 已停止，未写入任何文件：工作目录 " + wsA + " 属于 ETL 甲 (" + flowA +
                                  ")，edit 会覆盖它的 etl/etl.go；请用 --dir 指定另一个（新的或空的）目录\n"))
      << r.err;
  EXPECT_EQ(Tree(wsA), before);
  EXPECT_TRUE(platform_.Calls().empty()) << "refused before any request";

  // Its own workspace, with a local change since the export: refused, and
  // the file named; once the change is moved away, refreshed.
  const std::string exported = ReadAll(wsB + "/etl/etl.go");
  WriteAll(wsB + "/etl/etl.go", Replace(exported, "[amount]*1.06", "[amount]*9"));
  // The snapshot includes the local edit, so the comparison after the refusal shows that the edit
  // itself survived.
  const auto changed = Tree(wsB);
  ProgramRun kept = Drovan({"edit", flowB, "--dir", wsB});
  EXPECT_EQ(kept.exit, 1);
  EXPECT_TRUE(Contains(kept.err, "Error: edit 已停止，未改动任何文件：工作目录 " + wsB +
                                     " 中以下文件与上次 edit 或 export 时不同，重新导入会覆盖这些本地改动:\n"
                                     "  - etl/etl.go\n"))
      << kept.err;
  EXPECT_EQ(Tree(wsB), changed);
  // Putting back the exact earlier text is enough to lift the refusal, as the check is against
  // content and keeps no memory of the edit in between.
  WriteAll(wsB + "/etl/etl.go", exported);
  ProgramRun own = Drovan({"edit", flowB, "--dir", wsB});
  ASSERT_EQ(own.exit, 0) << own.err;
  EXPECT_TRUE(Contains(ReadAll(wsB + "/etl/etl.go"), "[amount]*1.06")) << "the platform's script";
  // Other files may be listed before etl/etl.go, and nothing is said about what follows it; the
  // test pins only the heading and this one entry.
  EXPECT_TRUE(std::regex_search(own.out, std::regex("已用服务端版本刷新本工作目录，替换了以下本地文件:\n(  - [^\n]+\n)*"
                                                    "  - etl/etl.go\n")))
      << own.out;
  // The state file is bookkeeping and not a user's work, so it is kept out of the list of replaced
  // files.
  EXPECT_FALSE(Contains(own.out, "  - _drovan_state.json")) << own.out;
  // The earlier export is still on disk and no longer matches the script.
  EXPECT_TRUE(Contains(Drovan({"lint", "--dir", wsB}).err, kStale)) << "after the refresh";

  // A fresh directory gets no such list.
  ProgramRun fresh = Drovan({"edit", flowB, "--dir", platform_.Dir() + "/c"});
  ASSERT_EQ(fresh.exit, 0) << fresh.err;
  EXPECT_FALSE(Contains(fresh.out, "替换了以下本地文件")) << fresh.out;
}

// ---- hints run as printed ----

// The "drovan ..." commands of the lines under `heading` up to the first
// blank line, without their "# ..." comments.
std::vector<std::string> HelpCommands(const std::string& help, const std::string& heading) {
  std::vector<std::string> out;
  // The heading must end its line, so a mention of it within a sentence does not match. A heading
  // that is not found gives an empty list, which the caller's size check turns into a failure.
  size_t at = help.find(heading + "\n");
  if (at == std::string::npos) return out;
  std::istringstream lines(help.substr(at + heading.size() + 1));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    // For example, "  drovan x --dir y  # note" is cut to "  drovan x --dir y  " and then trimmed
    // to "drovan x --dir y". Without a # the find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    line = std::regex_replace(line, std::regex("^\\s+|\\s+$"), "");
    if (line.rfind("drovan ", 0) == 0) out.push_back(line);
  }
  return out;
}

TEST_F(Workspaces, TheRootHelpsWorkflowRunsAsPrinted) {
  // The flow is saved from a different directory than the one the printed steps use, so those
  // steps start with no workspace of their own.
  const std::string flow = SavedFlow(platform_.Dir() + "/first", "区域日报");
  ProgramRun help = Drovan({"--help"});
  ASSERT_EQ(help.exit, 0);
  std::vector<std::string> steps = HelpCommands(help.out, "使用流程:");
  ASSERT_EQ(steps.size(), 4u) << help.out;
  const std::string ws = platform_.Dir() + "/from-help";
  // The steps run in printed order and share one workspace, so each relies on what the earlier
  // ones left there. The loop copies each step because the placeholders are replaced in it.
  for (std::string step : steps) {
    step = Replace(Replace(Replace(step, "<etl_id>", flow), "<工作目录>", ws), "<node_id>", "id_calc");
    // A new placeholder in the help text stops the test here with a clear message instead of being
    // passed to the program as an argument.
    ASSERT_FALSE(Contains(step, "<")) << "a placeholder the test does not know: " << step;
    ProgramRun r = RunPrinted(step);
    EXPECT_EQ(r.exit, 0) << step << "\n"
                         << r.err;
  }
  // The flag's help says what is true for every command.
  for (const char* cmd : {"export", "lint", "status", "preview", "save", "create", "edit"}) {
    ProgramRun h = Drovan({cmd, "--help"});
    EXPECT_FALSE(Contains(h.out, "默认使用当前 ETL 的临时目录")) << cmd;
    EXPECT_TRUE(Contains(h.out, "create/edit 未指定时新建临时目录；export、lint、status、preview、save 必须指定")) << cmd;
  }
}

TEST_F(Workspaces, CreateExportAndPreviewHintsRunAsPrinted) {
  const std::string ws = platform_.Dir() + "/ws";
  ProgramRun created = Drovan({"create", "--name", "区域日报", "--parent-dir", etlDir_, "--output-parent-dir", dsDir_,
                               "--dir", ws});
  ASSERT_EQ(created.exit, 0) << created.err;
  // Steps 3 to 5 name drovan commands; step 2 is writing the script.
  std::vector<std::string> steps;
  // The lazy group ends at the first of the three known endings, which keeps the Chinese text out
  // of the captured command, and [^\n] keeps a match within one line.
  const std::regex hint("  \\d\\. 执行 (drovan [^\n]*?) (验证|预览|保存到 BI)\n");
  for (auto it = std::sregex_iterator(created.out.begin(), created.out.end(), hint); it != std::sregex_iterator(); ++it)
    steps.push_back((*it)[1]);
  ASSERT_EQ(steps.size(), 3u) << created.out;
  EXPECT_EQ(steps[1], "drovan preview <node_id> --dir " + ws);
  EXPECT_EQ(steps[2], "drovan save --dir " + ws);
  // The skeleton defines no nodes, so the printed commands need a real script before they can
  // succeed on id_calc.
  WriteAll(ws + "/etl/etl.go", Script("区域日报"));
  for (const std::string& step : steps) {
    ProgramRun r = RunPrinted(Replace(step, "<node_id>", "id_calc"));
    EXPECT_EQ(r.exit, 0) << step << "\n"
                         << r.err;
  }

  // export's and preview's next steps, in turn.
  ProgramRun exported = Drovan({"export", "--dir", ws});
  std::smatch m;
  // export prints its next step on standard output, while preview below prints its own on standard
  // error, so the two searches read different streams.
  ASSERT_TRUE(std::regex_search(exported.out, m, std::regex("下一步: 执行 (drovan [^\n]*) 预览验证\n"))) << exported.out;
  // The command comes from export's hint and its result supplies the next one, so a break in
  // either hint stops the chain. This time the output node is previewed rather than the
  // calculator.
  ProgramRun previewed = RunPrinted(Replace(m[1], "<node_id>", "id_out"));
  ASSERT_EQ(previewed.exit, 0) << previewed.err;
  ASSERT_TRUE(std::regex_search(previewed.err, m, std::regex("可执行 (drovan [^\n]*) 保存到 BI 服务器\n"))) << previewed.err;
  ProgramRun saved = RunPrinted(m[1]);
  EXPECT_EQ(saved.exit, 0) << saved.err;
  EXPECT_TRUE(Contains(saved.out, "ETL 保存成功: 区域日报")) << saved.out;
}

TEST_F(Workspaces, AnExportWithLintErrorsDoesNotPointToPreview) {
  const std::string ws = platform_.Dir() + "/ws";
  Create(ws, "区域日报");
  // Puts a SQL node between the dataset and the calculator. Its condition compares with NULL by
  // <>, which lint counts as an error, and the calculator now reads from it, so it is part of the
  // flow.
  WriteAll(ws + "/etl/etl.go",
           Replace(Script("区域日报"), "gross := BasicCalculator(\"id_calc\", \"含税金额\", orders,",
                   "bad := BasicSqlScript(\"id_sql\", \"筛选\", []Node{orders}, \"SELECT * FROM input1 WHERE city <> "
                   "NULL\", Position{X: 100, Y: 0})\n\tgross := BasicCalculator(\"id_calc\", \"含税金额\", bad,"));
  ProgramRun r = Drovan({"export", "--dir", ws});
  // export still succeeds with lint errors and reports them on standard error; it is preview and
  // lint that exit with 1 below.
  ASSERT_EQ(r.exit, 0) << r.err;
  ASSERT_TRUE(Contains(r.err, "[ERROR]")) << r.err;
  EXPECT_FALSE(Contains(r.out, "下一步: 执行 drovan preview")) << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "下一步: 导出结果有 lint 错误，preview 和 save 会拒绝执行；请修改 etl/ 下的脚本后重新执行 drovan "
                       "export --dir " +
                           ws + "，错误明细见 drovan lint --dir " + ws + "\n"))
      << r.out;
  ProgramRun lint = Drovan({"lint", "--dir", ws});
  EXPECT_EQ(lint.exit, 1);
  EXPECT_TRUE(Contains(lint.err, "SQL 中使用了 <> NULL")) << lint.err;
  ProgramRun preview = Drovan({"preview", "id_calc", "--dir", ws});
  EXPECT_EQ(preview.exit, 1);
  EXPECT_TRUE(Contains(preview.err, "请先执行 drovan lint --dir " + ws + " 并修复")) << preview.err;
}

// ---- messages that say what to do ----

TEST_F(Workspaces, ADirectoryThatIsNoWorkspaceIsNamedAsSuch) {
  // The directory exists but is empty, so the error comes from the absent state file and not from
  // an absent directory.
  const std::string dir = platform_.Dir() + "/empty";
  ::mkdir(dir.c_str(), 0755);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"export", "--dir", dir}, {"status", "--dir", dir}, {"save", "--dir", dir}, {"preview", "id_calc", "--dir", dir}}) {
    ProgramRun r = Drovan(args);
    EXPECT_EQ(r.exit, 1) << args[0];
    // The full text is compared, with the directory in three places, so the suggested command can
    // be copied as it stands.
    EXPECT_TRUE(Contains(r.err, "Error: 工作目录无效: 读取工作区状态失败: open " + dir +
                                    "/_drovan_state.json: no such file or directory；" + dir +
                                    " 不是 Drovan 工作目录（没有 _drovan_state.json），drovan create 或 drovan edit "
                                    "<etl_id> --dir " +
                                    dir + " 会创建工作目录\n"))
        << args[0] << ": " << r.err;
  }
}

TEST_F(Workspaces, AnUnknownPreviewNodeListsTheExportedOnes) {
  const std::string ws = platform_.Dir() + "/ws";
  Create(ws, "区域日报");
  ASSERT_EQ(Drovan({"export", "--dir", ws}).exit, 0);
  ProgramRun r = Drovan({"preview", "id_nope", "--dir", ws});
  EXPECT_EQ(r.exit, 1);
  // The nodes are listed from the dataset through the calculator to the output.
  EXPECT_TRUE(Contains(r.err, "Error: 节点 id_nope 不存在于导出的 ETL 中；导出中的节点: id_orders, id_calc, id_out\n"))
      << r.err;
}

TEST_F(Workspaces, MoreThanTwentyNodesAreCutShort) {
  const std::string ws = platform_.Dir() + "/ws";
  Create(ws, "区域日报");
  // Builds n1 to n24, each reading the one before: n1 reads n0, which is the dataset, and n2 reads
  // n1. The ids are id_c1 to id_c24.
  std::string chain = "\tn0 := orders\n";
  for (int i = 1; i <= 24; ++i)
    chain += "\tn" + std::to_string(i) + " := BasicCalculator(\"id_c" + std::to_string(i) + "\", \"c" +
             std::to_string(i) + "\", n" + std::to_string(i - 1) + ", []Formula{{Name: \"f" + std::to_string(i) +
             "\", Type: FieldTypeDOUBLE, Expr: \"[amount]\"}}, Position{X: 0, Y: 0})\n";
  // The original calculator now reads n24 instead of the dataset, which ties the whole chain into
  // the flow. With dataset, calculator and output that makes 24 + 3 = 27 nodes.
  std::string script = Replace(Script("区域日报"), "\tgross := BasicCalculator(\"id_calc\", \"含税金额\", orders,",
                               chain + "\tgross := BasicCalculator(\"id_calc\", \"含税金额\", n24,");
  WriteAll(ws + "/etl/etl.go", script);
  ProgramRun exported = Drovan({"export", "--dir", ws});
  ASSERT_EQ(exported.exit, 0) << exported.err;
  ProgramRun r = Drovan({"preview", "id_nope", "--dir", ws});
  EXPECT_EQ(r.exit, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("导出中的节点: ([^\n]*)\n"))) << r.err;
  const std::string list = m[1];
  // Nineteen commas separate twenty ids. The rest of the 27 appear only in the total that follows
  // the ellipsis.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 19) << list;
  EXPECT_TRUE(Contains(list, " …（共 27 个）")) << list;
}

TEST_F(Workspaces, AnUnknownCronTypeListsTheValidOnes) {
  // The flow exists and is saved, so the failure below can be put down to the cron type and not to
  // an unknown id.
  const std::string flow = SavedFlow(platform_.Dir() + "/ws", "区域日报");
  ProgramRun r = Drovan({"schedule", flow, "--cron-type", "yearly"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(Contains(r.err, "不支持的 cron-type: yearly；可用值: daily, hourly, minute, weekly, monthly")) << r.err;
}

// Replies of a scripted companion: a refused login and a reply that is no JSON.
TEST(CompanionReplies, SayHowToSignInAgainAndShowWhatCameBack) {
  struct Case {
    const char* what;
    testtools::Answer answer;
    std::vector<std::string> wanted;
    std::vector<std::string> unwanted;
  };
  // The opening tags are 12 bytes, so the 200 bytes shown end after 188 of the 300 x characters,
  // and the closing tags must not appear.
  const std::string html = "<html><body>" + std::string(300, 'x') + "</body></html>";
  // 401 and 403 must suggest signing in, while 404 must not, since a new login would not help
  // there. A reply that fits the limit is shown whole under a different label, with its escape
  // byte and tab written as visible text so they cannot act on the terminal.
  std::vector<Case> cases = {
      {"401", testtools::Answer::Fail("Error: API 401 Unauthorized: {\"error\":{\"message\":\"token expired\"}}\n").ApiError(Value{{"statusCode", 401}, {"status", "401 Unauthorized"}, {"message", "token expired"}}), {"获取 ETL 失败", "token expired", "kestrum auth login", "kestrum auth use <profile>", "KESTRUM_TOKEN"}, {}},
      {"403", testtools::Answer::Fail("Error: API 403 Forbidden: {\"error\":{\"message\":\"no access\"}}\n").ApiError(Value{{"statusCode", 403}, {"status", "403 Forbidden"}, {"message", "no access"}}), {"no access", "kestrum auth login"}, {}},
      {"404", testtools::Answer::Fail("Error: API 404 Not Found: {\"error\":{\"message\":\"no such flow\"}}\n").ApiError(Value{{"statusCode", 404}, {"status", "404 Not Found"}, {"message", "no such flow"}}), {"no such flow"}, {"kestrum auth login"}},
      {"not JSON", testtools::Answer::Ok(html), {"解析 ETL 响应失败: 无法解析 JSON 响应（响应前 200 字节: \"<html><body>" + std::string(188, 'x') + "\"）\n"}, {"</body>"}},
      {"control characters", testtools::Answer::Ok("oops\x1b[31m\tend"), {"无法解析 JSON 响应（响应内容: \"oops\\x1b[31m\\tend\"）"}, {"\x1b"}},
  };
  for (const Case& c : cases) {
    testtools::FakeKestrum fake;
    fake.On("GET", "/api/etl/etl1", c.answer);
    std::vector<std::string> env = fake.Env();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + fake.Dir());
    env.push_back("KESTRUM_STRUCTURED_ERROR=1");
    // edit is the command under test because fetching the flow is a request it has to make; the
    // scripted answer to that GET decides the message.
    ProgramRun r = testtools::RunProgram({DROVAN_BINARY, "edit", "etl1", "--dir", fake.Dir() + "/ws"}, env, fake.Dir());
    EXPECT_EQ(r.exit, 1) << c.what;
    for (const std::string& w : c.wanted) EXPECT_TRUE(Contains(r.err, w)) << c.what << ": " << w << "\n"
                                                                          << r.err;
    // The unwanted strings are as important as the wanted ones: they catch advice given for the
    // wrong status, and raw or overlong output.
    for (const std::string& w : c.unwanted) EXPECT_FALSE(Contains(r.err, w)) << c.what << ": " << w << "\n"
                                                                             << r.err;
  }
}

}  // namespace
}  // namespace drovan::lifecycle
