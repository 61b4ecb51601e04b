// Platform names that hold control characters, through every command that
// prints them, against the stateful platform stand-in: the terminal gets
// them escaped, the files and the documents for programs get them as they
// are.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "internal/workspace/workspace.h"
#include "testutil/tempdir.h"
#include "testutil/text.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::lifecycle {
namespace {

using json::Value;
using testtools::ProgramRun;
using testutil::ReadAll;
using testutil::Replace;
using testutil::WriteAll;

// A window title (OSC), a carriage return, a screen clear, a C1 CSI and DEL.
const std::string kEvil =
    "\x1b]0;pwned\x07\r\x1b[2J\xc2\x9b"
    "31m\x7f";
// The same as a terminal shows it.
const std::string kShown = "\\x1b]0;pwned\\x07\\r\\x1b[2J\\u009b31m\\x7f";
// The same in Go source.
const std::string kGoLiteral = R"(\x1b]0;pwned\x07\r\x1b[2J\u009b31m\x7f)";
// What JSON keeps raw of it: the C1 character and DEL.
const std::string kJSONRaw =
    "\xc2\x9b"
    "31m\x7f";

// The first byte that would act on a terminal: C0 other than line feed and
// tab, DEL, or a C1 character; npos when there is none.
size_t FirstControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return i;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return i;
  }
  return std::string::npos;
}

const char kScript[] = R"(package main

import . "drovan/internal/framework"

func DefineETL() []Node {
	orders := BasicInputDataset("id_orders", "订单{EVIL}", "{ORDERS}", []Field{BasicField("city", FieldTypeSTRING), BasicField("amount", FieldTypeDOUBLE)}, Position{X: 0, Y: 0})
	gross := BasicCalculator("id_calc", "含税{EVIL}", orders, []Formula{{Name: "gross", Type: FieldTypeDOUBLE, Expr: "[amount]*1.06"}}, Position{X: 200, Y: 0})
	out := BasicOutputDatasetInDir("id_out", "输出{EVIL}", gross, "日报表{EVIL}", "{OUTDIR}", Position{X: 400, Y: 0})
	return []Node{out}
}
)";

class TerminalText : public ::testing::Test {
 protected:
  void SetUp() override {
    orders_ = platform_.AddDataset("订单" + kEvil, {{"city", "STRING"}, {"amount", "DOUBLE"}});
    etlDir_ = platform_.AddDirectory("ETL", "", "日报" + kEvil);
    dsDir_ = platform_.AddDirectory("DATA_SET", "", "数据" + kEvil);
    emptyDir_ = platform_.AddDirectory("ETL", "", "空" + kEvil);
  }

  ProgramRun Drovan(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DROVAN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = platform_.Env();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + platform_.Dir());
    env.push_back("TZ=UTC");
    ProgramRun r = testtools::RunProgram(argv, env, platform_.Dir());
    if (r.timedOut) ADD_FAILURE() << "drovan did not end: " << ::testing::PrintToString(args);
    return r;
  }

  testtools::FakePlatform platform_;
  std::string orders_, etlDir_, dsDir_, emptyDir_;
};

