#include "base/lifetime/lifetime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace drovan::lifetime {
namespace {

// Counts the destructions of objects that still hold their text (a
// moved-from one holds none).
struct Tracked {
  explicit Tracked(int* destroyed) : destroyed(destroyed), text(100, 'x') {}
  Tracked(Tracked&& other) noexcept : destroyed(other.destroyed), text(std::move(other.text)) { other.text.clear(); }
  ~Tracked() {
    if (!text.empty()) ++*destroyed;
  }
  int* destroyed;
  std::string text;
};

// One test: the switch is process-wide and cannot be turned back.
TEST(Lifetime, KeepsObjectsOnlyWhenTheProcessEndsAfterTheCommand) {
  ASSERT_FALSE(ProcessEndsAfterCommand());
  int destroyed = 0;
  {
    Tracked t(&destroyed);
    KeepUntilExit(t);
    EXPECT_EQ(t.text.size(), 100u);  // left with its owner
  }
  EXPECT_EQ(destroyed, 1);

  SetProcessEndsAfterCommand();
  ASSERT_TRUE(ProcessEndsAfterCommand());
  {
    Tracked t(&destroyed);
    KeepUntilExit(t);
    EXPECT_TRUE(t.text.empty());  // moved out to the holder
    std::vector<int> v(1000, 7);
    KeepUntilExit(v);
    EXPECT_TRUE(v.empty());
  }
  EXPECT_EQ(destroyed, 1);  // the kept one is never destroyed
}

}  // namespace
}  // namespace drovan::lifetime
