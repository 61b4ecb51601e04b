#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "testutil/tempdir.h"

namespace drovan::fsutil {
namespace {

using ::testing::HasSubstr;
using testutil::ModeOf;
using testutil::ReadAll;
using testutil::TempDir;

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

// A FIFO that no process writes reads as empty rather than holding the
// read forever (the alarm only ends a child that would hang); a pipe that
// holds data, as a process substitution names it, reads whole.
TEST_F(FsutilTest, ReadFileOfAFifoWithoutWriterEnds) {
  const std::string fifo = tmp_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(testutil::RunInChild([&] {
              ::alarm(20);
              auto r = ReadFile(fifo);
              return r.ok() && r->empty() ? 0 : 1;
            }),
            0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "abc", 3), 3);
  ::close(p[1]);
  auto piped = ReadFile("/proc/self/fd/" + std::to_string(p[0]));
  ::close(p[0]);
  ASSERT_TRUE(piped.ok()) << piped.error().Text();
  EXPECT_EQ(*piped, "abc");
}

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

  // An existing file keeps its own permissions (see KeepTheModeOfTheFileTheyReplace).
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_FALSE(Write(target, "third"));
  EXPECT_EQ(ModeOf(target), 0600u);

  // Empty content is a valid whole file.
  ASSERT_FALSE(Write(target, ""));
  EXPECT_EQ(ReadAll(target), "");
}

TEST_P(WriteFileAtomicTest, PiecesGoInPlaceOnlyOnCommit) {
  const std::string target = tmp_ / "out";
  testutil::WriteAll(target, "old");
  {
    auto file = AtomicFile::Create(target, 0644, GetParam());
    ASSERT_TRUE(file.ok()) << file.error().Text();
    ASSERT_FALSE(file->Write("new "));
    EXPECT_EQ(ReadAll(target), "old");
  }  // gone uncommitted
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(testutil::Listing(tmp_.path()), "out\n");

  // A relative path keeps naming the same file when the working directory
  // changes between the pieces.
  char* wd = ::getcwd(nullptr, 0);
  ASSERT_NE(wd, nullptr);
  ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  auto file = AtomicFile::Create("out", 0644, GetParam());
  EXPECT_EQ(::chdir("/"), 0);
  ASSERT_TRUE(file.ok()) << file.error().Text();
  EXPECT_FALSE(file->Write("new "));
  EXPECT_FALSE(file->Write("content"));
  EXPECT_FALSE(file->Commit());
  EXPECT_EQ(::chdir(wd), 0);
  std::free(wd);
  EXPECT_EQ(ReadAll(target), "new content");
  EXPECT_EQ(testutil::Listing(tmp_.path()), "out\n");
}

// Every whole-file writer gives a file it replaces the old file's mode; a
// new file, or one put in place of a link, gets the asked mode.
TEST_P(WriteFileAtomicTest, KeepTheModeOfTheFileTheyReplace) {
  using Writer = std::function<Error(const std::string& path, std::string_view data)>;
  const std::pair<const char*, Writer> writers[] = {
      {"WriteFileAtomic", [&](const std::string& p, std::string_view d) { return Write(p, d); }},
      {"AtomicFile",
       [&](const std::string& p, std::string_view d) {
         auto file = AtomicFile::Create(p, 0644, GetParam());
         if (!file.ok()) return file.error();
         if (Error e = file->Write(d)) return e;
         return file->Commit();
       }},
      {"WriteOutputFile", [&](const std::string& p, std::string_view d) { return WriteOutputFile(p, d, 0644, GetParam()); }},
  };
  struct Case {
    const char* name;
    mode_t before;  // 0: no file before
    mode_t after;
  };
  const Case cases[] = {
      {"new file", 0, 0644},
      {"private file", 0600, 0600},
      {"group file", 0640, 0640},
      {"read-only file", 0444, 0444},
      {"executable", 0755, 0755},
      {"set-group-id", 02750, 02750},
  };
  for (const auto& [writer, write] : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer) + ", " + c.name);
      TempDir dir;
      const std::string target = dir / "out.json";
      if (c.before != 0) {
        testutil::WriteAll(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
      }
      ASSERT_FALSE(write(target, "new"));
      EXPECT_EQ(ReadAll(target), "new");
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.after);
      EXPECT_EQ(testutil::Listing(dir.path()), "out.json\n");
    }
  }
  // Through a link, WriteOutputFile keeps the mode of the file the link
  // leads to; WriteFileAtomic replaces the link with a new file.
  TempDir dir;
  testutil::WriteAll(dir / "target", "old");
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("target", (dir / "out").c_str()), 0);
  ASSERT_FALSE(WriteOutputFile(dir / "out", "new", 0644, GetParam()));
  EXPECT_EQ(ModeOf(dir / "target"), 0600u);
  ASSERT_FALSE(Write(dir / "out", "newer"));
  EXPECT_EQ(ModeOf(dir / "out"), 0644u);
  EXPECT_EQ(ModeOf(dir / "target"), 0600u);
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

