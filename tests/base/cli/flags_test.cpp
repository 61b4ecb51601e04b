// Flag parsing and the flag listing of the help text.
#include <gtest/gtest.h>

#include "base/cli/cli.h"

namespace drovan::cli {
namespace {

// What one parse left in the flag set, copied out so that a test can check a single field in one
// line. An empty error means the parse succeeded.
struct Parsed {
  bool verbose = false;
  bool wait = true;
  std::string dir;
  int64_t limit = 0;
  std::vector<std::string> inputs;
  std::vector<std::string> args;
  std::string error;
};

// Parses argv against the same five flags each time, with a new FlagSet so that nothing carries
// over between calls. The getters run after a failed parse as well. The defaults of wait, limit
// and inputs are not zero values, so a test can tell a default from a value that was given:
// "--wait=false" shows only because wait starts as true.
Parsed ParseWith(const std::vector<std::string>& argv) {
  FlagSet fs;
  fs.Bool("verbose", "v", false, "verbose");
  fs.Bool("wait", "w", true, "wait");
  fs.String("dir", "d", "", "dir");
  fs.Int("limit", "l", 50, "limit");
  fs.StringSlice("inputs", "", {"default"}, "inputs");
  Parsed p;
  // An Error converts to true when it holds a failure, so p.error stays empty on success.
  if (Error err = fs.Parse(argv)) p.error = err.Text();
  p.verbose = fs.GetBool("verbose");
  p.wait = fs.GetBool("wait");
  p.dir = fs.GetString("dir");
  p.limit = fs.GetInt("limit");
  p.inputs = fs.GetStringSlice("inputs");
  p.args = fs.Args();
  return p;
}

TEST(FlagParse, AcceptedForms) {
  EXPECT_EQ(ParseWith({"--dir=x"}).dir, "x");
  EXPECT_EQ(ParseWith({"--dir", "x"}).dir, "x");
  EXPECT_EQ(ParseWith({"-d", "x"}).dir, "x");
  EXPECT_EQ(ParseWith({"-dx"}).dir, "x");
  // An equals sign after the shorthand is a separator and not part of the value, so "-d=x" and
  // "-dx" both give "x".
  EXPECT_EQ(ParseWith({"-d=x"}).dir, "x");
  EXPECT_EQ(ParseWith({"--dir="}).dir, "");
  EXPECT_TRUE(ParseWith({"-v"}).verbose);
  EXPECT_TRUE(ParseWith({"--verbose"}).verbose);
  EXPECT_FALSE(ParseWith({"--wait=false"}).wait);
  EXPECT_FALSE(ParseWith({"-w=0"}).wait);
  // Integers are decimal, leading zeros and a sign included.
  EXPECT_EQ(ParseWith({"--limit", "08"}).limit, 8);
  // A leading zero does not switch to octal: "-010" is -10, not -8.
  EXPECT_EQ(ParseWith({"--limit=-010"}).limit, -10);
  EXPECT_EQ(ParseWith({"--limit=+5"}).limit, 5);

  // In "-vdx" the v is a bool and takes no value, so parsing goes on to d, which takes the rest,
  // "x". In "-vd" nothing is left after d, so the next argument becomes its value.
  Parsed combined = ParseWith({"-vdx"});
  EXPECT_TRUE(combined.verbose);
  EXPECT_EQ(combined.dir, "x");
  Parsed combined_next = ParseWith({"-vd", "y"});
  EXPECT_TRUE(combined_next.verbose);
  EXPECT_EQ(combined_next.dir, "y");
}

TEST(FlagParse, ListFlagsSplitAsCSVAndRepeat) {
  EXPECT_EQ(ParseWith({}).inputs, (std::vector<std::string>{"default"}));
  // The first value replaces the default; later ones append.
  EXPECT_EQ(ParseWith({"--inputs", "a,b", "--inputs", "c"}).inputs, (std::vector<std::string>{"a", "b", "c"}));
  // The quotes protect the comma as in CSV, so this is two items, "x,y" and "z".
  EXPECT_EQ(ParseWith({"--inputs=\"x,y\",z"}).inputs, (std::vector<std::string>{"x,y", "z"}));
  // An empty value still counts as given: it removes the default and leaves an empty list.
  EXPECT_EQ(ParseWith({"--inputs="}).inputs, (std::vector<std::string>{}));
  // One item a line, as "$(cat ids)" gives a list: every line counts.
  EXPECT_EQ(ParseWith({"--inputs", "a\nb,c\n"}).inputs, (std::vector<std::string>{"a", "b", "c"}));
  // Blank lines add no items, and they are no error either.
  EXPECT_EQ(ParseWith({"--inputs", "\r\n"}).inputs, (std::vector<std::string>{}));
}

TEST(FlagParse, PositionalArgumentsAndTerminator) {
  // Flags may stand between positional arguments. The "--" itself is dropped and what follows is
  // kept as it is, so the second "--dir" is an argument and dir stays empty.
  Parsed p = ParseWith({"a", "-v", "b", "--", "--dir", "c", "-"});
  EXPECT_TRUE(p.verbose);
  EXPECT_EQ(p.dir, "");
  EXPECT_EQ(p.args, (std::vector<std::string>{"a", "b", "--dir", "c", "-"}));
  // A lone "-" and an empty string are arguments even without the terminator.
  EXPECT_EQ(ParseWith({"-", ""}).args, (std::vector<std::string>{"-", ""}));
}

TEST(FlagParse, Errors) {
  // For a group of shorthands the message names the part from the bad letter on: "-vx" fails at x
  // and reports "-x". An invalid value is reported with both names of the flag, or with the long
  // one alone if it has no shorthand.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--nosuch"}, "unknown flag: --nosuch"},
      {{"--nosuch=1"}, "unknown flag: --nosuch"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--dir"}, "flag needs an argument: --dir"},
      {{"-d"}, "flag needs an argument: 'd' in -d"},
      {{"---dir"}, "bad flag syntax: ---dir"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--limit", "abc"}, "invalid argument \"abc\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      // No prefixes of Go literals: they would read "010" as octal.
      {{"--limit", "0x10"}, "invalid argument \"0x10\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {{"--limit", "0o17"}, "invalid argument \"0o17\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"0o17\": invalid syntax"},
      {{"--limit", "1_000"}, "invalid argument \"1_000\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {{"--limit", "9223372036854775808"}, "invalid argument \"9223372036854775808\" for \"-l, --limit\" flag: strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {{"--wait=maybe"}, "invalid argument \"maybe\" for \"-w, --wait\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"--inputs", "a\"b"}, "invalid argument \"a\\\"b\" for \"--inputs\" flag: parse error on line 1, column 2: bare \" in non-quoted-field"},
  };
  // argv[0] labels a failure, so no case may have an empty argument list.
  for (const auto& [argv, want] : cases) EXPECT_EQ(ParseWith(argv).error, want) << argv[0];
}

TEST(FlagParse, ChangedOnlyWhenGiven) {
  FlagSet fs;
  fs.String("name", "", "", "n");
  fs.Bool("yes", "", false, "y");
  // "--yes=false" repeats the default on purpose: Changed tells whether the flag was given, not
  // whether its value differs.
  ASSERT_FALSE(fs.Parse({"--yes=false"}));
  EXPECT_FALSE(fs.Changed("name"));
  EXPECT_TRUE(fs.Changed("yes"));
}

TEST(FlagUsages, LayoutDefaultsAndTypes) {
  FlagSet fs;
  fs.Bool("verbose", "v", false, "显示详细日志");
  fs.String("format", "", "text", "输出格式");
  fs.String("dir", "", "", "工作目录");
  fs.Int("timeout", "", 120, "超时");
  fs.Int("interval", "", 0, "间隔");
  fs.StringSlice("inputs", "", {}, "列表");
  fs.StringSlice("tags", "", {"a", "b c"}, "标签");
  fs.Bool("on", "", true, "默认开");
  fs.String("multi", "m", "", "first line\nsecond line");
  // The lines are sorted by long name, whatever the order of definition or the shorthand. The
  // longest left part, "--inputs strings", sets the column of the descriptions, and later lines of
  // a description are indented to it. Defaults that are empty, 0 or false are left out, and a bool
  // shows no type name.
  const std::string want =
      "      --dir string       工作目录\n"
      "      --format string    输出格式 (default \"text\")\n"
      "      --inputs strings   列表\n"
      "      --interval int     间隔\n"
      "  -m, --multi string     first line\n"
      "                         second line\n"
      "      --on               默认开 (default true)\n"
      "      --tags strings     标签 (default [a,b c])\n"
      "      --timeout int      超时 (default 120)\n"
      "  -v, --verbose          显示详细日志\n";
  EXPECT_EQ(fs.FlagUsages(), want);
}

}  // namespace
}  // namespace drovan::cli
