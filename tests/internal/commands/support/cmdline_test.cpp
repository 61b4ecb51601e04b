/*
 * Checks three helpers for text that ends up in commands and paths. shellWord quotes a value for a
 * POSIX shell, and a real shell confirms the result; isPlainID and checkPlatformID accept or
 * refuse ids returned by the platform; refuseBlankValues rejects blank arguments and required
 * flags before a command runs.
 */
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/cli/cli.h"
#include "internal/commands/support/cmdline.h"
#include "testutil/tempdir.h"

namespace drovan::commands {
namespace {

// What a POSIX shell makes of `word` as the one argument of printf.
std::string ShellSays(const std::string& word) {
  // The word is appended without further quoting, so the shell itself has to parse it.
  return testutil::ShellOutput("printf %s " + word);
}

TEST(ShellWord, PlainWordsStayAndEverythingElseRunsAsShown) {
  // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s': close, an escaped
  // quote, open again. An empty value needs '' or the argument would vanish, and the leading ~ is
  // quoted against expansion to the home directory.
  struct Case {
    std::string value, word;
  } cases[] = {
      {"abc123def456", "abc123def456"},
      {"/tmp/drovan_f1_20261217_101500", "/tmp/drovan_f1_20261217_101500"},
      {"a-b_c.d/e:f=g@h,i+j", "a-b_c.d/e:f=g@h,i+j"},
      {"", "''"},
      {"my ws", "'my ws'"},
      {"d1 $(touch pwned)", "'d1 $(touch pwned)'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a\nb", "'a\nb'"},
      {"工作目录", "'工作目录'"},
      {"~/ws", "'~/ws'"},
      {"a;b|c&d>e<f*g?h[i]`j`\\k\"l\"", "'a;b|c&d>e<f*g?h[i]`j`\\k\"l\"'"},
      {"$HOME", "'$HOME'"},
      {"-x", "-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(shellWord(c.value), c.word);
    // The spelling above could be wrong in the same way as the code; reading it back through a
    // shell proves that the value survives.
    EXPECT_EQ(ShellSays(shellWord(c.value)), c.value);
  }
}

TEST(PlainID, LettersDigitsAndThreeMarks) {
  // 128 characters is the longest id accepted; the refused list below has 129.
  for (const std::string& id : std::vector<std::string>{"f1", "abc123def456", "3f2a9c1e-0b7d-4e4e-9a51-2c1f6a7d8e90", "a_b.c-d", "7",
                                                        std::string(128, 'a')}) {
    EXPECT_TRUE(isPlainID(id)) << id;
    EXPECT_FALSE(checkPlatformID("x", id, "y")) << id;
  }
  // The last entry gives its length because a plain literal would end at the NUL and leave the
  // valid id "a".
  for (const std::string& id : std::vector<std::string>{"", "etl 1;$(id)", "a\nb", "a/b", "..", ".hidden", "-rf", "_a", "编号", "a'b",
                                                        "a\tb", std::string(129, 'a'), std::string("a\0b", 3)}) {
    EXPECT_FALSE(isPlainID(id)) << id;
  }
  // The newline is shown as \n inside the quotes, so the message stays on one line.
  EXPECT_EQ(checkPlatformID("新 ETL 的 dataFlowId", "etl 1;$(id)\n", "请重试").Text(),
            "平台返回的新 ETL 的 dataFlowId 不是有效的 ID: \"etl 1;$(id)\\n\"（有效的 ID 只含字母、数字和 - _ .，以字母或"
            "数字开头，最长 128 字节；它会被用作路径和命令参数，因此不予使用）；请重试");
}

TEST(RefuseBlankValues, PositionalArgumentsAndRequiredTextFlags) {
  struct Case {
    std::string use;
    bool takesArgs;
    std::vector<std::string> args;
    std::string requiredFlag;  // its value; "-" for a run without the flag
    std::string error;
  } cases[] = {
      {"edit <etl_id>", true, {"f1"}, "-", ""},
      {"edit <etl_id>", true, {""}, "-", "参数 <etl_id> 不能为空或只含空白（收到 \"\"）"},
      {"edit <etl_id>", true, {" \t"}, "-", "参数 <etl_id> 不能为空或只含空白（收到 \" \\t\"）"},
      {"edit <etl_id>", true, {"\u3000"}, "-", "参数 <etl_id> 不能为空或只含空白（收到 \"\\u3000\"）"},
      {"move <etl_id> [etl_id...] --dir-id <parent_dir_id>", true, {"a", "b", " "}, "-", "第 3 个参数 <etl_id> 不能为空或只含空白（收到 \" \"）"},
      {"mkdir <name> --parent <parent_dir_id>", true, {"ODS"}, " ", "--parent 不能为空或只含空白（收到 \" \"）"},
      {"mkdir <name> --parent <parent_dir_id>", true, {"  "}, "p1", "参数 <name> 不能为空或只含空白（收到 \"  \"）"},
      {"mkdir <name> --parent <parent_dir_id>", true, {"ODS"}, "p1", ""},
      // Words of a command without an argument rule are ignored, as ever.
      {"export", false, {""}, "-", ""},
      {"create", false, {}, "", "--parent 不能为空或只含空白（收到 \"\"）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use + " [" + (c.args.empty() ? "" : c.args.back()) + "]");
    cli::Command cmd(c.use);
    // Without an argument rule the positional words are not checked, which is why the blank one
    // for "export" passes.
    if (c.takesArgs) cmd.args = cli::ArbitraryArgs();
    cmd.Flags().String("parent", "", "", "");
    cmd.Flags().String("optional", "", "", "");
    cmd.Flags().Bool("flag", "", false, "");
    cmd.MarkFlagRequired("parent");
    if (c.requiredFlag != "-") ASSERT_FALSE(cmd.Flags().Lookup("parent")->Set(c.requiredFlag));
    else ASSERT_FALSE(cmd.Flags().Lookup("parent")->Set("p1"));
    // The optional flag is blank in every case and must not be reported.
    ASSERT_FALSE(cmd.Flags().Lookup("optional")->Set(" "));
    EXPECT_EQ(refuseBlankValues(cmd, c.args).Text(), c.error);
  }
}

}  // namespace
}  // namespace drovan::commands
