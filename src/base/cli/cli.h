// A small command-line framework in the manner of Go's cobra and pflag.
//
// Commands form a tree. Each command has a use line (its first word is its
// name), short and long help, an example text, an optional argument rule, an
// optional action and its own flags; persistent flags apply to the command
// and to everything below it. Executing the root resolves the command from
// the leading words, parses flags, answers help requests, checks the
// argument rule, runs the root's persistent pre-run hook, checks required
// flags and runs the action, printing errors and usage the way cobra does
// (English texts, "Error: <text>" on standard error). The framework adds the
// `help` and `completion` commands, the help flag, and the hidden
// `__complete` command that the generated shell scripts call.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace drovan::cli {

enum class FlagType { kBool,
                      kInt,
                      kString,
                      kStringSlice };

// One flag: its definition and, after parsing, its value.
struct Flag {
  std::string name;
  std::string shorthand;  // empty or one character
  std::string usage;
  FlagType type = FlagType::kString;
  std::string def_value;         // the default in its text form ("false", "0", "", "[]")
  std::string no_opt_def_value;  // value taken when the flag is given without one ("true" for bools)
  bool changed = false;          // set on the command line
  bool hidden = false;
  bool required = false;

  bool bool_value = false;
  int64_t int_value = 0;
  std::string string_value;
  std::vector<std::string> list_value;

  // Sets the value from its command-line text, as pflag's Value.Set does.
  Error Set(const std::string& text);
  // The current value in pflag's text form.
  std::string ValueString() const;
  // pflag's type name ("bool", "int", "string", "stringSlice").
  std::string TypeName() const;
};

// An ordered set of flags. Flags are shared between the set that defines
// them and the sets they are merged into, so a value parsed on a subcommand
// is the value its definer sees.
class FlagSet {
 public:
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  Flag& String(const std::string& name, const std::string& shorthand, const std::string& def, const std::string& usage);
  Flag& StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                    const std::string& usage);

  void AddFlag(std::shared_ptr<Flag> flag);
  Flag* Lookup(const std::string& name) const;
  // The shared flag of that name (none when missing).
  std::shared_ptr<Flag> Share(const std::string& name) const;
  Flag* ShorthandLookup(char c) const;
  // Flags sorted by name, as pflag's VisitAll gives them.
  std::vector<Flag*> Sorted() const;
  bool HasAvailableFlags() const;
  bool empty() const { return flags_.empty(); }

  // Parses the arguments; positional ones are kept in Args().
  Error Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // The "  -v, --verbose   text" listing of the help output.
  std::string FlagUsages() const;

  // Typed reads; a missing flag or one of another type gives the zero value.
  bool GetBool(const std::string& name) const;
  int64_t GetInt(const std::string& name) const;
  std::string GetString(const std::string& name) const;
  std::vector<std::string> GetStringSlice(const std::string& name) const;
  bool Changed(const std::string& name) const;

 private:
  Flag& Define(Flag f);
  // `next` indexes the word after s in args; a value taken from it moves it on.
  Error ParseLong(const std::string& s, const std::vector<std::string>& args, size_t& next);
  Error ParseShort(const std::string& s, const std::vector<std::string>& args, size_t& next);

  std::vector<std::shared_ptr<Flag>> flags_;
  std::map<std::string, std::shared_ptr<Flag>> by_name_;
  std::vector<std::string> args_;
};

class Command;
struct FindResult;

using Action = std::function<Error(Command& cmd, const std::vector<std::string>& args)>;
using Hook = std::function<void(Command& cmd, const std::vector<std::string>& args)>;
using ArgsRule = std::function<Error(const Command& cmd, const std::vector<std::string>& args)>;

// Argument-count rules, with cobra's messages.
ArgsRule NoArgs();
ArgsRule ArbitraryArgs();
ArgsRule ExactArgs(int n);
ArgsRule MinimumNArgs(int n);
ArgsRule MaximumNArgs(int n);
ArgsRule RangeArgs(int min, int max);