TEST_F(TerminalText, PlatformNamesReachTheTerminalEscapedAndTheFilesRaw) {
  const std::string flowName = "流程" + kEvil;
  const std::string ws = platform_.Dir() + "/ws";
  const std::string ws2 = platform_.Dir() + "/ws2";
  struct Step {
    std::vector<std::string> args;
    int exit;
    // Lines (or parts of lines) each stream must hold, in terminal form.
    std::vector<std::string> out, err;
  };
  std::string flowID;
  auto run = [&](const Step& s) {
    SCOPED_TRACE(::testing::PrintToString(s.args));
    ProgramRun r = Drovan(s.args);
    EXPECT_EQ(r.exit, s.exit) << r.err;
    EXPECT_EQ(FirstControl(r.out), std::string::npos) << r.out;
    EXPECT_EQ(FirstControl(r.err), std::string::npos) << r.err;
    for (const std::string& part : s.out) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n"
                                                                                         << r.out;
    for (const std::string& part : s.err) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n"
                                                                                         << r.err;
    return r;
  };

  run({{"create", "--name", flowName, "--parent-dir", etlDir_, "--output-parent-dir", dsDir_, "--dir", ws,
        "--dry-run"},
       0,
       {"  · ETL 本体 '流程" + kShown + "' → ETL 根目录>日报" + kShown + " (" + etlDir_ + ")\n",
        "  · 输出数据集 → 数据集根目录>数据" + kShown + " (" + dsDir_ + ")"},
       {}});
  ProgramRun created =
      run({{"create", "--name", flowName, "--parent-dir", etlDir_, "--output-parent-dir", dsDir_, "--dir", ws},
           0,
           {"  名称:       流程" + kShown + "\n"},
           {}});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(created.out, m, std::regex("  dataFlowId 已申请: (\\S+)\n"))) << created.out;
  flowID = m[1];
  WriteAll(ws + "/etl/etl.go",
           Replace(Replace(Replace(kScript, "{ORDERS}", orders_), "{OUTDIR}", dsDir_), "{EVIL}", kGoLiteral));
  run({{"export", "--dir", ws}, 0, {"导出成功: 3 个节点\n"}, {}});

  const std::string placements =
      "  · ETL 本体 '流程" + kShown + "' → ETL 根目录>日报" + kShown + " (" + etlDir_ + ")\n" +
      "  · 输出 '日报表" + kShown + "'（节点 id_out）→ 数据集根目录>数据" + kShown + " (" + dsDir_ + ") [新建数据集]\n";
  run({{"save", "--dry-run", "--dir", ws}, 0, {"  " + Replace(placements, "\n  ", "\n    ")}, {}});
  // The JSON report is a document for programs: byte for byte, and valid.
  ProgramRun report = Drovan({"save", "--dry-run", "--format", "json", "--dir", ws});
  ASSERT_EQ(report.exit, 0) << report.err;
  EXPECT_EQ(FirstControl(report.err), std::string::npos) << report.err;
  auto doc = json::Parse(report.out);
  ASSERT_TRUE(doc.ok()) << report.out;
  EXPECT_NE(report.out.find(kJSONRaw), std::string::npos) << "DEL and C1 stay as JSON has them";

  run({{"save", "--dir", ws},
       0,
       {placements, "ETL 保存成功: 流程" + kShown + " (" + flowID + ")\n  路径: ETL 根目录>日报" + kShown + "\n"},
       {}});
  run({{"run", flowID, "--wait"},
       0,
       {"✓ ETL " + flowID + " 执行完成\n"},
       {"  输出 '日报表" + kShown + "' (dsId ", "    路径: 数据集根目录>数据" + kShown + "\n"}});
  run({{"run", flowID, "--run-upstream", "--dry-run"}, 0, {"  1. 流程" + kShown + " (" + flowID + ")\n"}, {}});
  run({{"edit", flowID, "--dir", ws2},
       0,
       {"ETL: 流程" + kShown + " (" + flowID + ")\n", "  路径: ETL 根目录>日报" + kShown + "\n"},
       {}});
  run({{"status", "--dir", ws2}, 0, {"ETL 名称: 流程" + kShown + "\n"}, {}});
  // json2go's progress lines name the nodes it writes a file for and the
  // ones it drops.
  Value input = Value::parse(R"({"platform":"bi","meta":[
      {"id":"id_ids","type":"INPUT_DATASOURCE","sources":[],"sql":"select 1 as a","acId":"ac1","cnId":"cn1"},
      {"id":"id_de","type":"DATA_EXPLORATION","sources":["id_ids"]}]})");
  input["name"] = flowName;
  input["meta"][0]["name"] = "数据源" + kEvil;
  input["meta"][1]["name"] = "探索" + kEvil;
  WriteAll(platform_.Dir() + "/input.json", json::Marshal(input));
  std::filesystem::create_directories(platform_.Dir() + "/conv");
  run({{"json2go", "--input", platform_.Dir() + "/input.json", "--output-dir", platform_.Dir() + "/conv"},
       0,
       {"📄 为 INPUT_DATASOURCE 节点 '数据源" + kShown + "' 生成 JSON 文件: node_id_ids.json\n"},
       {"忽略 DATA_EXPLORATION 节点 '探索" + kShown + "' (ID: id_de)\n"}});
  run({{"rmdir", emptyDir_}, 1, {}, {"即将删除 ETL 目录: 空" + kShown + "\n"}});

  // go2json: standard output holds the document exactly as the file does.
  const std::string file = platform_.Dir() + "/flow.json";
  ProgramRun toFile = Drovan({"go2json", "--script-dir", ws2 + "/etl", "--output", file});
  ASSERT_EQ(toFile.exit, 0) << toFile.err;
  ProgramRun toStdout = Drovan({"go2json", "--script-dir", ws2 + "/etl"});
  ASSERT_EQ(toStdout.exit, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, ReadAll(file));
  EXPECT_NE(toStdout.out.find(kJSONRaw), std::string::npos) << toStdout.out;

  // Files keep the names as the platform has them.
  auto state = workspace::LoadState(ws2);
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->ETLName, flowName);
  EXPECT_EQ(workspace::LoadBaseETL(ws2)->at("name"), flowName);
}

}  // namespace
}  // namespace drovan::lifecycle
