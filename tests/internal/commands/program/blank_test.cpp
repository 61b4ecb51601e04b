// Blank values where a command needs an id or a name: refused, for every
// command alike, before any platform request, any notice or any file.
#include <dirent.h>

#include <set>

#include "internal/commands/program/program.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// The names "." and ".." are included, which is harmless because two listings are compared with
// each other. A directory that cannot be opened gives an empty set.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) out.insert(e->d_name);
    ::closedir(d);
  }
  return out;
}

TEST(BlankValues, AreRefusedBeforeAnythingHappens) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string kEmpty = "（收到 \"\"）\n";
  // The position is named only when several ids were given: "move a ''" speaks of the second
  // argument, "move ' '" of none. The preview case names a directory that does not exist, yet the
  // blank id is what gets reported.
  const Case cases[] = {
      {{"edit", ""}, "Error: 参数 <etl_id> 不能为空或只含空白" + kEmpty},
      {{"edit", "  "}, "Error: 参数 <etl_id> 不能为空或只含空白（收到 \"  \"）\n"},
      {{"create", "--name", "", "--parent-dir", "e1"}, "Error: --name 不能为空或只含空白" + kEmpty},
      {{"create", "--name", "\t", "--parent-dir", "e1", "--dry-run"},
       "Error: --name 不能为空或只含空白（收到 \"\\t\"）\n"},
      {{"mkdir", "", "--parent", "p1"}, "Error: 参数 <name> 不能为空或只含空白" + kEmpty},
      {{"mkdir", "ODS", "--parent", " "}, "Error: --parent 不能为空或只含空白（收到 \" \"）\n"},
      {{"mkdir-pair", " ", "--etl-parent", "e0", "--ds-parent", "d0"},
       "Error: 参数 <name> 不能为空或只含空白（收到 \" \"）\n"},
      {{"mkdir-pair", "ODS", "--etl-parent", "e0", "--ds-parent", ""}, "Error: --ds-parent 不能为空或只含空白" + kEmpty},
      {{"move", "a", "", "--dir-id", "d1"}, "Error: 第 2 个参数 <etl_id> 不能为空或只含空白" + kEmpty},
      {{"move", " ", "--dir-id", "target"}, "Error: 参数 <etl_id> 不能为空或只含空白（收到 \" \"）\n"},
      {{"preview", "a", "\u3000", "--dir", "/nonexistent"}, "Error: 第 2 个参数 <node_id> 不能为空或只含空白（收到 \"\\u3000\"）\n"},
      {{"rmdir", "", "--yes"}, "Error: 参数 <dir_id> 不能为空或只含空白" + kEmpty},
      {{"run", "", "--wait"}, "Error: 参数 <etl_id> 不能为空或只含空白" + kEmpty},
      {{"schedule", " ", "--disable"}, "Error: 参数 <etl_id> 不能为空或只含空白（收到 \" \"）\n"},
      {{"go2json", "--script-dir", ""}, "Error: --script-dir 不能为空或只含空白" + kEmpty},
      {{"json2go", "--input", "in.json", "--output-dir", " "}, "Error: --output-dir 不能为空或只含空白（收到 \" \"）\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    FakeKestrum fake;
    // Every request would succeed with usable ids, so a command that failed to refuse would run on
    // and be caught by the checks below.
    fake.Default(Answer::Ok(R"({"dataFlowId":"f9","dirId":"n9","taskId":"t9"})"));
    const std::set<std::string> before = Entries(fake.Dir());
    // TMPDIR points into the watched directory, so stray temporary files would show up as well.
    Ran r = RunDrovan(fake, c.args, {"TMPDIR=" + fake.Dir()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_TRUE(fake.Calls().empty()) << ::testing::PrintToString(Requests(fake));
    // No workspace, default or named, and nothing else.
    std::set<std::string> after = Entries(fake.Dir());
    // The log belongs to the fake platform, not to the command; erasing a name that is absent does
    // nothing.
    after.erase("calls.log");
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace drovan::testprogram