// What is at a path, for the output-file cases.
std::string KindOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "chardev";
  if (S_ISDIR(st.st_mode)) return "dir";
  return "other";
}

// Reads a FIFO on a thread of its own from before the write until the
// writer is done. The read end is opened without blocking, so a write that
// never opens the FIFO makes the test fail instead of hang.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    thread_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
          got_.append(buf, static_cast<size_t>(n));
          continue;
        }
        // No data: either no writer yet, or the writer closed.
        if (n == 0 && writerDone_) return;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~FifoReader() {
    if (thread_.joinable()) Finish();
  }
  bool opened() const { return fd_ >= 0; }
  // Called once the write returned: what the reader got.
  std::string Finish() {
    writerDone_ = true;
    thread_.join();
    ::close(fd_);
    return got_;
  }

 private:
  int fd_;
  std::atomic<bool> writerDone_{false};
  std::string got_;
  std::thread thread_;
};

TEST_F(FsutilTest, WriteOutputFileWritesRegularFilesWholeAndFollowsLinks) {
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> setUp;  // makes dir/out
    std::string kindAfter;                              // of dir/out
    std::string file;                                   // where the data lands, under dir
  };
  const Case cases[] = {
      {"absent", [](const std::string&) {}, "file", "out"},
      {"regular file", [](const std::string& d) { testutil::WriteAll(d + "/out", std::string(1000, 'o')); }, "file",
       "out"},
      {"link to a file",
       [](const std::string& d) {
         testutil::WriteAll(d + "/target", "old");
         ASSERT_EQ(::symlink((d + "/target").c_str(), (d + "/out").c_str()), 0);
       },
       "link", "target"},
      {"relative link chain into another directory",
       [](const std::string& d) {
         ASSERT_FALSE(MkdirAll(d + "/sub"));
         testutil::WriteAll(d + "/sub/target", "old");
         ASSERT_EQ(::symlink("target", (d + "/sub/hop").c_str()), 0);
         ASSERT_EQ(::symlink("sub/hop", (d + "/out").c_str()), 0);
       },
       "link", "sub/target"},
      {"dangling link", [](const std::string& d) { ASSERT_EQ(::symlink("made", (d + "/out").c_str()), 0); }, "link",
       "made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setUp(dir.path());
    ASSERT_FALSE(WriteOutputFile(dir / "out", "new content"));
    EXPECT_EQ(KindOf(dir / "out"), c.kindAfter);
    EXPECT_EQ(KindOf(dir / c.file), "file");
    EXPECT_EQ(ReadAll(dir / c.file), "new content");
    EXPECT_EQ(ModeOf(dir / c.file), 0644u);
  }
}

