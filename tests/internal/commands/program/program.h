// Running the built program against the fake companion client.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/proc/proc.h"
#include "internal/workspace/workspace.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::testprogram {

inline const std::string kBaseURL = "https://bi.example.com";

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs drovan with `args`, the fake's environment, KESTRUM_BASE_URL for
// links and `extraEnv`.
inline Ran RunDrovan(const testtools::FakeKestrum& fake, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv = {}) {
  proc::Command cmd;
  cmd.path = DROVAN_BINARY;
  cmd.args = args;
  cmd.env = fake.Env();
  cmd.env.push_back("PATH=/usr/bin:/bin");
  cmd.env.push_back("HOME=" + fake.Dir());
  cmd.env.push_back("KESTRUM_BASE_URL=" + kBaseURL);
  cmd.env.push_back("DROVAN_PROG_NAME=");
  cmd.env.insert(cmd.env.end(), extraEnv.begin(), extraEnv.end());
  proc::Outcome o = proc::Run(cmd);
  return Ran{o.exit_code, o.stdout_data, o.stderr_data};
}

// "METHOD PATH" of every call the fake received, in order.
inline std::vector<std::string> Requests(const testtools::FakeKestrum& fake) {
  std::vector<std::string> out;
  for (const testtools::FakeCall& call : fake.Calls()) {
    std::vector<std::string> args = call.Args();
    out.push_back(args.size() >= 3 ? args[1] + " " + args[2] : "?");
  }
  return out;
}

// The standard input of the first call to "METHOD PATH"; "<none>" when there was no such call.
inline std::string BodyOf(const testtools::FakeKestrum& fake, const std::string& request) {
  for (const testtools::FakeCall& call : fake.Calls()) {
    std::vector<std::string> args = call.Args();
    if (args.size() >= 3 && args[1] + " " + args[2] == request) return call.stdin_text;
  }
  return "<none>";
}

// A workspace `name` in the fake's directory for flow f1, holding an export
// with one SQL node "a"; with `base`, the base copy of the flow as the
// platform last had it. Returns its path.
inline std::string ExportedWorkspace(const testtools::FakeKestrum& fake, bool base, const std::string& name = "ws") {
  const std::string ws = fake.Dir() + "/" + name;
  EXPECT_EQ(::mkdir(ws.c_str(), 0755), 0);
  workspace::State st;
  st.ETLID = "f1";
  st.ETLName = "流";
  st.WorkDir = ws;
  st.CreatedAt = "2026-01-02T03:04:05+08:00";
  st.Exported = true;
  EXPECT_FALSE(workspace::SaveState(ws, st));
  json::Value doc = {{"name", "流"},
                     {"meta", {{{"id", "a"}, {"name", "查询"}, {"type", "SQL_SCRIPT"}, {"sql", "SELECT 1 AS x"}}}}};
  EXPECT_FALSE(workspace::SaveExportedJSON(ws, doc));
  if (base) {
    json::Value record = {{"dataFlowId", "f1"}, {"name", "流"}, {"parentDirId", "e1"}, {"actions", doc["meta"]}};
    EXPECT_FALSE(workspace::SaveBaseETL(ws, record));
  }
  return ws;
}

// The notice the program writes before its first request.
inline const std::string kNotice = "目标环境: 自定义 CLI=fake_kestrum（目标环境由该 CLI 决定）\n";

}  // namespace drovan::testprogram
