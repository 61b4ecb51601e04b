// The execution order, the error and usage output, suggestions and the help
// texts of the command tree.
#include <gtest/gtest.h>

#include <sstream>

#include "base/cli/cli.h"

namespace drovan::cli {
namespace {

// A small tree: app { get <id>, list, secret (hidden), group { leaf } }.
struct App {
  // The callbacks installed below capture this, so an App must stay where it was constructed.
  std::unique_ptr<Command> root;
  // Entries accumulate over runs, as do the two streams, so tests that compare exact output use a
  // fresh App for each run.
  std::vector<std::string> log;  // "hook:<cmd>", "run:<cmd>:<args>"
  std::ostringstream out, err;
  // Returned by each recording action; set it before Run to make the action fail. The default is
  // no error.
  Error action_error;

  explicit App(bool hook_silences_usage = true) {
    root = std::make_unique<Command>("app", "App short", "App long text about app.\n");
    root->PersistentFlags().Bool("verbose", "v", false, "verbose output");
    root->PersistentFlags().String("dir", "", "", "work dir");
    root->persistent_pre_run = [this, hook_silences_usage](Command& cmd, const std::vector<std::string>&) {
      // Set from inside the hook, so errors found before the hook still print the usage text and
      // later ones do not. The tests use this to tell the two phases apart.
      if (hook_silences_usage) cmd.Root().silence_usage = true;
      log.push_back("hook:" + cmd.Name());
    };
    // One recorder serves all actions. Each argument is followed by ";", so
    // "run:list:extra;words;" shows where one ends and the next begins.
    auto record = [this](Command& cmd, const std::vector<std::string>& args) -> Error {
      std::string line = "run:" + cmd.Name() + ":";
      for (const auto& a : args) line += a + ";";
      log.push_back(line);
      return action_error;
    };
    auto get = std::make_unique<Command>("get <id>", "Get one thing");
    get->args = ExactArgs(1);
    get->action = record;
    get->Flags().String("name", "n", "", "the name");
    get->Flags().String("mode", "", "fast", "the mode");
    get->Flags().Bool("all", "a", false, "everything");
    // Marked in the order name, all, the reverse of alphabetical, so that the sorted error message
    // can be told from registration order.
    get->MarkFlagRequired("name");
    get->MarkFlagRequired("all");
    root->AddCommand(std::move(get));
    auto list = std::make_unique<Command>("list", "List things");
    list->action = record;
    root->AddCommand(std::move(list));
    auto secret = std::make_unique<Command>("secret", "Not listed");
    // Hidden affects listings and suggestions only; HiddenCommandRuns checks that the command can
    // still be called.
    secret->hidden = true;
    secret->action = record;
    root->AddCommand(std::move(secret));
    auto group = std::make_unique<Command>("group", "A group");
    auto leaf = std::make_unique<Command>("leaf", "A leaf");
    leaf->action = record;
    group->AddCommand(std::move(leaf));
    root->AddCommand(std::move(group));
    root->SetOut(out);
    root->SetErr(err);
  }

