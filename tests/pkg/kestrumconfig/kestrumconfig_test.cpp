/*
 * Checks where the kestrum configuration is looked for and which profile is chosen from it. Both
 * lookups are tested as ordered rules in which the first that applies wins, using an environment
 * made from a map, so the real process environment plays no part.
 */
#include "pkg/kestrumconfig/kestrumconfig.h"

#include <gtest/gtest.h>

#include <map>

namespace drovan::pkg::kestrumconfig {
namespace {

// The returned function owns a copy of the map and can outlive the argument. An unset variable
// reads as an empty string, so the code under test cannot tell the two apart.
Getenv From(std::map<std::string, std::string> env) {
  return [env](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(ConfigDir, FirstRuleThatApplies) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* dir;
    const char* file;
  };
  // The order is KESTRUM_CONFIG_DIR, XDG_CONFIG_HOME, HOME. The first is trimmed and cleaned, so "
  // /a//b/./c/../d/ " becomes "/a/b/d"; it may be relative and is used without a suffix. The other
  // two must be absolute, otherwise they are passed over, and they gain "kestrum" or
  // ".config/kestrum". When no rule applies, the file path is empty as well and not
  // "/config.json".
  const Case cases[] = {
      {{{"KESTRUM_CONFIG_DIR", " /a//b/./c/../d/ "}, {"HOME", "/home/u"}}, "/a/b/d", "/a/b/d/config.json"},
      {{{"KESTRUM_CONFIG_DIR", "rel/./x/.."}}, "rel", "rel/config.json"},
      {{{"KESTRUM_CONFIG_DIR", "/"}}, "/", "/config.json"},
      {{{"KESTRUM_CONFIG_DIR", " \t"}, {"XDG_CONFIG_HOME", "/xdg/"}, {"HOME", "/home/u"}},
       "/xdg/kestrum",
       "/xdg/kestrum/config.json"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.config/kestrum", "/home/u/.config/kestrum/config.json"},
      {{{"HOME", "/home/u/"}}, "/home/u/.config/kestrum", "/home/u/.config/kestrum/config.json"},
      {{{"XDG_CONFIG_HOME", "relative"}}, "", ""},
      {{{"HOME", "relative-home"}}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigDir(From(c.env)), c.dir) << ::testing::PrintToString(c.env);
    EXPECT_EQ(ConfigFilePath(From(c.env)), c.file) << ::testing::PrintToString(c.env);
  }
}

TEST(SelectedProfileName, NamedThenMarkedThenDefaultThenSmallest) {
  struct Case {
    std::map<std::string, bool> profiles;  // name -> marked default
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {{{"a", true}}, "  prod ", "prod"},                      // named, even when absent
      {{{"default", false}, {"marked", true}}, "", "marked"},  // the mark beats the name "default"
      {{{"x", true}, {"b", true}}, "", "b"},                   // several marked: the first by name
      {{{"b", false}, {"default", false}}, " ", "default"},
      {{{"b", false}, {"a", false}, {"B", false}}, "", "B"},  // byte order
      {{}, "", "default"},
  };
  for (const Case& c : cases) {
    // The caller supplies the test for the default mark, so the map may hold any value type; here
    // the value is the mark itself. The name is trimmed first, which is why " " counts as not
    // given.
    EXPECT_EQ(SelectedProfileName(c.profiles, c.name, [](bool marked) { return marked; }), c.want)
        << ::testing::PrintToString(c.profiles) << " name=" << c.name;
  }
}

}  // namespace
}  // namespace drovan::pkg::kestrumconfig
