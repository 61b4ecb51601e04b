// The README's life cycle is what scripts/walkthrough.sh prints: every
// command and every line of its output, ids included, so the README cannot
// drift from the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "testutil/tempdir.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::lifecycle {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output blocks of the section "## The life cycle": fenced blocks
// without a language whose first line is a "$ drovan" command, joined.
std::string ReadmeTranscript(const std::string& readme) {
  size_t begin = readme.find("\n## The life cycle\n");
  if (begin == std::string::npos) return "";
  size_t end = readme.find("\n## ", begin + 1);
  std::istringstream lines(readme.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
  std::string out, block;
  bool inBlock = false, output = false;
  for (std::string line; std::getline(lines, line);) {
    if (!inBlock && line.rfind("```", 0) == 0) {
      inBlock = true;
      output = line == "```";
      block.clear();
      continue;
    }
    if (inBlock && line == "```") {
      inBlock = false;
      if (output && block.rfind("$ drovan ", 0) == 0) out += block;
      continue;
    }
    if (inBlock) block += line + "\n";
  }
  return out;
}

// What differs from one run to the next (the creation time and durations),
// and spaces at line ends, which no reader sees.
std::string Normalise(std::string text) {
  text = std::regex_replace(text, std::regex("创建时间: \\S+"), "创建时间: <time>");
  text = std::regex_replace(text, std::regex("耗时: [0-9.]+s"), "耗时: <seconds>");
  text = std::regex_replace(text, std::regex(" +\n"), "\n");
  return text;
}

TEST(Walkthrough, TheReadmeShowsWhatTheWalkthroughScriptPrints) {
  const std::string readme = ReadFile(std::string(DROVAN_SOURCE_DIR) + "/README.md");
  const std::string expected = ReadmeTranscript(readme);
  ASSERT_FALSE(expected.empty()) << "README.md has no life cycle transcript";

  testutil::TempDir tmp;
  const std::string walk = tmp.path() + "/walk";
  std::vector<std::string> env = {"DROVAN=" + std::string(DROVAN_BINARY),
                                  "FAKE_KESTRUM=" + testtools::FakeKestrum::Binary(), "PATH=/usr/bin:/bin",
                                  "HOME=" + tmp.path(), "KESTRUM_PROFILE=ignored", "KESTRUM_PATH=/nonexistent"};
  testtools::ProgramRun r = testtools::RunProgram(
      {"/bin/bash", std::string(DROVAN_SOURCE_DIR) + "/scripts/walkthrough.sh", walk}, env, tmp.path());
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.exit, 0) << r.err << "\n"
                       << r.out;
  std::string printed = r.out;
  for (size_t at = printed.find(walk); at != std::string::npos; at = printed.find(walk, at + 9))
    printed.replace(at, walk.size(), "/tmp/walk");
  EXPECT_EQ(Normalise(printed), Normalise(expected));

  // The script refuses to run over an earlier walkthrough.
  testtools::ProgramRun again = testtools::RunProgram(
      {"/bin/bash", std::string(DROVAN_SOURCE_DIR) + "/scripts/walkthrough.sh", walk}, env, tmp.path());
  EXPECT_EQ(again.exit, 1);
  EXPECT_NE(again.err.find("is not empty"), std::string::npos) << again.err;
}

// The arguments are checked before anything is built: a copy of the script
// beside build and install scripts that only leave a mark shows whether
// they ran.
TEST(Walkthrough, BadArgumentsAreRefusedBeforeAnythingIsBuilt) {
  testutil::TempDir tmp;
  const std::string root = tmp.path() + "/repo";
  std::filesystem::create_directories(root + "/scripts");
  std::filesystem::copy_file(std::string(DROVAN_SOURCE_DIR) + "/scripts/walkthrough.sh",
                             root + "/scripts/walkthrough.sh");
  const std::string mark = tmp.path() + "/built";
  for (const char* name : {"build.sh", "install-deps.sh"}) {
    const std::string path = root + "/scripts/" + name;
    std::ofstream(path) << "#!/bin/sh\necho " << name << " >> " << mark << "\n";
    ::chmod(path.c_str(), 0755);
  }
  const std::string full = tmp.path() + "/full";
  std::filesystem::create_directories(full);
  std::ofstream(full + "/x") << "x";
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tmp.path()};
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;
  } cases[] = {
      {{full}, 1, "is not empty"},
      {{full, "extra"}, 2, "usage: scripts/walkthrough.sh [DIR]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/bash", root + "/scripts/walkthrough.sh"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testtools::ProgramRun r = testtools::RunProgram(argv, env, tmp.path());
    EXPECT_EQ(r.exit, c.exit) << c.args.size() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(mark)) << ReadFile(mark);
    std::filesystem::remove(mark);
  }
}

}  // namespace
}  // namespace drovan::lifecycle
