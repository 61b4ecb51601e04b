#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "testutil/tempdir.h"

namespace drovan::fsutil {
namespace {

using testutil::ModeOf;
using testutil::ReadAll;
using testutil::TempDir;
using ::testing::HasSubstr;

class FsutilTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override {
    ::umask(oldMask_);
    testing::SetBeforeRenameHook(nullptr);
  }
  TempDir tmp_;
  mode_t oldMask_ = 0;
};

TEST_F(FsutilTest, ReadFileFailuresNameOpAndPath) {
  auto missing = ReadFile(tmp_ / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + (tmp_ / "nope") + ": no such file or directory");
  EXPECT_EQ(text::ErrnoOf(missing.error()), ENOENT);

  auto dir = ReadFile(tmp_.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().Text(), "read " + tmp_.path() + ": is a directory");

  auto nul = ReadFile(std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_THAT(nul.error().Text(), HasSubstr(": invalid argument"));
}

TEST_F(FsutilTest, MkdirAllMakesParentsWithModeAndAcceptsExisting) {
  const std::string deep = tmp_ / "a/b/c";
  ASSERT_FALSE(MkdirAll(deep));
  EXPECT_EQ(ModeOf(tmp_ / "a"), 0755u);
  EXPECT_EQ(ModeOf(deep), 0755u);
  EXPECT_FALSE(MkdirAll(deep + "/"));  // existing, trailing slash

  ASSERT_EQ(::symlink(deep.c_str(), (tmp_ / "link").c_str()), 0);
  EXPECT_FALSE(MkdirAll(tmp_ / "link"));  // a link to a directory is fine

  testutil::WriteAll(tmp_ / "file", "x");
  Error err = MkdirAll(tmp_ / "file/sub");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "mkdir " + (tmp_ / "file") + ": not a directory");

  EXPECT_TRUE(MkdirAll(std::string("x\0y", 3)));
}

TEST_F(FsutilTest, ReadDirSortsByteWiseAndDoesNotFollowLinks) {
  ASSERT_FALSE(MkdirAll(tmp_ / "sub"));
  testutil::WriteAll(tmp_ / "b", "");
  testutil::WriteAll(tmp_ / "B", "");
  testutil::WriteAll(tmp_ / "_a", "");
  testutil::WriteAll(tmp_ / "\xc3\xa9", "");  // é sorts after ASCII
  ASSERT_EQ(::symlink("sub", (tmp_ / "dirlink").c_str()), 0);

  auto entries = ReadDir(tmp_.path());
  ASSERT_TRUE(entries.ok()) << entries.error().Text();
  std::string got;
  for (const DirEntry& e : *entries) got += e.name + (e.isDir ? "/ " : " ");
  EXPECT_EQ(got, "B _a b dirlink sub/ \xc3\xa9 ");

  auto onFile = ReadDir(tmp_ / "b");
  ASSERT_FALSE(onFile.ok());
  EXPECT_EQ(onFile.error().Text(), "readdirent " + (tmp_ / "b") + ": not a directory");
  auto missing = ReadDir(tmp_ / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + (tmp_ / "none") + ": no such file or directory");
}

// Both durabilities give the same whole-or-nothing results; only the
// flushing differs.
class WriteFileAtomicTest : public FsutilTest, public ::testing::WithParamInterface<Durability> {
 protected:
  Error Write(const std::string& path, std::string_view data) { return WriteFileAtomic(path, data, 0644, GetParam()); }
};

TEST_P(WriteFileAtomicTest, ReplacesWholeWithMode) {
  const std::string target = tmp_ / "state.json";
  ASSERT_FALSE(Write(target, "first version, longer"));
  ASSERT_FALSE(Write(target, "second"));
  EXPECT_EQ(ReadAll(target), "second");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(testutil::Listing(tmp_.path()), "state.json\n");  // no temporary left

  // An existing file with other permissions gets the asked mode.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_FALSE(Write(target, "third"));
  EXPECT_EQ(ModeOf(target), 0644u);

  // Empty content is a valid whole file.
  ASSERT_FALSE(Write(target, ""));
  EXPECT_EQ(ReadAll(target), "");
}

TEST_P(WriteFileAtomicTest, ReplacesALinkInsteadOfWritingThroughIt) {
  const std::string victim = tmp_ / "victim";
  testutil::WriteAll(victim, "keep me");
  ASSERT_EQ(::symlink(victim.c_str(), (tmp_ / "out").c_str()), 0);
  ASSERT_FALSE(Write(tmp_ / "out", "new"));
  EXPECT_EQ(ReadAll(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat((tmp_ / "out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadAll(tmp_ / "out"), "new");
}

TEST_P(WriteFileAtomicTest, FailuresLeaveTheOldFile) {
  const std::string target = tmp_ / "f";
  testutil::WriteAll(target, "old");

  // Missing directory.
  Error err = Write(tmp_ / "missing/f", "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + (tmp_ / "missing/f") + ": no such file or directory");

  // A failure just before the rename.
  testing::SetBeforeRenameHook([](const std::string&) { return Error::New("disk gone"); });
  err = Write(target, "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "rename " + target + ": disk gone");
  testing::SetBeforeRenameHook(nullptr);
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(testutil::Listing(tmp_.path()), "f\n");

  // The target is a directory: the rename fails, the temporary goes away.
  ASSERT_FALSE(MkdirAll(tmp_ / "d"));
  err = Write(tmp_ / "d", "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "rename " + (tmp_ / "d") + ": is a directory");
  EXPECT_EQ(testutil::Listing(tmp_.path()), "d\nf\n");
}

TEST_P(WriteFileAtomicTest, OnAFullDiskKeepsTheOldFile) {
  const std::string target = tmp_ / "f";
  testutil::WriteAll(target, "old");
  // A file-size limit makes write(2) fail with EFBIG, as a full disk does
  // with ENOSPC.
  int rc = testutil::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {8, 8};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    Error err = Write(target, std::string(100, 'x'));
    if (!err) return 1;
    if (err.Text() != "write " + target + ": file too large") return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(testutil::Listing(tmp_.path()), "f\n");
}

TEST_P(WriteFileAtomicTest, CrashBeforeRenameKeepsTheOldFile) {
  const std::string target = tmp_ / "f";
  testutil::WriteAll(target, "old");
  int rc = testutil::RunInChild([&] {
    testing::SetBeforeRenameHook([](const std::string& temp) -> Error {
      // The new data is complete in the temporary file; the process dies here.
      ::_exit(ReadAll(temp) == "new content" ? 42 : 3);
    });
    Write(target, "new content");
    return 4;
  });
  EXPECT_EQ(rc, 42);
  EXPECT_EQ(ReadAll(target), "old");
}

TEST_F(FsutilTest, SyncDirFlushesRegularFilesAndSkipsTheRest) {
  ASSERT_FALSE(WriteFileAtomic(tmp_ / "a.sql", "SELECT 1", 0644, Durability::kUnsynced));
  ASSERT_FALSE(MkdirAll(tmp_ / "sub"));
  ASSERT_EQ(::symlink("nowhere", (tmp_ / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp_ / "pipe").c_str(), 0644), 0);  // opening it must not block
  EXPECT_FALSE(SyncDir(tmp_.path()));
  EXPECT_EQ(ReadAll(tmp_ / "a.sql"), "SELECT 1");

  Error err = SyncDir(tmp_ / "missing");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + (tmp_ / "missing") + ": no such file or directory");
  err = SyncDir(tmp_ / "a.sql");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + (tmp_ / "a.sql") + ": not a directory");
}

INSTANTIATE_TEST_SUITE_P(Durabilities, WriteFileAtomicTest, ::testing::Values(Durability::kSynced, Durability::kUnsynced),
                         [](const ::testing::TestParamInfo<Durability>& info) {
                           return info.param == Durability::kSynced ? "Synced" : "Unsynced";
                         });

}  // namespace
}  // namespace drovan::fsutil
