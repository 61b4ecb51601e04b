// The command tree: lookup, execution order, help and usage texts.
#include <algorithm>
#include <iostream>

#include "base/cli/cli.h"
#include "base/cli/internal.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"

namespace drovan::cli {

using internal::TrimTrailingSpace;

namespace {

// Smallest width of the name column under "Available Commands"; UsageString widens it when a
// child's name is longer.
constexpr size_t kMinNamePadding = 11;

// A string shorter than the prefix simply compares unequal, so no length check is needed first.
bool HasPrefix(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// False for an unknown flag as well, so TakesNextWord treats an undefined "--name" as one that
// takes the following word.
bool HasNoOptDefVal(const std::string& name, const FlagSet& fs) {
  Flag* f = fs.Lookup(name);
  return f != nullptr && !f->no_opt_def_value.empty();
}

// Looks at the first character only, since a shorthand is a single character. An unknown one gives
// false, as with long names.
bool ShortHasNoOptDefVal(const std::string& name, const FlagSet& fs) {
  if (name.empty()) return false;
  Flag* f = fs.ShorthandLookup(name[0]);
  return f != nullptr && !f->no_opt_def_value.empty();
}

// True for "--name" without "=" of a flag that needs a value, and for "-x"
// of such a shorthand: the word after it is the flag's value.
bool TakesNextWord(const std::string& s, const FlagSet& flags) {
  // "--name=value" carries its own value, so the next word is free to be a command.
  if (s.find('=') != std::string::npos) return false;
  // A bare "--" would pass here as a flag with an empty name; both callers stop at it before
  // asking.
  if (HasPrefix(s, "--")) return !HasNoOptDefVal(s.substr(2), flags);
  // Just the two-character form can claim the next word: "-ofile" is taken as complete in itself,
  // and a lone "-" is no flag.
  return HasPrefix(s, "-") && s.size() == 2 && !ShortHasNoOptDefVal(s.substr(1), flags);
}

// The words of args that are not flags or flag values.
std::vector<std::string> StripFlags(const std::vector<std::string>& args, Command& c) {
  std::vector<std::string> commands;
  // The set holds inherited flags only after MergePersistentFlags, which Find runs on each command
  // before calling this. Without it, an inherited bool would look unknown and swallow the command
  // word after it.
  FlagSet& flags = c.Flags();
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    // Everything after "--" is positional and can't name a command.
    if (s == "--") break;
    if (HasPrefix(s, "-") && TakesNextWord(s, flags)) {
      // The next word is this flag's value; at the end nothing more can be a command.
      if (args.size() - (i + 1) <= 1) break;
      i++;
      continue;
    }
    // Flags that carry their value or need none end up here and are dropped, as are empty words
    // and a lone "-".
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Removes the first x that stands as a word of its own, passing over flag values with the same
// text. With x = "run" and a flag -o that needs a value, {"-o", "run", "run", "a"} becomes {"-o",
// "run", "a"}. The walk must use the same TakesNextWord test as StripFlags, or the two would
// disagree on which word is the command.
std::vector<std::string> ArgsMinusFirstX(const std::vector<std::string>& args, const std::string& x, Command& c) {
  FlagSet& flags = c.Flags();
  for (size_t pos = 0; pos < args.size(); pos++) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (HasPrefix(s, "-") && TakesNextWord(s, flags)) {
      pos++;
      continue;
    }
    if (!HasPrefix(s, "-") && s == x) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  // x did not occur before "--" as a plain word, so the arguments come back unchanged.
  return args;
}

// Children are tried in the order they were added, name and alias together, so an earlier child's
// alias wins over a later child's name.
Command* FindNext(Command& c, const std::string& next) {
  for (const auto& child : c.Children()) {
    if (child->Name() == next || child->HasAlias(next)) return child.get();
  }
  return nullptr;
}

// Builds a tail for the "unknown command" message: it opens with a blank line to set the list
// apart, and is empty when nothing is close.
std::string FindSuggestions(const Command& c, const std::string& arg) {
  std::vector<std::string> s = c.SuggestionsFor(arg);
  if (s.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const std::string& name : s) out += "\t" + name + "\n";
  return out;
}

// The check made for a command without an argument rule: the root rejects
// words that name no subcommand; any other command takes them.
Error LegacyArgs(Command& c, const std::vector<std::string>& args) {
  // A program without subcommands has no command words to mistype, so its arguments are plain
  // positionals.
  if (!c.HasSubCommands()) return {};
  if (c.Parent() == nullptr && !args.empty()) {
    return Error::New("unknown command " + text::Quote(args[0]) + " for " + text::Quote(c.CommandPath()) +
                      FindSuggestions(c, args[0]));
  }
  return {};
}

std::string Count(int n) { return std::to_string(n); }

}  // namespace

ArgsRule NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Error {
    if (!args.empty()) {
      // A stray positional is reported as an unknown command, even when the command that refuses
      // it is a leaf.
      return Error::New("unknown command " + text::Quote(args[0]) + " for " + text::Quote(cmd.CommandPath()));
    }
    return {};
  };
}

ArgsRule ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> Error { return {}; };
}

ArgsRule ExactArgs(int n) {
  // n is captured by value because the rule is stored in Command::args and runs long after this
  // call has returned.
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    int got = static_cast<int>(args.size());
    if (got != n) return Error::New("accepts " + Count(n) + " arg(s), received " + Count(got));
    return {};
  };
}

