/*
 * Checks how errors carry text, causes and typed details, and how Result holds either a value or
 * an error. Wrapping adds text in front and keeps the inner error reachable, so Is and As can
 * search through several layers.
 */
#include "base/errors/errors.h"

#include <gtest/gtest.h>

namespace drovan {
namespace {

// A sentinel is recognised by identity: a second error with the same text does not match it.
const Error kInterrupted = Error::New("interrupted");

struct CodeDetail : ErrorDetail {
  explicit CodeDetail(int c) : code(c) {}
  int code;
};

TEST(Error, WrapBuildsTextAndKeepsCause) {
  Error inner = Error::New("open etl.go: no such file or directory");
  Error outer = Error::Wrap("导出失败", inner);
  EXPECT_EQ(outer.Text(), "导出失败: open etl.go: no such file or directory");
  EXPECT_TRUE(outer.Cause() == inner);
  EXPECT_FALSE(Error().operator bool());
  EXPECT_EQ(Error().Text(), "");
}

TEST(Error, IsFindsSentinelAtAnyDepthButNotByText) {
  Error twice = Error::Wrap("预览失败", Error::Wrap("轮询", kInterrupted));
  EXPECT_TRUE(twice.Is(kInterrupted));
  Error lookalike = Error::Wrap("预览失败", Error::New("interrupted"));
  EXPECT_FALSE(lookalike.Is(kInterrupted));
  EXPECT_EQ(lookalike.Text(), "预览失败: interrupted");
}

TEST(Error, AsReturnsTypedDetailThroughWraps) {
  Error api = Error::WithDetail("CLI fetch 失败", std::make_shared<CodeDetail>(404));
  Error wrapped = Error::Wrap("读取失败", Error::Wrap("step", api));
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(wrapped.As<CodeDetail>(), nullptr);
  EXPECT_EQ(wrapped.As<CodeDetail>()->code, 404);
  EXPECT_EQ(Error::New("x").As<CodeDetail>(), nullptr);
}

TEST(Error, JoinKeepsEveryCauseFindable) {
  Error a = Error::New("a");
  // The empty Error in the middle is dropped and leaves no blank line in the text. Joining nothing
  // gives no error.
  Error joined = Error::Join({a, Error(), Error::New("b")});
  EXPECT_EQ(joined.Text(), "a\nb");
  EXPECT_TRUE(joined.Is(a));
  EXPECT_TRUE(Error::Join({}).ok());
}

TEST(Result, HoldsValueOrError) {
  Result<int> ok = 3;
  Result<int> bad = Error::New("bad");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 3);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "bad");
}

}  // namespace
}  // namespace drovan
