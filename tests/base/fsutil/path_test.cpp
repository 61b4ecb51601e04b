#include <gtest/gtest.h>

#include "base/fsutil/fsutil.h"

namespace drovan::fsutil {
namespace {

// Expected values as Go's path/filepath gives them on Linux.
struct PathCase {
  const char* in;
  const char* clean;
  const char* dir;
  const char* base;
};

TEST(PathTest, CleanDirBaseMatchGo) {
  const PathCase cases[] = {
      {"", ".", ".", "."},
      {".", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"//", "/", "/", "/"},
      {"a/b/", "a/b", "a/b", "b"},
      {"a//b", "a/b", "a", "b"},
      {"./a", "a", ".", "a"},
      {"a/./b", "a/b", "a", "b"},
      {"a/../b", "b", ".", "b"},
      {"../a", "../a", "..", "a"},
      {"../../a/..", "../..", "../../a", ".."},
      {"/..", "/", "/", ".."},
      {"/../a", "/a", "/", "a"},
      {"a/b/../../..", "..", ".", ".."},
      {"abc/../../x/", "../x", "../x", "x"},
      {"/a/b/c/../../d", "/a/d", "/a", "d"},
      {"a/.../b", "a/.../b", "a/...", "b"},
      {".a/..b/.", ".a/..b", ".a/..b", "."},
      {"x/..", ".", "x", ".."},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(Clean(c.in), c.clean) << "Clean(" << c.in << ")";
    EXPECT_EQ(Dir(c.in), c.dir) << "Dir(" << c.in << ")";
    EXPECT_EQ(Base(c.in), c.base) << "Base(" << c.in << ")";
  }
}

TEST(PathTest, JoinSkipsEmptyElementsAndCleans) {
  EXPECT_EQ(Join({"/var/tmp/", "drovan_x"}), "/var/tmp/drovan_x");
  EXPECT_EQ(Join({"", "etl"}), "etl");
  EXPECT_EQ(Join({"./ws/", "_x"}), "ws/_x");
  EXPECT_EQ(Join({"a/../..", "etl"}), "../etl");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"a", "", "b"}), "a/b");
}

}  // namespace
}  // namespace drovan::fsutil