ArgsRule MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    int got = static_cast<int>(args.size());
    if (got < n) return Error::New("requires at least " + Count(n) + " arg(s), only received " + Count(got));
    return {};
  };
}

ArgsRule MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    int got = static_cast<int>(args.size());
    if (got > n) return Error::New("accepts at most " + Count(n) + " arg(s), received " + Count(got));
    return {};
  };
}

ArgsRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const std::vector<std::string>& args) -> Error {
    int got = static_cast<int>(args.size());
    // Both ends are inclusive: RangeArgs(1, 3) accepts 1, 2 or 3 arguments and refuses 0 and 4.
    if (got < min || got > max) {
      return Error::New("accepts between " + Count(min) + " and " + Count(max) + " arg(s), received " + Count(got));
    }
    return {};
  };
}

Command::Command(std::string use_line, std::string short_text, std::string long_text)
    : use(std::move(use_line)), short_help(std::move(short_text)), long_help(std::move(long_text)) {}

// The parent takes ownership. The returned pointer stays valid while other children are added,
// since the vector moves the unique_ptrs and not the commands; it ends with RemoveCommand or the
// parent. child must not be null.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Destroys the child and everything below it, so pointers into that subtree dangle afterwards. A
// command that is not a direct child is left alone.
void Command::RemoveCommand(Command* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return;
  // Cleared before the erase; otherwise the next InitDefaultHelpCmd would look for a command that
  // is gone.
  if (help_command_ == child) help_command_ = nullptr;
  children_.erase(it);
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // Stable, so children with equal names keep the order in which they were added.
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }
const Command& Command::Root() const { return parent_ ? parent_->Root() : *this; }

Command* Command::FindChild(const std::string& name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

// No merge happens here: persistent flags show up in this set once MergePersistentFlags has run,
// which Find, Execute and the help texts see to.
FlagSet& Command::Flags() { return flags_; }

void Command::MergePersistentFlags() {
  // Flags are shared by pointer, so a value parsed here is the definer's value.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    FlagSet& p = c->persistent_;
    for (Flag* f : p.Sorted()) {
      // The walk goes from this command up to the root and keeps the first flag of each name, so
      // the nearest definition shadows those further up. The same check makes repeated merges
      // harmless.
      if (flags_.Lookup(f->name) == nullptr) flags_.AddFlag(p.Share(f->name));
    }
  }
}

// The mark sits on the shared Flag object, so marking a persistent flag makes it required for
// every command it is merged into. ValidateRequiredFlags enforces it.
bool Command::MarkFlagRequired(const std::string& name) {
  Flag* f = flags_.Lookup(name);
  if (f == nullptr) f = persistent_.Lookup(name);
  if (f == nullptr) return false;
  f->required = true;
  return true;
}

