// Shell completion: the `completion` command with its four scripts, and the
// hidden `__complete` command that those scripts run to learn the
// candidates for the word being completed.
#include <algorithm>
#include <ostream>

#include "base/cli/cli.h"
#include "base/cli/internal.h"

namespace drovan::cli {
namespace {

// Both names lead to the same command: kRequestNoDescCmd is set as an alias in InitCompleteCmd,
// and RunComplete looks at the name it was called by to decide whether to cut the descriptions.
const char kRequestCmd[] = "__complete";
const char kRequestNoDescCmd[] = "__completeNoDesc";

// compare clips to the length of s, so an s shorter than p does not match. An empty p matches any
// s, which is why an empty word gets all the candidates.
bool HasPrefix(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // pos moves past the inserted text, so a from that occurs inside to is not replaced again. from
  // must not be empty: it would match at every position and the loop would not end.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// fmt's %v of a list of texts.
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) out += (i ? " " : "") + items[i];
  return out + "]";
}

// Gives the bits of d as names for the message RunComplete writes to the error stream. The shell
// scripts test the same bits as plain numbers (1, 2, 4, 8, 16), so renumbering the constants means
// changing the scripts too.
std::string DirectiveText(int d) {
  static const std::pair<int, const char*> kNames[] = {
      {kCompError, "ShellCompDirectiveError"},
      {kCompNoSpace, "ShellCompDirectiveNoSpace"},
      {kCompNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kCompFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kCompFilterDirs, "ShellCompDirectiveFilterDirs"},
      {kCompKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  // Values outside 0 to 63 are refused before the bit tests, which would otherwise name just the
  // low bits of a larger number and hide the rest.
  if (d >= 64 || d < 0) return "ERROR: unexpected ShellCompDirective value: " + std::to_string(d);
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (d & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

// A lone "-" or "--" does not count as a flag, so the word after it is not taken for a flag's
// value.
bool IsFlagArg(const std::string& a) {
  return (a.size() >= 3 && a[1] == '-') || (a.size() >= 2 && a[0] == '-' && a[1] != '-');
}

// A one-letter name is tried as a shorthand, first in the command's own set and then among the
// inherited flags, and turned into the long name. The last lookup goes to cmd.Flags(), the set
// GetCompletions parses, so a result that is not null comes from there.
Flag* FindFlag(Command& cmd, std::string name) {
  if (name.size() == 1) {
    Flag* f = cmd.Flags().ShorthandLookup(name[0]);
    if (f == nullptr) f = cmd.InheritedFlags().ShorthandLookup(name[0]);
    if (f == nullptr) return nullptr;
    name = f->name;
  }
  return cmd.Flags().Lookup(name);
}

// Adds up to two items, each a name, a tab and the usage text. For the word "-" both "--port" and
// "-p" match; for "--" the long form alone does.
void FlagNameCompletions(const Flag& f, const std::string& to_complete, std::vector<std::string>& out) {
  if (f.hidden) return;
  std::string long_name = "--" + f.name;
  if (HasPrefix(long_name, to_complete)) out.push_back(long_name + "\t" + f.usage);
  std::string short_name = "-" + f.shorthand;
  // Without a shorthand, short_name is a bare "-", which would match the words "" and "-" and be
  // offered as a candidate.
  if (!f.shorthand.empty() && HasPrefix(short_name, to_complete)) out.push_back(short_name + "\t" + f.usage);
}

// Offers the required flags not yet given. It reads changed, so the words before the cursor must
// have been parsed first. A word such as "fo" yields nothing, as both forms of a flag start with a
// dash.
std::vector<std::string> RequiredFlagCompletions(Command& cmd, const std::string& to_complete) {
  std::vector<std::string> out;
  // The loop copies the sets, but flags are held by shared pointer, so the copies see the same
  // Flag objects and their current changed marks.
  for (FlagSet set : {cmd.InheritedFlags(), cmd.LocalFlags()}) {
    for (Flag* f : set.Sorted()) {
      if (f->required && !f->changed) FlagNameCompletions(*f, to_complete, out);
    }
  }
  return out;
}

// What GetCompletions hands to RunComplete. An item is a candidate, optionally followed by a tab
// and its description. When error is set, items is empty and directive is still kCompDefault,
// since the failing paths return before either is filled.
struct Completions {
  std::vector<std::string> items;
  int directive = kCompDefault;
  Error error;
};

// Works out the candidates for the last word of args, the words before it
// being the command line typed so far.
Completions GetCompletions(Command& root, const std::vector<std::string>& args) {
  Completions r;
  std::string to_complete = args.empty() ? "" : args.back();
  // The test for empty args matters because end() - 1 on an empty vector is undefined.
  std::vector<std::string> trimmed(args.begin(), args.empty() ? args.end() : args.end() - 1);

  // The command is looked up from the words before the cursor, without the unfinished one. For
  // "app con" the search gets no words, stays at the root, and "con" is then matched against the
  // root's subcommands.
  FindResult found = Find(root, trimmed);
  if (found.error) {
    r.error = Error::New("unable to find a command for arguments: " + ListText(trimmed));
    return r;
  }
  Command& cmd = *found.command;
  std::vector<std::string> final_args = found.args;
  // Parse answers an undefined --help or -h with an ErrHelp error. Setting up the help flag first
  // lets the line parse, and the GetBool("help") test below then ends the completion quietly.
  if (!cmd.disable_flag_parsing) cmd.InitDefaultHelpFlag();

  // Is the word a flag's value ("--dir x", "--dir=x")?
  Flag* value_of = nullptr;
  if (!cmd.disable_flag_parsing) {
    std::string flag_name;
    bool with_equal = false;
    if (!to_complete.empty() && to_complete[0] == '-') {
      size_t eq = to_complete.find('=');
      if (eq != std::string::npos) {
        // For "--dir=x" the '=' is at 5, so substr(2, 3) gives "dir". For a group such as "-vd=x"
        // it is at 3, and the single letter before it, "d", is the flag that takes the value.
        flag_name = HasPrefix(to_complete.substr(0, eq), "--") ? to_complete.substr(2, eq - 2)
                                                               : to_complete.substr(eq - 1, 1);
        to_complete = to_complete.substr(eq + 1);
        with_equal = true;
      }
    } else if (!final_args.empty()) {
      const std::string& prev = final_args.back();
      // A previous word that contains '=' already has its value, so the current word is not part
      // of it.
      if (IsFlagArg(prev) && prev.find('=') == std::string::npos) {
        // "--dir" gives "dir", and the group "-vd" gives its last letter "d". The name must be
        // copied before pop_back, which destroys the string that prev refers to. The flag is
        // dropped because Parse would fail on it with "flag needs an argument".
        flag_name = HasPrefix(prev, "--") ? prev.substr(2) : prev.substr(prev.size() - 1);
        final_args.pop_back();
      }
    }
    if (!flag_name.empty()) {
      value_of = FindFlag(cmd, flag_name);
      if (value_of == nullptr) {
        r.error = Error::New("Subcommand '" + cmd.Name() + "' does not support flag '" + flag_name + "'");
        return r;
      }
      // With '=' the text does belong to the flag, so "--verbose=t" keeps value_of set. In
      // "--verbose x" the flag goes back into final_args, so that the parse below marks it as
      // changed.
      if (!with_equal && !value_of->no_opt_def_value.empty()) {
        // A boolean before the word takes no value: complete the word itself.
        final_args = found.args;
        value_of = nullptr;
      }
    }
    // The parse does more than separate flags from other words: it marks the flags typed so far as
    // changed. The flag completions and the local flag test below depend on those marks, so it has
    // to run before them.
    if (Error err = cmd.Flags().Parse(final_args)) {
      r.error = Error::New("Error while parsing flags from args " + ListText(final_args) + ": " + err.Text());
      return r;
    }
    final_args = cmd.Flags().Args();
    // Once help is asked for, nothing more is suggested, not even file names.
    if (cmd.Flags().GetBool("help")) {
      r.directive = kCompNoFileComp;
      return r;
    }
  }

  // value_of has to be tested as well: "--dir=-x" has been cut to "-x" by now, and that is a
  // value, not the start of a flag name.
  if (value_of == nullptr && !to_complete.empty() && to_complete[0] == '-' &&
      to_complete.find('=') == std::string::npos) {
    // Required flags come first. While an unset one matches the word, the others are held back:
    // with a required --dir missing, "--" offers --dir alone, but "--v" can still reach --verbose.
    r.items = RequiredFlagCompletions(cmd, to_complete);
    if (r.items.empty()) {
      for (FlagSet set : {cmd.InheritedFlags(), cmd.LocalFlags()}) {
        for (Flag* f : set.Sorted()) {
          // A flag already given is not offered again, except a string list, where Flag::Set
          // appends the values of later uses.
          if (!f->changed || f->type == FlagType::kStringSlice) FlagNameCompletions(*f, to_complete, r.items);
        }
      }
    }
    r.directive = kCompNoFileComp;
    return r;
  }

  if (value_of != nullptr) return r;  // no value completions: the shell completes file names

  // A given flag that is local but not persistent ties the line to cmd itself, so subcommand names
  // are no longer offered. A persistent flag leaves them on offer.
  bool local_flag_used = false;
  for (Flag* f : cmd.LocalFlags().Sorted()) {
    if (f->changed && cmd.PersistentFlags().Lookup(f->name) == nullptr) local_flag_used = true;
  }
  if (final_args.empty() && !local_flag_used) {
    for (Command* sub : cmd.Commands()) {
      // A help command directly under cmd is listed even when it does not count as available.
      bool is_help = sub->Name() == "help" && !sub->IsAvailableCommand() && sub->Parent() == &cmd;
      if (sub->IsAvailableCommand() || is_help) {
        if (HasPrefix(sub->Name(), to_complete)) r.items.push_back(sub->Name() + "\t" + sub->short_help);
        // This is set whether or not the name matches, so a mistyped subcommand does not make the
        // shell suggest file names.
        r.directive = kCompNoFileComp;
      }
    }
  }
  // With an empty word this adds the missing required flags after the subcommands, so they are
  // seen before a dash is typed.
  std::vector<std::string> required = RequiredFlagCompletions(cmd, to_complete);
  r.items.insert(r.items.end(), required.begin(), required.end());
  if (cmd.valid_args) {
    int d = kCompDefault;
    std::vector<std::string> more = cmd.valid_args(cmd, final_args, to_complete, d);
    r.items.insert(r.items.end(), more.begin(), more.end());
    // The callback's directive replaces the one set for subcommands instead of being merged with
    // it. d starts as kCompDefault, so a callback that leaves it alone turns file names back on.
    r.directive = d;
  }
  return r;
}

// Prints the reply that the shell scripts read: a candidate on each line of standard output, then
// a last line with a colon and the directive number. A failed completion still returns success;
// its message goes to the error stream and the reply is just the directive line.
Error RunComplete(Command& self, const std::vector<std::string>& args) {
  bool no_desc = self.CalledAs() == kRequestNoDescCmd;
  Completions c = GetCompletions(self.Root(), args);
  if (c.error) self.Err() << "[Error] " << c.error.Text() << "\n";
  for (std::string item : c.items) {
    // An item without a tab passes unchanged, because find then returns npos and substr keeps the
    // whole text.
    if (no_desc) item = item.substr(0, item.find('\t'));
    // The scripts read one candidate per line, so the later lines of a multi-line description
    // would look like further candidates.
    item = item.substr(0, item.find('\n'));
    size_t b = item.find_first_not_of(" \t\r\n\v\f");
    // A blank item has no first character to start from, and substr(npos) would throw, so it
    // becomes an empty line.
    item = b == std::string::npos ? "" : internal::TrimTrailingSpace(item.substr(b));
    self.Out() << item << "\n";
  }
  // The scripts look for the directive in the last line alone, so nothing may be written to
  // standard output after it.
  self.Out() << ":" << c.directive << "\n";
  // All four scripts discard the error stream, so this line is for someone running the command by
  // hand.
  self.Err() << "Completion ended with directive: " << DirectiveText(c.directive) << "\n";
  return {};
}

// For commands that take no arguments: offers nothing and also keeps the shell from suggesting
// file names.
std::vector<std::string> NoFileCompletions(Command&, const std::vector<std::string>&, const std::string&,
                                           int& directive) {
  directive = kCompNoFileComp;
  return {};
}

// A name usable in shell function names.
std::string FunctionName(const std::string& name) {
  // Works byte by byte: "my-app" becomes "my_app", and a UTF-8 letter turns into one underscore
  // per byte. A leading digit may stay, since the scripts put an underscore in front.
  std::string out = name;
  for (char& c : out) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) c = '_';
  }
  return out;
}

// Fills in the placeholders of a script. For "my-app", "__@FN@_complete" becomes
// "__my_app_complete", while @NAME@ keeps the dash, as it must match the command the user types.
// The name goes in last, so its own text is not searched for the other placeholders.
std::string Fill(std::string script, Command& root, bool descriptions) {
  script = ReplaceAll(script, "@FN@", FunctionName(root.Name()));
  script = ReplaceAll(script, "@REQUEST@", descriptions ? kRequestCmd : kRequestNoDescCmd);
  return ReplaceAll(script, "@NAME@", root.Name());
}

// Sends the words up to the cursor to the program and splits the directive off the last line.
// Passing "=:" to _get_comp_words_by_ref keeps "--dir=x" in one piece, the form GetCompletions
// expects, and __ltrim_colon_completions later removes the part before a colon that bash has
// already placed. The error bit is tested first, then 8 and 16, whose items are extensions or a
// directory rather than candidates. Descriptions are shown just when bash lists several candidates
// (COMP_TYPE 63); otherwise bare names are returned, so no description ends up on the command
// line.
const char kBashScript[] = R"SCRIPT(# bash completion for @NAME@                               -*- shell-script -*-

__@FN@_debug()
{
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        echo "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

__@FN@_complete()
{
    local cur words cword
    COMPREPLY=()
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local prog="${words[0]}"
    if [[ $prog == "~/"* ]]; then
        prog="$HOME/${prog#"~/"}"
    fi
    local -a request=("$prog" @REQUEST@ "${words[@]:1:cword-1}" "$cur")
    __@FN@_debug "request: ${request[*]}"

    local out line directive=0
    out=$("${request[@]}" 2>/dev/null)
    local -a lines=()
    while IFS='' read -r line; do
        lines+=("$line")
    done <<< "$out"
    if (( ${#lines[@]} > 0 )) && [[ ${lines[${#lines[@]}-1]} == :* ]]; then
        directive=${lines[${#lines[@]}-1]:1}
        unset 'lines[${#lines[@]}-1]'
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    __@FN@_debug "directive: ${directive}"
    if (( directive & 1 )); then
        return
    fi

    local -a comps=() names=()
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        comps+=("$line")
        names+=("${line%%$'\t'*}")
    done

    if (( directive & 8 )); then
        # The candidates are the file extensions to offer.
        local ext
        compopt -o filenames 2>/dev/null
        for ext in "${names[@]}"; do
            COMPREPLY+=($(compgen -f -X "!*.${ext}" -- "$cur"))
        done
        COMPREPLY+=($(compgen -d -- "$cur"))
        return
    fi
    if (( directive & 16 )); then
        compopt -o filenames 2>/dev/null
        if [[ -n ${names[0]-} ]]; then
            COMPREPLY=($(cd -- "${names[0]}" 2>/dev/null && compgen -d -- "$cur"))
        else
            COMPREPLY=($(compgen -d -- "$cur"))
        fi
        return
    fi

    if (( ${#comps[@]} > 1 )) && [[ ${COMP_TYPE-} == 63 ]]; then
        # Listing the candidates: show each with its description.
        local name longest=0
        for name in "${names[@]}"; do
            (( ${#name} > longest )) && longest=${#name}
        done
        for line in "${comps[@]}"; do
            name=${line%%$'\t'*}
            if [[ $line == *$'\t'* ]]; then
                printf -v line '%-*s  (%s)' "$longest" "$name" "${line#*$'\t'}"
            else
                line=$name
            fi
            COMPREPLY+=("$line")
        done
    else
        COMPREPLY=("${names[@]}")
    fi

    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( directive & 4 )); then
        compopt +o default 2>/dev/null
    fi
    if declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$cur"
    fi
}

if [[ $(type -t compopt) = "builtin" ]]; then
    complete -o default -F __@FN@_complete @NAME@
else
    complete -o default -o nospace -F __@FN@_complete @NAME@
fi

# ex: ts=4 sw=4 et filetype=sh
)SCRIPT";

// _describe expects "name:description", so colons inside a name are escaped: "a:b" with the
// description "x" becomes "a\:b:x". Bit 2 passes an empty suffix so that no space follows the
// word. Files are offered at the end if no candidate matched and bit 4 is clear. When the file is
// sourced, just the compdef line takes effect; the closing test covers the first autoloaded call.
const char kZshScript[] = R"SCRIPT(#compdef @NAME@
compdef _@FN@ @NAME@

# zsh completion for @NAME@                                -*- shell-script -*-

_@FN@()
{
    local -a args lines comps exts
    local out line name desc directive=0
    local prog="${words[1]}"
    if [[ $prog == '~/'* ]]; then
        prog="$HOME/${prog#\~/}"
    fi
    args=("${(@)words[2,CURRENT-1]}")
    out=$("$prog" @REQUEST@ "${(@)args}" "${words[CURRENT]}" 2>/dev/null)
    lines=("${(@f)out}")
    if [[ ${lines[-1]} == :* ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    [[ $directive == <-> ]] || directive=0
    if (( directive & 1 )); then
        return 1
    fi
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        name=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            comps+=("${name//:/\\:}:${desc}")
        else
            comps+=("${name//:/\\:}")
        fi
    done
    if (( directive & 8 )); then
        for line in "${lines[@]}"; do
            [[ -n $line ]] && exts+=("${line%%$'\t'*}")
        done
        _files -g "*.(${(j:|:)exts})"
        return
    fi
    if (( directive & 16 )); then
        if [[ -n ${lines[1]} ]]; then
            _files -W "${lines[1]%%$'\t'*}" -/
        else
            _files -/
        fi
        return
    fi
    if (( ${#comps} > 0 )); then
        if (( directive & 2 )); then
            _describe -t completions 'completions' comps -S '' && return 0
        else
            _describe -t completions 'completions' comps && return 0
        fi
    fi
    if (( directive & 4 )); then
        return 1
    fi
    _files
}

# Run the function when this file is autoloaded as the completion function.
if [ "$funcstack[1]" = "_@FN@" ]; then
    _@FN@ "$@"
fi
)SCRIPT";

// The -n condition does the work: it runs the request and leaves the candidates in a global
// variable, which the single-quoted -a argument expands afterwards. Returning 1 switches the rule
// off, so fish falls back to paths; returning 0 with no results offers nothing. The bits are
// tested by arithmetic: floor(d / 8) % 4 is nonzero for 8 (1) and 16 (2), but zero for 32 (4 % 4).
const char kFishScript[] = R"SCRIPT(# fish completion for @NAME@                               -*- shell-script -*-

function __@FN@_prepare_completions
    set -g __@FN@_comp_results
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l prog $tokens[1]
    set -e tokens[1]
    set -l out (command $prog @REQUEST@ $tokens "$current" 2>/dev/null)
    if test (count $out) -eq 0
        return 1
    end
    set -l directive 0
    if string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "$directive % 2") -eq 1
        return 0
    end
    if test (math "floor($directive / 8) % 4") -ne 0
        # File extensions or directories: let fish complete paths.
        return 1
    end
    if test (count $out) -eq 0 -a (math "floor($directive / 4) % 2") -eq 0
        return 1
    end
    set -g __@FN@_comp_results $out
    return 0
end

complete -c @NAME@ -e
complete -c @NAME@ -n '__@FN@_prepare_completions' -f -a '$__@FN@_comp_results'
)SCRIPT";

// An element that ends before the cursor is a finished word; one that touches it is the word being
// completed and is sent separately as $Current. Candidates are filtered by prefix again here. Of
// the directive bits, this script acts on 1 and 4.
const char kPowerShellScript[] = R"SCRIPT(# powershell completion for @NAME@                         -*- shell-script -*-

Register-ArgumentCompleter -Native -CommandName '@NAME@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one being completed, as typed.
    $Words = @()
    foreach ($Element in $CommandAst.CommandElements) {
        if ($Element.Extent.EndOffset -lt $CursorPosition) {
            $Words += $Element.Extent.Text
        }
    }
    if ($Words.Count -eq 0) { return }
    $Program = $Words[0]
    $Arguments = @()
    if ($Words.Count -gt 1) { $Arguments = $Words[1..($Words.Count - 1)] }
    $Current = "$WordToComplete"
    $Version = $PSVersionTable.PSVersion
    if ($Current -eq '' -and ($Version.Major -lt 7 -or ($Version.Major -eq 7 -and $Version.Minor -lt 3))) {
        # Older versions drop empty arguments of native commands.
        $Current = '""'
    }
    $Out = @(& $Program @REQUEST@ @Arguments $Current 2>$null)
    if ($Out.Count -eq 0) { return }

    $Directive = 0
    if ($Out[-1] -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -gt 1) { $Out = $Out[0..($Out.Count - 2)] } else { $Out = @() }
    }
    if (($Directive -band 1) -ne 0) { return }

    $Results = @()
    foreach ($Line in $Out) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Name = $Parts[0]
        $Desc = $Name
        if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Desc = $Parts[1] }
        if ($Name.StartsWith($WordToComplete)) {
            $Results += [System.Management.Automation.CompletionResult]::new($Name, $Name, 'ParameterValue', $Desc)
        }
    }
    if ($Results.Count -gt 0) { return $Results }
    if (($Directive -band 4) -ne 0) {
        # No file names either: an empty text keeps PowerShell from offering paths.
        return ''
    }
}
)SCRIPT";

// Builds one subcommand of "completion". The action captures generate, a plain function pointer,
// by value, so it keeps no reference to the arguments of this call. The root is looked up when the
// action runs.
std::unique_ptr<Command> ShellCommand(Command& root, const std::string& shell, const std::string& short_text,
                                      const std::string& long_text,
                                      std::string (*generate)(Command&, bool)) {
  auto cmd = std::make_unique<Command>(shell, short_text, long_text);
  cmd->args = NoArgs();
  cmd->disable_flags_in_use_line = true;
  cmd->valid_args = NoFileCompletions;
  cmd->Flags().Bool("no-descriptions", "", false, "disable completion descriptions");
  cmd->action = [generate](Command& c, const std::vector<std::string>&) -> Error {
    // The flag switches descriptions off while the generators take a switch that turns them on,
    // hence the negation.
    c.Out() << generate(c.Root(), !c.Flags().GetBool("no-descriptions"));
    return {};
  };
  (void)root;
  return cmd;
}

}  // namespace

// In these four functions, descriptions decides which request name is written into the script. The
// choice is therefore fixed in the generated text, and changing it means generating the script
// again.
std::string BashCompletion(Command& root, bool descriptions) { return Fill(kBashScript, root, descriptions); }
std::string ZshCompletion(Command& root, bool descriptions) { return Fill(kZshScript, root, descriptions); }
std::string FishCompletion(Command& root, bool descriptions) { return Fill(kFishScript, root, descriptions); }
std::string PowerShellCompletion(Command& root, bool descriptions) {
  return Fill(kPowerShellScript, root, descriptions);
}

// Adds the "completion" command with one subcommand per shell. Call it after the program's own
// commands are added: with none present it does nothing.
void Command::InitDefaultCompletionCmd() {
  if (!HasSubCommands()) return;
  for (const auto& c : children_) {
    // A program's own command with this name or alias wins. The same test makes a second call add
    // nothing.
    if (c->Name() == "completion" || c->HasAlias("completion")) return;
  }
  const std::string n = Name();
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + n +
          " for the specified shell.\nSee each sub-command's help for details on how to use the generated script.\n");
  completion->args = NoArgs();
  // valid_args has the last word on the directive, so this keeps file names away after
  // "completion" as well.
  completion->valid_args = NoFileCompletions;

  completion->AddCommand(ShellCommand(
      *this, "bash", "Generate the autocompletion script for bash",
      "Generate the autocompletion script for the bash shell.\n\n"
      "This script depends on the 'bash-completion' package.\n"
      "If it is not installed already, you can install it via your OS's package manager.\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <(" +
          n + " completion bash)\n\n"
              "To load completions for every new session, execute once:\n\n"
              "#### Linux:\n\n"
              "\t" +
          n + " completion bash > /etc/bash_completion.d/" + n + "\n\n"
                                                                 "#### macOS:\n\n"
                                                                 "\t" +
          n + " completion bash > $(brew --prefix)/etc/bash_completion.d/" + n + "\n\n"
                                                                                 "You will need to start a new shell for this setup to take effect.\n",
      BashCompletion));
  // The file name in the help text matters: zsh autoloads completion functions from files whose
  // names start with an underscore.
  completion->AddCommand(ShellCommand(
      *this, "zsh", "Generate the autocompletion script for zsh",
      "Generate the autocompletion script for the zsh shell.\n\n"
      "If shell completion is not already enabled in your environment you will need\n"
      "to enable it.  You can execute the following once:\n\n"
      "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
      "To load completions in your current shell session:\n\n"
      "\tsource <(" +
          n + " completion zsh)\n\n"
              "To load completions for every new session, execute once:\n\n"
              "#### Linux:\n\n"
              "\t" +
          n + " completion zsh > \"${fpath[1]}/_" + n + "\"\n\n"
                                                        "#### macOS:\n\n"
                                                        "\t" +
          n + " completion zsh > $(brew --prefix)/share/zsh/site-functions/_" + n + "\n\n"
                                                                                    "You will need to start a new shell for this setup to take effect.\n",
      ZshCompletion));
  // fish finds completions by command name, so the file must be called after the program, with the
  // ending ".fish".
  completion->AddCommand(ShellCommand(
      *this, "fish", "Generate the autocompletion script for fish",
      "Generate the autocompletion script for the fish shell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\t" +
          n + " completion fish | source\n\n"
              "To load completions for every new session, execute once:\n\n"
              "\t" +
          n + " completion fish > ~/.config/fish/completions/" + n + ".fish\n\n"
                                                                     "You will need to start a new shell for this setup to take effect.\n",
      FishCompletion));
  // Out-String joins the output into one text; without it Invoke-Expression would receive the
  // script line by line.
  completion->AddCommand(ShellCommand(
      *this, "powershell", "Generate the autocompletion script for powershell",
      "Generate the autocompletion script for powershell.\n\n"
      "To load completions in your current shell session:\n\n"
      "\t" +
          n + " completion powershell | Out-String | Invoke-Expression\n\n"
              "To load completions for every new session, add the output of the above command\n"
              "to your powershell profile.\n",
      PowerShellCompletion));
  AddCommand(std::move(completion));
}

// Adds the hidden request command, then looks up argv to see whether this run calls it, and takes
// it out again if not. Left in place, it would count as a subcommand in ordinary runs.
void Command::InitCompleteCmd(const std::vector<std::string>& argv) {
  auto complete = std::make_unique<Command>(
      std::string(kRequestCmd) + " [command-line]", "Request shell completion choices for the specified command-line",
      std::string(kRequestCmd) +
          " is a special command that is used by the shell completion logic\nto request completion choices for the "
          "specified command-line.");
  complete->aliases = {kRequestNoDescCmd};
  complete->disable_flags_in_use_line = true;
  complete->hidden = true;
  // The words after the request name belong to the line being completed. In "__complete serve
  // --po" the "--po" must reach RunComplete as it is, not be parsed as a flag of this command.
  complete->disable_flag_parsing = true;
  // The one required argument is the word being completed, which the scripts send even when it is
  // empty.
  complete->args = MinimumNArgs(1);
  complete->action = RunComplete;
  Command* added = AddCommand(std::move(complete));
  // The command exists only while it is being called.
  FindResult r = Find(*this, argv);
  if (r.error || r.command != added) RemoveCommand(added);
}

}  // namespace drovan::cli
