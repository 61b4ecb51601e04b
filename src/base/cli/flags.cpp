// Typed flags and their parsing, with pflag's syntax and messages.
#include <algorithm>

#include "base/cli/cli.h"
#include "base/cli/internal.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"

namespace drovan::cli {

using internal::GoQuoteRune;

// Reads text according to the flag's type. The stored value changes after the text has been
// accepted, so a refused text leaves the old one. It does not touch changed; SetFlag raises that
// afterwards.
Error Flag::Set(const std::string& text) {
  switch (type) {
    case FlagType::kBool: {
      auto v = internal::ParseBool(text);
      if (!v.ok()) return v.error();
      bool_value = *v;
      break;
    }
    case FlagType::kInt: {
      // Integer flags hold times, counts and limits, which people write in
      // decimal, often with leading zeros ("--hour 08 --minute 05"): read
      // base 10, not with the prefixes of Go literals, where "010" is
      // octal 8 and "08" is refused.
      auto v = internal::ParseDecimalInt(text);
      if (!v.ok()) return v.error();
      int_value = *v;
      break;
    }
    case FlagType::kString:
      string_value = text;
      break;
    case FlagType::kStringSlice: {
      std::vector<std::string> items;
      // Empty text stands for an empty list, so "--ids=" as the first use clears the default and
      // adds nothing.
      if (!text.empty()) {
        // Every line of the value is a record of items, so a list given one
        // item a line ("$(cat ids)") loses none of them.
        auto v = internal::ReadCSVRecords(text);
        if (!v.ok()) return v.error();
        items = std::move(*v);
      }
      // The first value given replaces the default; later ones append.
      if (!changed) list_value.clear();
      // With the default [a], "--ids b,c --ids d" gives [b,c,d]. This works because changed is
      // still false during the first call.
      list_value.insert(list_value.end(), items.begin(), items.end());
      break;
    }
  }
  return {};
}

// Define stores this text as def_value, and FlagUsages compares it with "false", "0", "" and "[]"
// to hide plain defaults. A change of format here must be made there too.
std::string Flag::ValueString() const {
  switch (type) {
    case FlagType::kBool:
      return bool_value ? "true" : "false";
    case FlagType::kInt:
      return std::to_string(int_value);
    case FlagType::kString:
      return string_value;
    case FlagType::kStringSlice:
      return "[" + internal::WriteCSVRecord(list_value) + "]";
  }
  return "";
}

// These names differ from the ones shown in the help: a list is "stringSlice" here but "strings"
// in FlagUsages.
std::string Flag::TypeName() const {
  switch (type) {
    case FlagType::kBool:
      return "bool";
    case FlagType::kInt:
      return "int";
    case FlagType::kString:
      return "string";
    case FlagType::kStringSlice:
      return "stringSlice";
  }
  return "";
}

Flag& FlagSet::Define(Flag f) {
  // The default is recorded as text now, before parsing can overwrite the value.
  f.def_value = f.ValueString();
  auto p = std::make_shared<Flag>(std::move(f));
  AddFlag(p);
  return *p;
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  Flag f;
  f.name = name;
  f.shorthand = shorthand;
  f.usage = usage;
  f.type = FlagType::kBool;
  f.bool_value = def;
  // This lets the flag stand alone, and it also means the next word is not taken as its value:
  // "--verbose false" leaves "false" as an argument, so switching it off needs "--verbose=false".
  f.no_opt_def_value = "true";
  return Define(std::move(f));
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage) {
  Flag f;
  f.name = name;
  f.shorthand = shorthand;
  f.usage = usage;
  f.type = FlagType::kInt;
  f.int_value = def;
  return Define(std::move(f));
}

Flag& FlagSet::String(const std::string& name, const std::string& shorthand, const std::string& def,
                      const std::string& usage) {
  Flag f;
  f.name = name;
  f.shorthand = shorthand;
  f.usage = usage;
  f.type = FlagType::kString;
  f.string_value = def;
  return Define(std::move(f));
}

Flag& FlagSet::StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                           const std::string& usage) {
  Flag f;
  f.name = name;
  f.shorthand = shorthand;
  f.usage = usage;
  f.type = FlagType::kStringSlice;
  f.list_value = def;
  return Define(std::move(f));
}

