// The hidden __complete command and the completion command.
#include <gtest/gtest.h>

#include <sstream>

#include "base/cli/cli.h"

namespace drovan::cli {
namespace {

// Builds the small program that the runs work on. The names are chosen for their prefixes: "e"
// fits edit, export and edge, but edge is hidden, so the expected list for "e" is edit and export.
// A changed name, description or flag here changes the expected text in the tables below.
std::unique_ptr<Command> Tree() {
  auto ok = [](Command&, const std::vector<std::string>&) -> Error { return {}; };
  auto root = std::make_unique<Command>("app", "App");
  root->action = ok;
  // Persistent flags of the root are offered under its subcommands too, so --dir and --verbose
  // head the list for edit.
  root->PersistentFlags().Bool("verbose", "v", false, "verbose output");
  root->PersistentFlags().String("dir", "", "", "work dir");
  // The first word of the use line is the name that gets completed. Only the first line of the
  // description goes into a candidate, so "second line" must not show up in the output.
  auto edit = std::make_unique<Command>("edit <id>", "Edit one\nsecond line");
  edit->action = ok;
  edit->Flags().String("mode", "m", "", "the mode");
  edit->Flags().StringSlice("tag", "", {}, "tags");
  root->AddCommand(std::move(edit));
  auto mk = std::make_unique<Command>("mkdir <name>", "Make a directory");
  mk->action = ok;
  mk->Flags().String("parent", "", "", "parent id");
  mk->Flags().String("type", "", "ETL", "dir type");
  // While a required flag is missing it is offered alone: after "mkdir x" only --parent comes up,
  // and --type is found once "--parent p" is on the line.
  mk->MarkFlagRequired("parent");
  root->AddCommand(std::move(mk));
  auto export_cmd = std::make_unique<Command>("export", "Export");
  export_cmd->action = ok;
  root->AddCommand(std::move(export_cmd));
  auto hidden = std::make_unique<Command>("edge", "Hidden");
  hidden->hidden = true;
  hidden->action = ok;
  root->AddCommand(std::move(hidden));
  return root;
}

struct Outcome {
  std::string out, err;
  Error error;
};

// Each call makes its own tree, so a flag given in one case cannot count as given in the next. The
// two streams are kept apart because candidates and diagnostics are checked separately.
Outcome RunTree(const std::vector<std::string>& args) {
  auto root = Tree();
  std::ostringstream out, err;
  root->SetOut(out);
  root->SetErr(err);
  ExecuteResult r = root->ExecuteC(args);
  return {out.str(), err.str(), r.error};
}

TEST(Complete, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The last argument is the word being typed, empty when a new word starts. The output is one
  // candidate a line and then a directive: ":4" means no file names, ":0" leaves the shell its
  // default. In {"--dir", "x", "mk"} the x is taken as the value of --dir, so mk is still
  // completed as a command of the root.
  const Case cases[] = {
      {{"__complete", "ed"}, "edit\tEdit one\n:4\n"},
      {{"__completeNoDesc", "e"}, "edit\nexport\n:4\n"},
      {{"__complete", ""},
       "completion\tGenerate the autocompletion script for the specified shell\nedit\tEdit one\n"
       "export\tExport\nhelp\tHelp about any command\nmkdir\tMake a directory\n:4\n"},
      {{"__complete", "-v", "ex"}, "export\tExport\n:4\n"},
      {{"__complete", "--dir", "x", "mk"}, "mkdir\tMake a directory\n:4\n"},
      // Required flags come first, and alone, when a flag is being typed.
      {{"__complete", "mkdir", "x", "--"}, "--parent\tparent id\n:4\n"},
      {{"__complete", "mkdir", "x", ""}, "--parent\tparent id\n:0\n"},
      {{"__complete", "mkdir", "x", "--parent", "p", "--t"}, "--type\tdir type\n:4\n"},
      {{"__complete", "edit", "-"},
       "--dir\twork dir\n--verbose\tverbose output\n-v\tverbose output\n--help\thelp for edit\n-h\thelp for edit\n"
       "--mode\tthe mode\n-m\tthe mode\n--tag\ttags\n:4\n"},
      // A flag already given is not offered again, a list flag is.
      {{"__complete", "edit", "-m", "x", "--tag", "a", "--"},
       "--dir\twork dir\n--verbose\tverbose output\n--help\thelp for edit\n--tag\ttags\n:4\n"},
      // Values of flags: nothing to offer, the shell completes file names.
      {{"__complete", "edit", "--mode", ""}, ":0\n"},
      {{"__complete", "edit", "--mode="}, ":0\n"},
      {{"__complete", "help", "e"}, "edit\tEdit one\nexport\tExport\n:4\n"},
      {{"__complete", "completion", ""},
       "bash\tGenerate the autocompletion script for bash\nfish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\nzsh\tGenerate the autocompletion script for zsh\n:4\n"},
      {{"__complete", "completion", "bash", ""}, ":4\n"},
  };
  for (const Case& c : cases) {
    Outcome o = RunTree(c.args);
    EXPECT_FALSE(o.error) << c.args.back();
    // The subtraction is unsigned, so each case needs at least two arguments; with one, the index
    // would wrap around.
    EXPECT_EQ(o.out, c.out) << c.args[c.args.size() - 2] << " " << c.args.back();
  }
}

TEST(Complete, DirectiveReportAndErrors) {
  Outcome o = RunTree({"__complete", "ed"});
  EXPECT_EQ(o.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  // When the words before the cursor cannot be resolved, out still ends in a directive and the
  // reason goes to err, where it does not mix with the candidates.
  o = RunTree({"__complete", "edit", "--nosuch", ""});
  EXPECT_EQ(o.out, ":0\n");
  EXPECT_EQ(o.err,
            "[Error] Subcommand 'edit' does not support flag 'nosuch'\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
  o = RunTree({"__complete", "nosuch", ""});
  EXPECT_EQ(o.err,
            "[Error] unable to find a command for arguments: [nosuch]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
  // The request command exists only while it is called.
  o = RunTree({"__complet"});
  EXPECT_NE(o.err.find("unknown command \"__complet\""), std::string::npos);
}

TEST(CompletionCommand, ScriptsNameTheProgramAndTheRequest) {
  struct Case {
    const char* shell;
    const char* must_contain;
  };
  const Case cases[] = {
      {"bash", "complete -o default -F __app_complete app"},
      {"zsh", "#compdef app\ncompdef _app app\n"},
      {"fish", "complete -c app -n '__app_prepare_completions' -f -a '$__app_comp_results'"},
      {"powershell", "Register-ArgumentCompleter -Native -CommandName 'app'"},
  };
  for (const Case& c : cases) {
    Outcome o = RunTree({"completion", c.shell});
    EXPECT_FALSE(o.error);
    EXPECT_NE(o.out.find(c.must_contain), std::string::npos) << c.shell;
    // The spaces around the name matter: " __complete " cannot match inside "__completeNoDesc",
    // which keeps the two forms of the script apart.
    EXPECT_NE(o.out.find(" __complete "), std::string::npos) << c.shell;
    Outcome nodesc = RunTree({"completion", c.shell, "--no-descriptions"});
    EXPECT_NE(nodesc.out.find(" __completeNoDesc "), std::string::npos) << c.shell;
  }
  Outcome bad = RunTree({"completion", "bash", "extra"});
  EXPECT_EQ(bad.error.Text(), "unknown command \"extra\" for \"app completion bash\"");
  Outcome bare = RunTree({"completion"});
  EXPECT_FALSE(bare.error);
  // 62 is the length of the expected text, so the number and the literal have to change together.
  EXPECT_EQ(bare.out.substr(0, 62), "Generate the autocompletion script for app for the specified s");
}

}  // namespace
}  // namespace drovan::cli