// Shell-completion directives, as the generated scripts read them.
enum CompDirective : int {
  kCompDefault = 0,
  kCompError = 1,
  kCompNoSpace = 2,
  kCompNoFileComp = 4,
  kCompFilterFileExt = 8,
  kCompFilterDirs = 16,
  kCompKeepOrder = 32,
};
// Completions ("name\tdescription") for positional arguments.
using ValidArgsFunction = std::function<std::vector<std::string>(Command& cmd, const std::vector<std::string>& args,
                                                                 const std::string& to_complete, int& directive)>;

struct ExecuteResult {
  Command* command = nullptr;  // the command resolved (none before the root was known)
  Error error;
};

class Command {
 public:
  std::string use;
  std::string short_help;
  std::string long_help;
  std::string example;
  std::vector<std::string> aliases;
  bool hidden = false;
  bool disable_flags_in_use_line = false;
  bool disable_flag_parsing = false;
  bool silence_usage = false;
  bool silence_errors = false;
  ArgsRule args;                 // none: any positional arguments are accepted (the root rejects unknown words)
  Action action;                 // none: the command is not runnable
  Hook persistent_pre_run;       // the nearest one on the path runs
  ValidArgsFunction valid_args;  // completion of positional arguments

  Command() = default;
  explicit Command(std::string use_line, std::string short_text = "", std::string long_text = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Command* AddCommand(std::unique_ptr<Command> child);
  void RemoveCommand(Command* child);
  // Subcommands sorted by name (the order of help listings).
  std::vector<Command*> Commands() const;
  // Subcommands in the order they were added.
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  Command* FindChild(const std::string& name) const;

  // Flags defined on this command, merged with the persistent flags of it
  // and of its ancestors.
  FlagSet& Flags();
  FlagSet& PersistentFlags() { return persistent_; }
  // Marks a flag of Flags() or PersistentFlags() as required; false when it does not exist.
  bool MarkFlagRequired(const std::string& name);
  // Flags of this command only (own and own persistent), and the inherited ones.
  FlagSet LocalFlags();
  FlagSet InheritedFlags();

  std::string Name() const;
  // Names from the root, separated by blanks ("drovan mkdir-pair").
  std::string CommandPath() const;
  std::string UseLine();
  bool Runnable() const { return static_cast<bool>(action); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  bool IsAvailableCommand() const;
  bool HasAlias(const std::string& name) const;
  // Names of available subcommands close to a mistyped word (cobra's rules).
  std::vector<std::string> SuggestionsFor(const std::string& typed) const;

  // Streams: standard output for help and results, standard error for
  // errors, usage after an error and the framework's notices. Inherited from
  // the parent when not set; std::cout and std::cerr at the root.
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  std::ostream& Out() const;
  std::ostream& Err() const;

  // Prints this command's help to Out().
  Error Help();
  // The usage text (ends with a line break).
  std::string UsageString();
  std::string HelpString();

  // Runs the tree (call on the root) with the arguments after the program name.
  ExecuteResult ExecuteC(const std::vector<std::string>& args);

  // Adds the help flag to this command when it has none.
  void InitDefaultHelpFlag();
  // The word that selected this command (its name or an alias).
  const std::string& CalledAs() const { return called_as_; }

 private:
  void MergePersistentFlags();
  Error Execute(const std::vector<std::string>& args);
  Error ValidateRequiredFlags();
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();
  void InitCompleteCmd(const std::vector<std::string>& args);
  friend FindResult Find(Command& root, const std::vector<std::string>& args);

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_;
  Command* help_command_ = nullptr;
  std::string called_as_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// Finds the command named by the leading words of args; returns it, the
// remaining arguments and, for an unknown first word under the root, the
// error with its suggestions.
struct FindResult {
  Command* command = nullptr;
  std::vector<std::string> args;
  Error error;
};
FindResult Find(Command& root, const std::vector<std::string>& args);

// The shell-completion scripts for the tree whose root is given.
std::string BashCompletion(Command& root, bool descriptions);
std::string ZshCompletion(Command& root, bool descriptions);
std::string FishCompletion(Command& root, bool descriptions);
std::string PowerShellCompletion(Command& root, bool descriptions);

}  // namespace drovan::cli
