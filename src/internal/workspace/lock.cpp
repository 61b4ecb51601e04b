// The exclusive lock a command holds on a directory while it writes there.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "internal/workspace/workspace.h"

namespace drovan::workspace {

namespace {

// The locks this process holds, by lock file (device and inode, whatever
// path named it), with the number of holders: a command that already holds
// a directory's lock (edit, for the whole refresh) may call a writer that
// takes it again.
struct HeldLock {
  int fd = -1;
  int holders = 0;
};
std::mutex g_mu;
std::map<std::pair<dev_t, ino_t>, HeldLock>& Held() {
  static auto* held = new std::map<std::pair<dev_t, ino_t>, HeldLock>();
  return *held;
}

// "pid <n>: <the command line>", from /proc when it can be read.
std::string HolderText() {
  std::string text = "pid " + std::to_string(::getpid());
  Result<std::string> cmdline = fsutil::ReadFile("/proc/self/cmdline");
  if (cmdline.ok() && !cmdline->empty()) {
    std::string line = *cmdline;
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line)
      if (c == '\0' || c == '\n' || c == '\r') c = ' ';
    text += ": " + line;
  }
  return text;
}

// Whether `fd` is still the file at `path`: a lock taken on a file that
// was since removed or replaced guards nothing.
bool StillAt(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

DirLock::DirLock(DirLock&& other) noexcept : file_(other.file_) { other.file_ = {0, 0}; }

DirLock::~DirLock() {
  if (file_ == std::pair<dev_t, ino_t>{0, 0}) return;
  std::lock_guard<std::mutex> guard(g_mu);
  auto it = Held().find(file_);
  if (it == Held().end() || --it->second.holders > 0) return;
  ::close(it->second.fd);  // releases the flock
  Held().erase(it);
}

std::string LockFilePath(std::string_view dir) { return fsutil::Join({dir, kLockFile}); }

Result<DirLock> LockDir(std::string_view dir, std::chrono::milliseconds wait) {
  const std::string path = LockFilePath(dir);
  std::lock_guard<std::mutex> guard(g_mu);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      int err = errno;
      return Error::Wrap("无法锁定目录 " + std::string(dir), text::PathError("open", path, err));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return Error::Wrap("无法锁定目录 " + std::string(dir), text::PathError("stat", path, err));
    }
    const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
    if (auto it = Held().find(file); it != Held().end()) {
      ::close(fd);
      ++it->second.holders;
      return DirLock(file);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!StillAt(fd, path)) {  // replaced meanwhile: lock the file that is there now
        ::close(fd);
        continue;
      }
      // Who holds the lock, for a command that finds it taken.
      const std::string holder = HolderText() + "\n";
      if (::ftruncate(fd, 0) == 0) {
        ssize_t n = ::pwrite(fd, holder.data(), holder.size(), 0);
        (void)n;
      }
      Held()[file] = HeldLock{fd, 1};
      return DirLock(file);
    }
    int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      return Error::Wrap("无法锁定目录 " + std::string(dir), text::PathError("flock", path, err));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string holder;
      if (Result<std::string> text = fsutil::ReadFile(path); text.ok()) holder = *text;
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r')) holder.pop_back();
      ::close(fd);
      if (holder.empty()) holder = "未知进程";
      return Error::New("目录 " + std::string(dir) + " 正由另一个 drovan 命令写入（" + holder +
                        "），本命令未改动任何文件；请等它结束后重试");
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<std::vector<DirLock>> LockWorkspace(std::string_view ws, std::chrono::milliseconds wait) {
  std::vector<DirLock> locks;
  for (const std::string& dir : {std::string(ws), EtlDir(ws)}) {
    struct stat st;
    if (fsutil::Stat(dir, &st) || !S_ISDIR(st.st_mode)) continue;  // nothing there to guard yet
    Result<DirLock> lock = LockDir(dir, wait);
    if (!lock.ok()) return lock.error();
    locks.push_back(std::move(*lock));
  }
  return locks;
}

}  // namespace drovan::workspace
