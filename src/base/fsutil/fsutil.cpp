// File reads, directory listing and creation, and whole-file writes.
#include "base/fsutil/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/text/fserror.h"

namespace drovan::fsutil {

namespace {

using text::PathError;

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Closes a descriptor on every exit path, retrying nothing (close(2) must not
// be retried on Linux).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over; it is no longer closed here.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports close's errno (0 on success).
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::mutex g_hookMu;
std::function<Error(const std::string&)> g_beforeRename;

std::string RandomSuffix() {
  static std::atomic<unsigned> counter{0};
  unsigned char bytes[6] = {};  // twelve hexadecimal digits
  if (crypto::RandomBytes(bytes, sizeof bytes)) {
    // No entropy at hand: the pid and a counter keep names apart; O_EXCL
    // settles any collision.
    unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1);
    std::memcpy(bytes, &v, sizeof v);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// The temporary file beside `base` has the name "." + base + "." + suffix +
// kTempExt, the suffix being kSuffixDigits lower-case hexadecimal digits.
constexpr std::string_view kTempExt = ".tmp";
constexpr size_t kSuffixDigits = 12;

std::string TempName(const std::string& base) { return "." + base + "." + RandomSuffix() + std::string(kTempExt); }

// Writes all of `data`; returns 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Opens `path` with `flags` (and `perm` for a file it creates) and writes
// all of `data`; failures name `path`.
Error OpenAndWrite(const std::string& path, int flags, mode_t perm, std::string_view data) {
  int raw;
  do {
    raw = ::open(path.c_str(), flags, perm);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return PathError("open", path, errno);
  Fd fd(raw);
  if (int err = WriteAll(fd.get(), data)) return PathError("write", path, err);
  if (int err = fd.Close()) return PathError("close", path, err);
  return {};
}

// Puts the file `temp` in place of an existing file `name` (both in the
// directory `dir`) by swapping the two (renameat2 RENAME_EXCHANGE) and
// removing the old one, now named `temp`. Returns false, with nothing
// changed, when there is no file to swap with or the file system cannot
// swap, for a plain rename to do the work.
bool SwapIntoPlace(int dir, const char* temp, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) return false;
  if (::unlinkat(dir, temp, 0) == 0) return true;
  // A directory took the file's place meanwhile: it goes back, and the
  // rename reports the failure.
  if (errno == EISDIR && ::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) == 0) return false;
  return true;
}

// Gives the new file `fd` the mode of the regular file `name` in `dir` that
// it is to replace, and its owner and group where the system allows it
// (for root, or a group the user belongs to); set-id bits are kept only with
// the owner and group they belong to. A new name, or one held by anything
// but a regular file, keeps the mode the file was created with.
void KeepModeAndOwner(int dir, const char* name, int fd) {
  struct stat old;
  if (::fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return;
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return;
  mode_t mode = old.st_mode & 07777;
  if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      mode &= ~(S_ISUID | S_ISGID);
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  // Best effort: a file system without modes keeps the one it has.
  (void)::fchmod(fd, mode);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  int raw;
  // Opened without waiting: a FIFO that no process writes would hold the
  // open forever. Reads then wait again, and such a FIFO reads as empty.
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return PathError("open", path, errno);
  Fd fd(raw);
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return PathError("fcntl", path, errno);
  std::string out;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Error Lstat(const std::string& path, struct stat* st) {
  if (HasNul(path)) return PathError("lstat", path, EINVAL);
  if (::lstat(path.c_str(), st) != 0) return PathError("lstat", path, errno);
  return {};
}

Error Stat(const std::string& path, struct stat* st) {
  if (HasNul(path)) return PathError("stat", path, EINVAL);
  if (::stat(path.c_str(), st) != 0) return PathError("stat", path, errno);
  return {};
}

Error MkdirAll(const std::string& path, mode_t perm) {
  if (HasNul(path)) return PathError("mkdir", path, EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // Make the parent first, then this element.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (Error err = MkdirAll(path.substr(0, j - 1), perm)) return err;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, err);
  }
  return {};
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    int err = errno;
    // A file opens fine and fails on reading its entries.
    return PathError(err == ENOTDIR ? "readdirent" : "open", path, err);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return PathError("readdirent", path, errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir;
    if (e->d_type != DT_UNKNOWN) {
      isDir = e->d_type == DT_DIR;
    } else {
      struct stat st;
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(DirEntry{std::move(name), isDir});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, mode_t perm, Durability durability) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  // A file cannot be put in place of a name that only a directory has.
  if (!path.empty() && path.back() == '/') return PathError("open", path, EISDIR);
  const std::string dir = Dir(path);
  // The file is named relative to its directory, opened once, so that it
  // stays the same when the working directory changes meanwhile. A
  // directory that cannot be read is still reached for the names in it.
  int dirRaw;
  do {
    dirRaw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirRaw < 0 && errno == EACCES) dirRaw = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (dirRaw < 0 && errno == EINTR);
  if (dirRaw < 0) return PathError("open", path, errno);
  Fd dirFd(dirRaw);
  const std::string base = Base(path);
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = TempName(base);
    raw = ::openat(dirFd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, perm);
    if (raw < 0 && errno != EEXIST && errno != EINTR) return PathError("open", path, errno);
  }
  if (raw < 0) return PathError("open", path, EEXIST);
  KeepModeAndOwner(dirFd.get(), base.c_str(), raw);
  AtomicFile file(path, std::move(temp), raw, durability == Durability::kSynced);
  file.dir_ = dirFd.Release();
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      dir_(std::exchange(other.dir_, -1)),
      sync_(other.sync_),
      failed_(std::move(other.failed_)) {}

AtomicFile::~AtomicFile() {
  Discard();
  if (dir_ >= 0) ::close(dir_);
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
}

Error AtomicFile::Fail(std::string_view op, int err) {
  Discard();
  failed_ = PathError(op, path_, err);
  return failed_;
}

Error AtomicFile::Write(std::string_view data) {
  if (failed_) return failed_;
  if (int err = WriteAll(fd_, data)) return Fail("write", err);
  return {};
}

Error AtomicFile::Commit() {
  if (failed_) return failed_;
  if (sync_ && ::fsync(fd_) != 0) return Fail("sync", errno);
  int closeErr = ::close(fd_);
  fd_ = -1;
  if (closeErr != 0) return Fail("close", errno);

  std::function<Error(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMu);
    hook = g_beforeRename;
  }
  if (hook) {
    if (Error hookErr = hook(Join({Dir(path_), temp_}))) {
      Discard();
      failed_ = Error::Wrap("rename " + path_, hookErr);
      return failed_;
    }
  }

  const std::string name = Base(path_);
  if (!sync_ && SwapIntoPlace(dir_, temp_.c_str(), name.c_str())) {
    temp_.clear();
    return {};
  }
  if (::renameat(dir_, temp_.c_str(), dir_, name.c_str()) != 0) return Fail("rename", errno);
  temp_.clear();
  // Make the rename itself durable; a failure here changes nothing that a
  // reader could see, so it is not reported.
  if (sync_) ::fsync(dir_);
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm, Durability durability) {
  auto file = AtomicFile::Create(path, perm, durability);
  if (!file.ok()) return file.error();
  if (Error err = file->Write(data)) return err;
  return file->Commit();
}

Error WriteFileInPlace(const std::string& path, std::string_view data, mode_t perm) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  return OpenAndWrite(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm, data);
}

Result<OutputTarget> ResolveOutputFile(const std::string& path) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  // What the kernel reaches through the path. Anything but a regular file
  // is written through the path as named: links such as /dev/stdout lead
  // through /proc/self/fd to pipes and terminals that have no path of
  // their own ("pipe:[N]").
  struct stat reached;
  const bool exists = ::stat(path.c_str(), &reached) == 0;
  if (exists && !S_ISREG(reached.st_mode)) return OutputTarget{path, false};
  // Follow symbolic links by hand: the target is resolved against the
  // link's own directory, without lexical cleaning, as the kernel does.
  std::string target = path;
  struct stat st;
  for (int hops = 0;; ++hops) {
    if (::lstat(target.c_str(), &st) != 0) {
      // A file the kernel reaches where the links' texts lead nowhere (a
      // /proc link to a removed file) is written through the path too.
      if (errno == ENOENT) return exists ? OutputTarget{path, false} : OutputTarget{std::move(target), true};
      return PathError("lstat", target, errno);
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) return PathError("open", path, ELOOP);
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n;
    for (;;) {
      n = ::readlink(target.c_str(), link.data(), link.size());
      if (n < 0) return PathError("readlink", target, errno);
      if (static_cast<size_t>(n) < link.size()) break;
      link.resize(link.size() * 2);  // the link grew meanwhile
    }
    link.resize(static_cast<size_t>(n));
    if (!link.empty() && link[0] == '/') {
      target = std::move(link);
    } else {
      size_t slash = target.rfind('/');
      target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
  }
  if (!S_ISREG(st.st_mode) || (exists && (st.st_dev != reached.st_dev || st.st_ino != reached.st_ino))) {
    return OutputTarget{path, false};
  }
  return OutputTarget{std::move(target), true};
}

Error WriteOutputFile(const std::string& path, std::string_view data, mode_t perm, Durability durability) {
  auto target = ResolveOutputFile(path);
  if (!target.ok()) return target.error();
  if (target->whole) return WriteFileAtomic(target->path, data, perm, durability);
  // A FIFO or a device takes the data as it comes; nothing may be renamed
  // over it. Other kinds fail here as they fail to open for writing. A
  // regular file reached only through the path is emptied first.
  struct stat st;
  const bool regular = ::stat(target->path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return OpenAndWrite(target->path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0), 0, data);
}

bool IsTempFileName(std::string_view name) {
  // "." + at least one byte of the target's name + "." + digits + ".tmp"
  const size_t tail = 1 + kSuffixDigits + kTempExt.size();
  if (name.size() < 2 + tail || name[0] != '.') return false;
  if (name.substr(name.size() - kTempExt.size()) != kTempExt) return false;
  std::string_view digits = name.substr(name.size() - kTempExt.size() - kSuffixDigits, kSuffixDigits);
  if (name[name.size() - tail] != '.') return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void RemoveStaleTempFiles(const std::string& dir, std::chrono::seconds minAge) {
  if (HasNul(dir)) return;
  auto entries = ReadDir(dir);
  if (!entries.ok()) return;
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  Fd closer(dirFd);
  const auto cutoff = std::chrono::system_clock::now() - minAge;
  for (const DirEntry& e : *entries) {
    if (e.isDir || !IsTempFileName(e.name)) continue;
    struct stat st;
    if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified >= cutoff) continue;
    ::unlinkat(dirFd, e.name.c_str(), 0);
  }
}

Error SyncDir(const std::string& dir) {
  if (HasNul(dir)) return PathError("open", dir, EINVAL);
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return PathError("open", dir, errno);
  Fd dirFd(raw);
  auto entries = ReadDir(dir);
  if (!entries.ok()) return entries.error();
  for (const DirEntry& e : *entries) {
    if (e.isDir) continue;
    const std::string path = Join({dir, e.name});
    int f = ::openat(dirFd.get(), e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;  // gone, or a symbolic link
      return PathError("open", path, errno);
    }
    Fd file(f);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return PathError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) continue;
    if (::fsync(file.get()) != 0) return PathError("sync", path, errno);
  }
  if (::fsync(dirFd.get()) != 0) return PathError("sync", dir, errno);
  return {};
}

namespace testing {
void SetBeforeRenameHook(std::function<Error(const std::string& tempPath)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMu);
  g_beforeRename = std::move(hook);
}
}  // namespace testing

}  // namespace drovan::fsutil