FlagSet Command::InheritedFlags() {
  MergePersistentFlags();
  FlagSet out;
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (Flag* f : p->persistent_.Sorted()) {
      // A flag of the command's own that shadows an ancestor's is local.
      Flag* mine = flags_.Lookup(f->name);
      if (mine != nullptr && mine != f) continue;
      // Needed when a persistent flag was added here after an ancestor's flag of that name had
      // already been merged: flags_ then still holds the ancestor's object, and the test above
      // lets it through.
      if (persistent_.Lookup(f->name) != nullptr) continue;
      // Nearer ancestors come first, so their flag is kept over one of the same name higher up.
      if (out.Lookup(f->name) == nullptr) out.AddFlag(p->persistent_.Share(f->name));
    }
  }
  return out;
}

FlagSet Command::LocalFlags() {
  MergePersistentFlags();
  FlagSet inherited = InheritedFlags();
  FlagSet out;
  for (FlagSet* set : {&flags_, &persistent_}) {
    for (Flag* f : set->Sorted()) {
      // After the merge flags_ also holds the ancestors' flags. They are told apart by object and
      // not by name, so a flag that shadows an inherited one still counts as local.
      if (inherited.Lookup(f->name) == f) continue;
      // The command's own persistent flags were merged into flags_ too and come round again with
      // the second set.
      if (out.Lookup(f->name) == nullptr) out.AddFlag(set->Share(f->name));
    }
  }
  return out;
}