// The first flag with a name wins and a later one is ignored. Both containers share one Flag:
// by_name_ serves lookups and flags_ keeps the order of adding. The map entry must come first, as
// the move empties flag.
void FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  if (by_name_.count(flag->name)) return;
  by_name_[flag->name] = flag;
  flags_.push_back(std::move(flag));
}

Flag* FlagSet::Lookup(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.get();
}

// Unlike Lookup, this hands out shared ownership, so another set can hold the same Flag and see
// the same value and changed mark.
std::shared_ptr<Flag> FlagSet::Share(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// Searches in the order of adding, so if two flags have the same letter, the earlier one is found.
Flag* FlagSet::ShorthandLookup(char c) const {
  for (const auto& f : flags_) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  for (const auto& [name, f] : by_name_) out.push_back(f.get());
  return out;
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

namespace {

// pflag's message for a value that its type refuses.
Error InvalidArgument(const Flag& f, const std::string& value, const Error& cause) {
  std::string name = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
  return Error::New("invalid argument " + text::Quote(value) + " for " + text::Quote(name) + " flag: " + cause.Text());
}

// changed is raised after a successful Set, never before: Set reads the old mark to decide whether
// a list replaces its default, and a refused value must not count as given.
Error SetFlag(Flag& f, const std::string& value) {
  if (Error err = f.Set(value)) return InvalidArgument(f, value, err);
  f.changed = true;
  return {};
}

}  // namespace

// Handles one "--name" or "--name=value" word. next is the index of the first unread word and
// moves on when that word is used as the value.
Error FlagSet::ParseLong(const std::string& s, const std::vector<std::string>& args, size_t& next) {
  std::string name = s.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Error::New("bad flag syntax: " + s);
  size_t eq = name.find('=');
  // Kept apart from value because "--name=" gives an empty value on purpose and must not take the
  // next word.
  bool has_value = eq != std::string::npos;
  std::string value = has_value ? name.substr(eq + 1) : "";
  if (has_value) name = name.substr(0, eq);
  Flag* f = Lookup(name);
  if (f == nullptr) {
    // Reached when the set has no help flag of its own; a defined one is handled like other flags.
    if (name == "help") return internal::ErrHelp();
    return Error::New("unknown flag: --" + name);
  }
  if (!has_value) {
    if (!f->no_opt_def_value.empty()) {
      value = f->no_opt_def_value;
    } else if (next < args.size()) {
      // The next word is taken whatever it looks like, so "--offset -5" gives the value "-5".
      value = args[next++];
    } else {
      return Error::New("flag needs an argument: " + s);
    }
  }
  return SetFlag(*f, value);
}

// Works through a group of letters from the left. In "-vp80" with a boolean v, v takes "true" and
// leaves "p80"; p then takes "80" and ends the loop.
Error FlagSet::ParseShort(const std::string& s, const std::vector<std::string>& args, size_t& next) {
  std::string shorthands = s.substr(1);
  while (!shorthands.empty()) {
    char c = shorthands[0];
    std::string remaining = shorthands.substr(1);
    Flag* f = ShorthandLookup(c);
    if (f == nullptr) {
      if (c == 'h') return internal::ErrHelp();
      return Error::New("unknown shorthand flag: " + GoQuoteRune(static_cast<unsigned char>(c)) + " in -" + shorthands);
    }
    std::string value;
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      remaining.clear();
    } else if (!f->no_opt_def_value.empty()) {
      value = f->no_opt_def_value;
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      remaining.clear();
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return Error::New("flag needs an argument: " + GoQuoteRune(static_cast<unsigned char>(c)) + " in -" + shorthands);
    }
    if (Error err = SetFlag(*f, value)) return err;
    shorthands = remaining;
  }
  return {};
}

// Sets the flags as it goes and collects the other words in args_; both may be mixed. With an
// integer n, "a --n 5 b -- -x" leaves a, b and -x. An error stops at once, and flags set before it
// keep their values. A second call clears args_ but not the flags.
Error FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  for (size_t next = 0; next < args.size();) {
    const std::string& s = args[next++];
    // An empty word and a lone "-" are ordinary arguments.
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        args_.insert(args_.end(), args.begin() + static_cast<long>(next), args.end());
        break;
      }
      if (Error err = ParseLong(s, args, next)) return err;
    } else {
      if (Error err = ParseShort(s, args, next)) return err;
    }
  }
  return {};
}

