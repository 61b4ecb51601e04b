#include "golang/stack.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

namespace drovan::golang {
namespace {

// More than any thread's own stack has left: the work goes to the helper.
constexpr size_t kMore = size_t{512} << 20;

TEST(RunWithStack, RunsOnTheHelperWhenTheCallerIsShort) {
  bool ran = false;
  RunWithStack(kMore, [&] { ran = StackFloor(0) != 0 && !StackShort(kMore - (size_t{64} << 20)); });
  EXPECT_TRUE(ran);
}

TEST(RunWithStack, AForkedChildStartsAHelperOfItsOwn) {
  // The parent's helper thread exists; a child has none of its threads.
  RunWithStack(kMore, [] {});
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::alarm(10);  // a child waiting for its parent's helper would hang
    bool ran = false;
    RunWithStack(kMore, [&] { ran = true; });
    ::_exit(ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed (status " << status << ")";
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace drovan::golang
