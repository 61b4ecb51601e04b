// Running the built program against the fake companion client.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/proc/proc.h"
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

// The notice the program writes before its first request.
inline const std::string kNotice = "目标环境: 自定义 CLI=fake_kestrum（目标环境由该 CLI 决定）\n";

}  // namespace drovan::testprogram