// Works in two passes: the first builds the left column and finds its width, the second pads the
// lines to it.
std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (Flag* f : Sorted()) {
    if (f->hidden) continue;
    // The six spaces take the place of "  -p, ", so the long names line up with or without a
    // shorthand.
    std::string head = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    std::string varname;
    switch (f->type) {
      case FlagType::kBool:
        break;
      case FlagType::kInt:
        varname = "int";
        break;
      case FlagType::kString:
        varname = "string";
        break;
      case FlagType::kStringSlice:
        varname = "strings";
        break;
    }
    if (!varname.empty()) head += " " + varname;
    // A boolean's "true" is left out as it goes without saying; other flags with an optional value
    // show it, as in "[=5]".
    if (!f->no_opt_def_value.empty() && !(f->type == FlagType::kBool && f->no_opt_def_value == "true")) {
      head += f->type == FlagType::kString ? "[=\"" + f->no_opt_def_value + "\"]" : "[=" + f->no_opt_def_value + "]";
    }
    maxlen = std::max(maxlen, head.size() + 1);
    std::string usage = f->usage;
    // Defaults that are just the type's empty value are not shown. The test uses def_value, so
    // parsed values do not change the help.
    bool zero = false;
    switch (f->type) {
      case FlagType::kBool:
        zero = f->def_value == "false";
        break;
      case FlagType::kInt:
        zero = f->def_value == "0";
        break;
      case FlagType::kString:
        zero = f->def_value.empty();
        break;
      case FlagType::kStringSlice:
        zero = f->def_value == "[]";
        break;
    }
    if (!zero) {
      usage +=
          f->type == FlagType::kString ? " (default " + text::Quote(f->def_value) + ")" : " (default " + f->def_value + ")";
    }
    lines.push_back({head, usage});
  }
  std::string out;
  for (const Line& l : lines) {
    // Continuation lines of a multi-line help text line up under its first line.
    std::string usage;
    for (char c : l.usage) {
      usage += c;
      // The help text starts at column maxlen + 2: head and padding fill maxlen, with a space on
      // either side of the padding. If the longest head has 12 characters, maxlen is 13 and the
      // text starts after 15. maxlen exceeds every head, so the padding below cannot go negative.
      if (c == '\n') usage += std::string(maxlen + 2, ' ');
    }
    out += l.head + " " + std::string(maxlen - l.head.size(), ' ') + " " + usage + "\n";
  }
  return out;
}

// This getter and the three after it do not report an unknown name or a wrong type but return an
// empty value, so a misspelled name goes unnoticed.
bool FlagSet::GetBool(const std::string& name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->type == FlagType::kBool && f->bool_value;
}

int64_t FlagSet::GetInt(const std::string& name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->type == FlagType::kInt ? f->int_value : 0;
}

std::string FlagSet::GetString(const std::string& name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->type == FlagType::kString ? f->string_value : "";
}

std::vector<std::string> FlagSet::GetStringSlice(const std::string& name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->type == FlagType::kStringSlice ? f->list_value : std::vector<std::string>{};
}

// Tells a value that was given from a default, even when the two are equal.
bool FlagSet::Changed(const std::string& name) const {
  Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

}  // namespace drovan::cli