// The first word of the use line: "help [command]" gives "help".
std::string Command::Name() const {
  size_t sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (disable_flags_in_use_line) return line;
  // Merged first so that a command with nothing but inherited flags still gets "[flags]".
  MergePersistentFlags();
  if (flags_.HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

bool Command::IsAvailableCommand() const {
  if (hidden) return false;
  // The built-in help command does not count, so it alone never makes a parent look as if it had
  // subcommands to offer. Listings that want it add it themselves.
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  // A command without an action is available when something below it is.
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAlias(const std::string& name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

std::vector<std::string> Command::SuggestionsFor(const std::string& typed) const {
  std::vector<std::string> out;
  for (const auto& c : children_) {
    if (!c->IsAvailableCommand()) continue;
    // Case is ignored. "exprot" is two edits from "export" and is suggested; "ex" is four edits
    // away but qualifies as a prefix.
    bool close = text::Levenshtein(text::ToLower(typed), text::ToLower(c->Name())) <= 2;
    bool prefix = HasPrefix(text::ToLower(c->Name()), text::ToLower(typed));
    if (close || prefix) out.push_back(c->Name());
  }
  return out;
}

std::ostream& Command::Out() const {
  if (out_ != nullptr) return *out_;
  return parent_ != nullptr ? parent_->Out() : std::cout;
}

std::ostream& Command::Err() const {
  if (err_ != nullptr) return *err_;
  return parent_ != nullptr ? parent_->Err() : std::cerr;
}

namespace {

// A help topic is a visible command with no action whose whole subtree is the same; one runnable
// or hidden descendant disqualifies it. A childless command without an action qualifies.
bool IsAdditionalHelpTopic(const Command& c) {
  if (c.Runnable() || c.hidden) return false;
  for (const auto& sub : c.Children()) {
    if (!IsAdditionalHelpTopic(*sub)) return false;
  }
  return true;
}

}  // namespace

std::string Command::UsageString() {
  MergePersistentFlags();
  // Each section brings its own leading line breaks and the text ends without one until the
  // return, so an absent section leaves no gap.
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  if (HasAvailableSubCommands()) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const std::string& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (HasAvailableSubCommands()) {
    size_t padding = kMinNamePadding;
    // Measured over all children, hidden ones included, so a long hidden name also widens the
    // column.
    for (const auto& c : children_) padding = std::max(padding, c->Name().size());
    s += "\n\nAvailable Commands:";
    for (Command* c : Commands()) {
      // The help command is let in by name because IsAvailableCommand excludes it.
      if (c->IsAvailableCommand() || c->Name() == "help") {
        s += "\n  " + text::PadRight(c->Name(), padding) + " " + c->short_help;
      }
    }
  }
  FlagSet local = LocalFlags();
  if (local.HasAvailableFlags()) s += "\n\nFlags:\n" + TrimTrailingSpace(local.FlagUsages());
  FlagSet inherited = InheritedFlags();
  if (inherited.HasAvailableFlags()) s += "\n\nGlobal Flags:\n" + TrimTrailingSpace(inherited.FlagUsages());
  std::vector<Command*> topics;
  for (Command* c : Commands()) {
    if (IsAdditionalHelpTopic(*c)) topics.push_back(c);
  }
  if (!topics.empty()) {
    size_t padding = 0;
    for (const auto& c : children_) padding = std::max(padding, c->CommandPath().size());
    s += "\n\nAdditional help topics:";
    for (Command* c : topics) s += "\n  " + text::PadRight(c->CommandPath(), padding) + " " + c->short_help;
  }
  if (HasAvailableSubCommands()) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

std::string Command::HelpString() {
  MergePersistentFlags();
  std::string s;
  const std::string& text = long_help.empty() ? short_help : long_help;
  if (!text.empty()) s += TrimTrailingSpace(text) + "\n\n";
  // A pure help topic, with neither action nor children, shows its text alone.
  if (Runnable() || HasSubCommands()) s += UsageString();
  return s;
}

Error Command::Help() {
  Out() << HelpString();
  return {};
}

void Command::InitDefaultHelpFlag() {
  MergePersistentFlags();
  // A "help" flag that the command defines or inherits is kept, and a second call changes nothing.
  if (flags_.Lookup("help") != nullptr) return;
  std::string name = Name();
  flags_.Bool("help", "h", false, "help for " + (name.empty() ? std::string("this command") : name));
}

Error Command::ValidateRequiredFlags() {
  // With parsing off no flag is ever marked as changed, so each required one would be reported as
  // missing.
  if (disable_flag_parsing) return {};
  std::vector<std::string> missing;
  for (Flag* f : flags_.Sorted()) {
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (missing.empty()) return {};
  std::string names;
  // Only the separators are added here; the outer quotes come from the message. Missing a and b
  // give: required flag(s) "a", "b" not set.
  for (size_t i = 0; i < missing.size(); i++) names += (i ? "\", \"" : "") + missing[i];
  return Error::New("required flag(s) \"" + names + "\" not set");
}

// Runs one resolved command; ExecuteC does the printing. ErrHelp is a signal to show help, not a
// failure.
Error Command::Execute(const std::vector<std::string>& argv) {
  InitDefaultHelpFlag();
  if (!disable_flag_parsing) {
    if (Error err = flags_.Parse(argv)) return err;
  }
  // Tested before the argument rule and the required flags, so --help works on an otherwise
  // incomplete command line.
  if (flags_.GetBool("help")) return internal::ErrHelp();
  if (!Runnable()) return internal::ErrHelp();

  // With parsing off the action gets the words untouched, flags included.
  const std::vector<std::string> positional = disable_flag_parsing ? argv : flags_.Args();
  if (args) {
    if (Error err = args(*this, positional)) return err;
  }
  // The hook nearest to this command runs and those above it are skipped, but it receives the
  // command being executed. It runs before the required flags are checked, so it takes effect even
  // if one is missing.
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->persistent_pre_run) {
      p->persistent_pre_run(*this, positional);
      break;
    }
  }
  if (Error err = ValidateRequiredFlags()) return err;
  return action(*this, positional);
}

// Descends one command per round, removing its word but leaving flags in place for Execute to
// parse. With "leaf" under "sub" and an int flag n on sub, {"sub", "--n", "3", "leaf", "x"} loses
// "sub", then "leaf", and yields leaf with {"--n", "3", "x"}.
FindResult Find(Command& root, const std::vector<std::string>& args) {
  Command* c = &root;
  std::vector<std::string> rest = args;
  while (true) {
    // Has to precede StripFlags: which words are flag values depends on the flags known at this
    // level.
    c->MergePersistentFlags();
    std::vector<std::string> words = StripFlags(rest, *c);
    if (words.empty()) break;
    Command* next = FindNext(*c, words[0]);
    if (next == nullptr) break;
    rest = ArgsMinusFirstX(rest, words[0], *c);
    next->called_as_ = words[0];
    c = next;
  }
  c->MergePersistentFlags();
  FindResult r{c, rest, {}};
  // A command with its own rule is checked later, in Execute. LegacyArgs fails for the root alone,
  // so leftover words under a subcommand give no error here.
  if (!c->args) r.error = LegacyArgs(*c, StripFlags(rest, *c));
  return r;
}

void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands()) return;
  std::unique_ptr<Command> help;
  // Reached when the tree is executed again; moving the command keeps it behind children added in
  // between.
  if (help_command_ != nullptr) {
    // Move the existing help command to the end.
    for (auto& c : children_) {
      if (c.get() == help_command_) help = std::move(c);
    }
    // The move above left a null entry, which must go before anything walks children_ and
    // dereferences it.
    children_.erase(std::remove(children_.begin(), children_.end(), nullptr), children_.end());
  } else {
    help = std::make_unique<Command>(
        "help [command]", "Help about any command",
        "Help provides help for any command in the application.\nSimply type " + Name() +
            " help [path to command] for full details.");
    help->action = [](Command& c, const std::vector<std::string>& args) -> Error {
      FindResult r = Find(c.Root(), args);
      if (r.command == nullptr || r.error) {
        // An unknown topic prints the root's usage on the error stream, yet the run still counts
        // as successful.
        c.Err() << "Unknown help topic " << internal::GoBackquoteList(args) << "\n";
        c.Root().Err() << c.Root().UsageString();
        return {};
      }
      // The topic itself is not executed, so its help flag has to be added here to appear in the
      // listing.
      r.command->InitDefaultHelpFlag();
      return r.command->Help();
    };
    help->valid_args = [](Command& c, const std::vector<std::string>& args, const std::string& to_complete,
                          int& directive) {
      std::vector<std::string> out;
      // Set before any return, so the shell does not offer file names even when the words resolve
      // to nothing.
      directive = kCompNoFileComp;
      FindResult r = Find(c.Root(), args);
      if (r.error) return out;
      for (Command* sub : r.command->Commands()) {
        if ((sub->IsAvailableCommand() || sub == r.command->help_command_) && HasPrefix(sub->Name(), to_complete)) {
          out.push_back(sub->Name() + "\t" + sub->short_help);
        }
      }
      return out;
    };
  }
  help_command_ = AddCommand(std::move(help));
}

ExecuteResult Command::ExecuteC(const std::vector<std::string>& args) {
  if (parent_ != nullptr) return Root().ExecuteC(args);
  // The built-in commands must be in the tree before Find, or their words would be unknown. Help
  // comes first and is added only if the program has subcommands of its own.
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  InitCompleteCmd(args);

  FindResult found = Find(*this, args);
  if (found.error) {
    Command* c = found.command != nullptr ? found.command : this;
    if (!c->silence_errors) {
      // An unresolved word gets a one-line pointer to --help in place of the full usage.
      Err() << "Error: " << found.error.Text() << "\n";
      Err() << "Run '" << c->CommandPath() << " --help' for usage.\n";
    }
    return {c, found.error};
  }
  Command* cmd = found.command;
  Error err = cmd->Execute(found.args);
  if (!err) return {cmd, {}};
  // Help that was asked for, or a command without an action, goes to standard output and is
  // returned as success.
  if (err.Is(internal::ErrHelp())) {
    cmd->Out() << cmd->HelpString();
    return {cmd, {}};
  }
  // An error may quote what the platform or a child process wrote; its
  // control characters are escaped before it reaches the terminal.
  if (!cmd->silence_errors && !silence_errors) Err() << "Error: " << text::EscapeControls(err.Text()) << "\n";
  // Usage and error text are silenced separately, each by a setting on either the command or the
  // root.
  if (!cmd->silence_usage && !silence_usage) Err() << cmd->UsageString() << "\n";
  return {cmd, err};
}

}  // namespace drovan::cli