TEST_F(FsutilTest, WriteOutputFileWritesIntoFifosAndDevicesWithoutReplacingThem) {
  ASSERT_EQ(KindOf("/dev/null"), "chardev");
  const std::string big(200000, 'x');  // more than a pipe holds

  // A FIFO, directly and through a link.
  for (bool viaLink : {false, true}) {
    SCOPED_TRACE(viaLink ? "link to a FIFO" : "FIFO");
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string out = viaLink ? dir / "out" : dir / "pipe";
    if (viaLink) {
      ASSERT_EQ(::symlink("pipe", out.c_str()), 0);
    }
    FifoReader reader(dir / "pipe");
    ASSERT_TRUE(reader.opened());
    Error err = WriteOutputFile(out, big);
    std::string got = reader.Finish();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(got == big, true);
    EXPECT_EQ(KindOf(dir / "pipe"), "fifo");
    if (viaLink) {
      EXPECT_EQ(KindOf(out), "link");
    }
    EXPECT_EQ(testutil::Listing(dir.path()), viaLink ? "out\npipe\n" : "pipe\n");  // no temporary left
  }

  // The system's /dev/null, reached through a link so that a writer that
  // replaces what it finds replaces only the link.
  {
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/null", (dir / "out").c_str()), 0);
    EXPECT_FALSE(WriteOutputFile(dir / "out", "discarded"));
    EXPECT_EQ(KindOf(dir / "out"), "link");
    EXPECT_EQ(KindOf("/dev/null"), "chardev");
    EXPECT_EQ(testutil::Listing(dir.path()), "out\n");
  }

  // A device node of our own, where this process may make one.
  {
    TempDir dir;
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
      EXPECT_FALSE(WriteOutputFile(dir / "null", "discarded"));
      EXPECT_EQ(KindOf(dir / "null"), "chardev");
      EXPECT_EQ(testutil::Listing(dir.path()), "null\n");
    }
  }
}

// /dev/stdout, /dev/stderr and /dev/fd/N lead through /proc/self/fd to
// what the descriptor holds; a pipe there has no path of its own.
TEST_F(FsutilTest, WriteOutputFileWritesThroughDescriptorLinks) {
  for (const char* form : {"/dev/fd/%d", "/proc/self/fd/%d"}) {
    SCOPED_TRACE(form);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    char name[64];
    std::snprintf(name, sizeof name, form, fds[1]);
    Error err = WriteOutputFile(name, "{\"doc\":1}\n");
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(got, "{\"doc\":1}\n");
  }

  // A descriptor of a file that was removed meanwhile: the file behind the
  // descriptor is written, and nothing is made where the link's text points.
  TempDir dir;
  const std::string file = dir / "gone.json";
  testutil::WriteAll(file, "an older, longer document");
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  Error err = WriteOutputFile("/proc/self/fd/" + std::to_string(fd), "new");
  EXPECT_FALSE(err) << err.Text();
  std::string got(64, '\0');
  ssize_t n = ::pread(fd, got.data(), got.size(), 0);
  ::close(fd);
  ASSERT_GE(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, "new");
  EXPECT_EQ(testutil::Listing(dir.path()), "");
}

