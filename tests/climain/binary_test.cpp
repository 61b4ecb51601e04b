// The real program: exit status, streams and shell completion.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A directory holding "drovan" (a link to the built program) for PATH, and
// a scratch companion configuration directory.
class Binary : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drovan_binary_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_symlink(DROVAN_BINARY, dir_ / "drovan");
    fs::create_directory(dir_ / "config");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a bash script with the program on PATH.
  Ran Bash(const std::string& script) { return Shell("bash", script); }

  Ran Shell(const std::string& shell, const std::string& script) {
    fs::path file = dir_ / "script.sh";
    std::ofstream(file) << script;
    std::string cmd = "env PATH='" + dir_.string() + ":/usr/bin:/bin' KESTRUM_CONFIG_DIR='" +
                      (dir_ / "config").string() + "' KESTRUM_USAGE_STATS=0 DROVAN_PROG_NAME= " + shell + " '" +
                      file.string() + "' >'" + (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
    int rc = std::system(cmd.c_str());
    Ran r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(dir_ / "out");
    r.err = ReadFile(dir_ / "err");
    return r;
  }

  fs::path dir_;
};

TEST_F(Binary, ExitStatusAndStreams) {
  Ran help = Bash("drovan\n");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("drovan 提供 ETL 编辑的完整工作流支持。\n", 0), 0u);
  EXPECT_NE(help.out.find("\nUse \"drovan [command] --help\" for more information about a command.\n"),
            std::string::npos);

  Ran unknown = Bash("drovan exprt\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "Error: unknown command \"exprt\" for \"drovan\"\n\nDid you mean this?\n\texport\n\n"
            "Run 'drovan --help' for usage.\n");

  Ran required = Bash("drovan mkdir-pair x\n");
  EXPECT_EQ(required.status, 1);
  EXPECT_EQ(required.err, "Error: required flag(s) \"ds-parent\", \"etl-parent\" not set\n");

  Ran renamed = Bash("DROVAN_PROG_NAME=mytool drovan edit\n");
  EXPECT_EQ(renamed.status, 1);
  EXPECT_NE(renamed.err.find("\n  mytool edit <etl_id> [flags]\n"), std::string::npos);
}

TEST_F(Binary, BashCompletionIsInstalledAndCompletes) {
  Ran p = Bash("source <(drovan completion bash); complete -p drovan\n");
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "complete -o default -F __drovan_complete drovan\n");

  const std::string complete =
      "source <(drovan completion bash)\n"
      "run() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 )); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE};\n"
      "  COMPREPLY=(); __drovan_complete; printf '%s|' \"${COMPREPLY[@]}\"; echo; }\n";
  Ran c = Bash(complete +
               "run drovan ed\n"
               "run drovan mk\n"
               "run drovan mkdir x --\n"
               "run drovan move --dry\n"
               "run drovan completion ''\n"
               "run drovan json\n");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out,
            "edit|\n"
            "mkdir|mkdir-pair|\n"
            "--parent|\n"
            "--dry-run|\n"
            "bash|fish|powershell|zsh|\n"
            "|\n");
}

TEST_F(Binary, CompleteRequestYieldsCommands) {
  Ran r = Bash("drovan __complete ed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "edit\t获取 ETL 并导入为 Go 脚本\n:4\n");
  EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");

  Ran nodesc = Bash("drovan __completeNoDesc s\n");
  EXPECT_EQ(nodesc.out, "save\nschedule\nstatus\n:4\n");

  // Each shell's script asks the program itself for its candidates.
  for (const char* shell : {"zsh", "fish", "powershell"}) {
    Ran s = Bash(std::string("drovan completion ") + shell + "\n");
    EXPECT_EQ(s.status, 0) << shell;
    EXPECT_NE(s.out.find("__complete"), std::string::npos) << shell;
    EXPECT_NE(s.out.find("drovan"), std::string::npos) << shell;
  }
}

bool Installed(const std::string& shell) { return fs::exists("/usr/bin/" + shell) || fs::exists("/bin/" + shell); }

TEST_F(Binary, ZshCompletionCompletes) {
  if (!Installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  // Outside an interactive shell the completion system's helpers are
  // replaced by stand-ins that print what they were given.
  Ran r = Shell("zsh",
                "compdef() { :; }\n"
                "_describe() { local arr=$4; print -l -- \"${(@P)arr}\"; }\n"
                "_files() { echo FILES; }\n"
                "source <(drovan completion zsh)\n"
                "words=(drovan ed); CURRENT=2; _drovan\n"
                "words=(drovan mkdir x --); CURRENT=4; _drovan\n"
                "words=(drovan edit ''); CURRENT=3; _drovan\n"
                "words=(drovan json); CURRENT=2; _drovan || echo none\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "edit:获取 ETL 并导入为 Go 脚本\n--parent:父目录 ID (必填)\nFILES\nnone\n");
}

TEST_F(Binary, FishCompletionCompletes) {
  if (!Installed("fish")) GTEST_SKIP() << "fish is not installed";
  Ran r = Shell("fish",
                "drovan completion fish | source\n"
                "complete -C 'drovan ed'\n"
                "complete -C 'drovan mkdir x --'\n"
                "complete -C 'drovan json'\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "edit\t获取 ETL 并导入为 Go 脚本\n--parent\t父目录 ID (必填)\n");
}

}  // namespace