  ExecuteResult Run(const std::vector<std::string>& args) { return root->ExecuteC(args); }
};

// Expected usage of "get", shared by several tests. Flags are sorted by long name, the root's
// persistent flags have their own section with its own column width, and only the non-empty
// default "fast" is shown.
const char kGetUsage[] =
    "Usage:\n"
    "  app get <id> [flags]\n"
    "\n"
    "Flags:\n"
    "  -a, --all           everything\n"
    "  -h, --help          help for get\n"
    "      --mode string   the mode (default \"fast\")\n"
    "  -n, --name string   the name\n"
    "\n"
    "Global Flags:\n"
    "      --dir string   work dir\n"
    "  -v, --verbose      verbose output\n";

// Mixes a root flag before the command, a separate value, a short switch and the "=" form; only
// "x" may be left as an argument.
TEST(Execute, RunsActionWithParsedFlagsAndArgs) {
  App app;
  ExecuteResult r = app.Run({"-v", "get", "x", "--name", "n1", "-a", "--mode=slow"});
  EXPECT_FALSE(r.error) << r.error.Text();
  ASSERT_NE(r.command, nullptr);
  EXPECT_EQ(r.command->Name(), "get");
  EXPECT_EQ(app.log, (std::vector<std::string>{"hook:get", "run:get:x;"}));
  EXPECT_TRUE(r.command->Flags().GetBool("verbose"));
  EXPECT_EQ(r.command->Flags().GetString("mode"), "slow");
  // The persistent flag parsed on the subcommand is the root's flag.
  EXPECT_TRUE(app.root->PersistentFlags().GetBool("verbose"));
  EXPECT_EQ(app.out.str(), "");
  EXPECT_EQ(app.err.str(), "");
}

// "list" is also a command name. The search for the command must know that --dir takes a value and
// skip it, or "list" would run instead of "get".
TEST(Execute, FlagValueBeforeCommandIsNotTakenForTheCommand) {
  App app;
  ExecuteResult r = app.Run({"--dir", "list", "get", "x", "-n", "a", "-a"});
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.command->Name(), "get");
  EXPECT_EQ(r.command->Flags().GetString("dir"), "list");
}

TEST(Execute, FlagErrorPrintsUsageAndRunsNothing) {
  App app;
  ExecuteResult r = app.Run({"get", "x", "--bad"});
  EXPECT_EQ(r.error.Text(), "unknown flag: --bad");
  EXPECT_TRUE(app.log.empty());
  // Parsing fails before the hook can silence the usage text, so it follows the error, with one
  // more line break after it.
  EXPECT_EQ(app.err.str(), std::string("Error: unknown flag: --bad\n") + kGetUsage + "\n");
  EXPECT_EQ(app.out.str(), "");
}

TEST(Execute, HelpFlagPrintsHelpWithoutHook) {
  App app;
  // --help does not end parsing: a bad flag after it is still reported.
  ExecuteResult r = app.Run({"get", "--help", "--bad-after-help-is-an-error"});
  EXPECT_EQ(r.error.Text(), "unknown flag: --bad-after-help-is-an-error");
  App ok;
  // Neither the id nor the required flags are given, so help has to be handled before those
  // checks.
  r = ok.Run({"get", "-h"});
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(ok.log.empty());
  EXPECT_EQ(ok.out.str(), std::string("Get one thing\n\n") + kGetUsage);
  EXPECT_EQ(ok.err.str(), "");
}

TEST(Execute, ArgumentRuleFailsBeforeHookWithUsage) {
  App app;
  ExecuteResult r = app.Run({"get"});
  EXPECT_EQ(r.error.Text(), "accepts 1 arg(s), received 0");
  EXPECT_TRUE(app.log.empty());
  EXPECT_EQ(app.err.str(), std::string("Error: accepts 1 arg(s), received 0\n") + kGetUsage + "\n");
}

TEST(Execute, RequiredFlagsCheckedAfterHookSortedByName) {
  App app;
  // The argument count is right here, so the run passes the argument rule and the hook before the
  // missing flags are noticed.
  ExecuteResult r = app.Run({"get", "x"});
  EXPECT_EQ(r.error.Text(), "required flag(s) \"all\", \"name\" not set");
  EXPECT_EQ(app.log, (std::vector<std::string>{"hook:get"}));
  // The hook switched the usage text off.
  EXPECT_EQ(app.err.str(), "Error: required flag(s) \"all\", \"name\" not set\n");

  App loud(/*hook_silences_usage=*/false);
  // With -a given only "name" is missing, and with the hook leaving silence_usage alone the usage
  // text appears again.
  r = loud.Run({"get", "x", "-a"});
  EXPECT_EQ(r.error.Text(), "required flag(s) \"name\" not set");
  EXPECT_EQ(loud.err.str(), std::string("Error: required flag(s) \"name\" not set\n") + kGetUsage + "\n");
}

TEST(Execute, ActionErrorIsPrintedOnce) {
  App app;
  app.action_error = Error::New("boom");
  // "list" sets no argument rule, so the extra words are accepted and reach the action.
  ExecuteResult r = app.Run({"list", "extra", "words"});
  EXPECT_EQ(r.error.Text(), "boom");
  EXPECT_EQ(app.log, (std::vector<std::string>{"hook:list", "run:list:extra;words;"}));
  EXPECT_EQ(app.err.str(), "Error: boom\n");
}

TEST(Execute, UnknownCommandGetsSuggestions) {
  App app;
  ExecuteResult r = app.Run({"lst"});
  // "list" is one inserted letter away from "lst" and "get" two replaced ones; both are offered,
  // and the usage text gives way to a one-line hint.
  EXPECT_EQ(app.err.str(),
            "Error: unknown command \"lst\" for \"app\"\n\nDid you mean this?\n\tget\n\tlist\n\n"
            "Run 'app --help' for usage.\n");
  // When no subcommand matches, the result names the root, the last command reached.
  EXPECT_EQ(r.command, app.root.get());
  EXPECT_TRUE(app.log.empty());

  App far;
  far.Run({"-v", "zzzzzz"});
  // Without suggestions the blank lines around that block disappear too.
  EXPECT_EQ(far.err.str(), "Error: unknown command \"zzzzzz\" for \"app\"\nRun 'app --help' for usage.\n");

  // Hidden commands are never suggested; prefixes are, in registration order.
  App prefix;
  prefix.Run({"secre"});
  EXPECT_EQ(prefix.err.str(), "Error: unknown command \"secre\" for \"app\"\nRun 'app --help' for usage.\n");
  EXPECT_EQ(app.root->SuggestionsFor("g"), (std::vector<std::string>{"get", "group"}));
}

TEST(Execute, HiddenCommandRuns) {
  App app;
  EXPECT_FALSE(app.Run({"secret"}).error);
  EXPECT_EQ(app.log, (std::vector<std::string>{"hook:secret", "run:secret:"}));
}

// A command that only groups others answers with its help on the output stream, and this counts as
// success. Its hook does not run, and the usage shows only the "[command]" form because the group
// itself has no action.
TEST(Execute, ParentWithoutActionPrintsHelp) {
  App app;
  ExecuteResult r = app.Run({"group"});
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(app.log.empty());
  EXPECT_EQ(app.out.str(),
            "A group\n\n"
            "Usage:\n"
            "  app group [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        A leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for group\n"
            "\n"
            "Global Flags:\n"
            "      --dir string   work dir\n"
            "  -v, --verbose      verbose output\n"
            "\n"
            "Use \"app group [command] --help\" for more information about a command.\n");
}

TEST(Help, RootHelpListsVisibleCommandsSorted) {
  App app;
  // Giving the root an action makes it runnable, which adds the "app [flags]" usage line that the
  // group's help lacks.
  app.root->action = [](Command& c, const std::vector<std::string>&) { return c.Help(); };
  ASSERT_FALSE(app.Run({}).error);
  // "completion" and "help" are not registered by App; the library adds them. "group" comes before
  // "list" although it was added later, and "secret" is absent.
  EXPECT_EQ(app.out.str(),
            "App long text about app.\n"
            "\n"
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  get         Get one thing\n"
            "  group       A group\n"
            "  help        Help about any command\n"
            "  list        List things\n"
            "\n"
            "Flags:\n"
            "      --dir string   work dir\n"
            "  -h, --help         help for app\n"
            "  -v, --verbose      verbose output\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(Help, HelpCommand) {
  App app;
  ASSERT_FALSE(app.Run({"help", "get"}).error);
  EXPECT_EQ(app.out.str(), std::string("Get one thing\n\n") + kGetUsage);

  App unknown;
  // An unknown topic is not an error for the caller: the complaint and the root's usage go to the
  // error stream and the result stays empty.
  ASSERT_FALSE(unknown.Run({"help", "nosuch"}).error);
  EXPECT_EQ(unknown.out.str(), "");
  // The first 40 characters are 30 for the topic line with its line break, 7 for "Usage:" with its
  // own, and the 3 that begin the next line.
  EXPECT_EQ(unknown.err.str().substr(0, 40), "Unknown help topic [`nosuch`]\nUsage:\n  a");

  App help_help;
  ASSERT_FALSE(help_help.Run({"help", "help"}).error);
  // rfind from position 0 gives 0 only if the text starts with the expected part; what follows is
  // left unchecked.
  EXPECT_EQ(help_help.out.str().rfind("Help provides help for any command in the application.\n"
                                      "Simply type app help [path to command] for full details.\n\n"
                                      "Usage:\n  app help [command] [flags]\n",
                                      0),
            0u);
}

// The blanks and line breaks that end long_help are trimmed, so exactly one empty line precedes
// "Usage:". No flags are defined, hence neither "[flags]" nor a flag section.
TEST(Help, ExamplesAliasesAndTrailingSpace) {
  Command root("tool", "short");
  root.long_help = "long text \n\n";
  root.example = "  tool run";
  root.aliases = {"t"};
  root.action = [](Command&, const std::vector<std::string>&) -> Error { return {}; };
  EXPECT_EQ(root.HelpString(),
            "long text\n\nUsage:\n  tool\n\nAliases:\n  tool, t\n\nExamples:\n  tool run\n");
}

// Each rule is built first and then called with a command and its arguments; an empty Error means
// they are accepted. Two arguments are tried against limits on both sides of 2.
TEST(ArgsRules, Messages) {
  Command c("x");
  const std::vector<std::string> two = {"a", "b"};
  // The first surplus argument is reported as an unknown command, not as a wrong count.
  EXPECT_EQ(NoArgs()(c, two).Text(), "unknown command \"a\" for \"x\"");
  EXPECT_FALSE(ArbitraryArgs()(c, two));
  EXPECT_EQ(ExactArgs(1)(c, two).Text(), "accepts 1 arg(s), received 2");
  EXPECT_EQ(MinimumNArgs(3)(c, two).Text(), "requires at least 3 arg(s), only received 2");
  EXPECT_EQ(MaximumNArgs(1)(c, two).Text(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(RangeArgs(3, 4)(c, two).Text(), "accepts between 3 and 4 arg(s), received 2");
  // The upper bound is inclusive: two arguments satisfy a range of 1 to 2.
  EXPECT_FALSE(RangeArgs(1, 2)(c, two));
}

}  // namespace
}  // namespace drovan::cli