TEST_F(FsutilTest, WriteOutputFileFailuresNameThePath) {
  ASSERT_FALSE(MkdirAll(tmp_ / "d"));
  ASSERT_EQ(::symlink("d", (tmp_ / "to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (tmp_ / "loop").c_str()), 0);
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {tmp_ / "d", "open " + (tmp_ / "d") + ": is a directory"},
      {tmp_ / "to-dir", "open " + (tmp_ / "to-dir") + ": is a directory"},  // opened as named
      {tmp_ / "loop", "open " + (tmp_ / "loop") + ": too many levels of symbolic links"},
      {tmp_ / "missing/out", "open " + (tmp_ / "missing/out") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = WriteOutputFile(c.path, "x");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.error);
  }
  EXPECT_EQ(KindOf(tmp_ / "d"), "dir");
  EXPECT_EQ(testutil::Listing(tmp_ / "d"), "");
}

TEST_F(FsutilTest, WriteFileInPlaceCreatesOrEmptiesAndRefusesLinks) {
  const std::string file = tmp_ / "node_1.sql";
  ASSERT_FALSE(WriteFileInPlace(file, "SELECT 1 FROM a_longer_table", 0644));
  EXPECT_EQ(ModeOf(file), 0644u);
  ASSERT_FALSE(WriteFileInPlace(file, "SELECT 2"));
  EXPECT_EQ(ReadAll(file), "SELECT 2");
  EXPECT_EQ(testutil::Listing(tmp_.path()), "node_1.sql\n");  // nothing beside it

  testutil::WriteAll(tmp_ / "victim", "keep me");
  ASSERT_EQ(::symlink("victim", (tmp_ / "link").c_str()), 0);
  ASSERT_FALSE(MkdirAll(tmp_ / "d"));
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {tmp_ / "link", "open " + (tmp_ / "link") + ": too many levels of symbolic links"},
      {tmp_ / "d", "open " + (tmp_ / "d") + ": is a directory"},
      {tmp_ / "missing/out", "open " + (tmp_ / "missing/out") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = WriteFileInPlace(c.path, "x");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.error);
  }
  EXPECT_EQ(ReadAll(tmp_ / "victim"), "keep me");
}

TEST(TempFiles, NamesOfTheWholeFileWriter) {
  struct Case {
    std::string name;
    bool temp;
  };
  const Case cases[] = {
      {".etl.go.0123456789ab.tmp", true},
      {"._drovan_state.json.ffffffffffff.tmp", true},
      {"..0123456789ab.tmp", false},         // no target name
      {".etl.go.0123456789AB.tmp", false},   // upper case
      {".etl.go.0123456789a.tmp", false},    // 11 digits
      {".etl.go.0123456789abc.tmp", false},  // 13 digits
      {"etl.go.0123456789ab.tmp", false},    // not hidden
      {".etl.go-0123456789ab.tmp", false},   // no dot before the digits
      {".etl.go.0123456789ab.tmpx", false},
      {"etl.go", false},
      {".import-tmp-abcdef", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTempFileName(c.name), c.temp) << c.name;

  // The writer's own temporaries have the form.
  TempDir dir;
  std::string seen;
  testing::SetBeforeRenameHook([&](const std::string& temp) -> Error {
    seen = Base(temp);
    return {};
  });
  ASSERT_FALSE(WriteFileAtomic(dir / "etl.go", "x"));
  testing::SetBeforeRenameHook(nullptr);
  EXPECT_TRUE(IsTempFileName(seen)) << seen;
  EXPECT_EQ(seen.rfind(".etl.go.", 0), 0u) << seen;
}

TEST_F(FsutilTest, RemoveStaleTempFilesRemovesOnlyOldLeftoversOfTheWriter) {
  const auto setAge = [](const std::string& path, int seconds) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  struct Entry {
    std::string name;
    int ageSeconds;
    bool kept;
  };
  const Entry entries[] = {
      {".etl.go.0123456789ab.tmp", 120, false},
      {".meta.json.aaaaaaaaaaaa.tmp", 61, false},
      {".etl.go.bbbbbbbbbbbb.tmp", 10, true},  // a write may still be going on
      {"etl.go", 3600, true},
      {".notes.tmp", 3600, true},
      {"keep.0123456789ab.tmp", 3600, true},
  };
  for (const Entry& e : entries) {
    testutil::WriteAll(tmp_ / e.name, "x");
    setAge(tmp_ / e.name, e.ageSeconds);
  }
  // A directory and a link of the same form are not ours to remove.
  ASSERT_FALSE(MkdirAll(tmp_ / ".d.cccccccccccc.tmp"));
  setAge(tmp_ / ".d.cccccccccccc.tmp", 3600);
  ASSERT_EQ(::symlink("etl.go", (tmp_ / ".l.dddddddddddd.tmp").c_str()), 0);
  setAge(tmp_ / ".l.dddddddddddd.tmp", 3600);

  RemoveStaleTempFiles(tmp_.path());
  for (const Entry& e : entries) EXPECT_EQ(KindOf(tmp_ / e.name) != "absent", e.kept) << e.name;
  EXPECT_EQ(KindOf(tmp_ / ".d.cccccccccccc.tmp"), "dir");
  EXPECT_EQ(KindOf(tmp_ / ".l.dddddddddddd.tmp"), "link");
  RemoveStaleTempFiles(tmp_ / "missing");  // nothing to do, nothing fails
}

INSTANTIATE_TEST_SUITE_P(Durabilities, WriteFileAtomicTest, ::testing::Values(Durability::kSynced, Durability::kUnsynced),
                         [](const ::testing::TestParamInfo<Durability>& info) {
                           return info.param == Durability::kSynced ? "Synced" : "Unsynced";
                         });

}  // namespace
}  // namespace drovan::fsutil
