// The json2go command: its record, flags and action.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <set>
#include <vector>

#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "internal/commands/client/client.h"
#include "internal/commands/registry.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/importer.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {
namespace {

const char kJSON2GoLong[] =
    "将 ETL actions JSON 文件反向生成 etl.go + *.sql + meta.json。\n"
    "支持 platform 为 \"bi\"（BI ETL）和 \"workflow\"（离线开发数据流）的 JSON。\n"
    "\n"
    "此命令供其他工具（如 wendle）通过子进程调用来复用 importer。\n"
    "与 go2json 命令类似，不依赖 workspace state，纯函数式调用。\n"
    "\n"
    "临时目录策略：所有文件先生成到输出目录旁的临时目录，全部成功后才移入输出目录；\n"
    "失败时不会留下半成品，也不会破坏输出目录中已有的可编辑文件。\n"
    "\n"
    "兜底 SQL：脚本 API 无法表达的节点类型会在本地生成 SQL；检测到已登录的 kestrum 时，\n"
    "会向平台查询上游节点的 schema，以生成更准确的 SQL。\n"
    "\n"
    "示例:\n"
    "  drovan json2go --input /tmp/flow/_input.json --output-dir /tmp/flow/etl";

// Removes a directory and everything below it.
void removeAll(const std::string& dir) {
  if (auto entries = fsutil::ReadDir(dir); entries.ok()) {
    for (const auto& e : *entries) {
      std::string p = fsutil::Join({dir, e.name});
      if (e.isDir) removeAll(p);
      else ::unlink(p.c_str());
    }
  }
  ::rmdir(dir.c_str());
}

// The import's temporary directory, removed on every way out.
struct importTempDir {
  std::string path;
  ~importTempDir() {
    if (!path.empty()) removeAll(path);
  }
};

// Removes a file, or else an empty directory, as Go's os.Remove does; a
// missing entry is fine.
Error removeEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  if (::rmdir(path.c_str()) == 0) return {};
  // rmdir of a file says ENOTDIR: then unlink's reason is the real one.
  if (errno != ENOTDIR) err = errno;
  if (err == ENOENT) return {};
  return Error::Wrap("无法删除 " + path, text::PathError("remove", path, err));
}

// Why removeEntry(path) would fail, found without removing anything: only a
// directory that is not empty (or cannot be listed) stays.
Error checkRemovable(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  auto entries = fsutil::ReadDir(path);
  if (!entries.ok()) return Error::Wrap("无法删除 " + path, entries.error());
  if (!entries->empty()) return Error::Wrap("无法删除 " + path, text::PathError("remove", path, ENOTEMPTY));
  return {};
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a directory from one listing: its subdirectories and the
// rest. Without a listing, each name is looked at on its own.
struct dirNames {
  std::string dir;
  bool listed = false;
  std::set<std::string> subdirs, others;

  explicit dirNames(const std::string& d) : dir(d) {
    auto entries = fsutil::ReadDir(d);
    listed = entries.ok();
    if (listed)
      for (const auto& e : *entries) (e.isDir ? subdirs : others).insert(e.name);
  }
  bool isSubdir(const std::string& name) const {
    return listed ? subdirs.count(name) > 0 : isDirectory(fsutil::Join({dir, name}));
  }
};

}  // namespace

std::vector<std::string> importArtifacts(const std::string& dir) {
  std::vector<std::string> names = {"etl.go", "meta.json"};
  auto entries = fsutil::ReadDir(dir);
  if (!entries.ok()) return names;
  for (const auto& e : *entries) {
    const std::string& n = e.name;
    if (n.size() >= 9 && n.compare(0, 5, "node_") == 0 && n.compare(n.size() - 4, 4, ".sql") == 0) names.push_back(n);
  }
  return names;
}

Error checkImportArtifactsRemovable(const std::string& dir) {
  // Only a directory can stay.
  const dirNames present(dir);
  for (const std::string& name : importArtifacts(dir)) {
    if (!present.isSubdir(name)) continue;
    if (Error e = checkRemovable(fsutil::Join({dir, name}))) return e;
  }
  return {};
}

Error cleanImportArtifacts(const std::string& dir, const std::set<std::string>& keep) {
  for (const std::string& name : importArtifacts(dir)) {
    if (keep.count(name)) continue;
    if (Error e = removeEntry(fsutil::Join({dir, name}))) return e;
  }
  return {};
}

Result<std::set<std::string>> moveImportArtifacts(const std::string& tempDir, const std::string& outputDir) {
  auto entries = fsutil::ReadDir(tempDir);
  if (!entries.ok()) return Error::Wrap("读取临时目录失败", entries.error());
  // A directory where a new file goes must be an earlier import's entry
  // (checked empty beforehand); any other directory stops the move before
  // anything is written.
  const std::vector<std::string> artifactList = importArtifacts(outputDir);
  const std::set<std::string> artifacts(artifactList.begin(), artifactList.end());
  const dirNames present(outputDir);
  std::set<std::string> names;
  for (const auto& e : *entries) {
    std::string to = fsutil::Join({outputDir, e.name});
    if (!artifacts.count(e.name) && present.isSubdir(e.name))
      return Error::Wrap("写入 " + to + " 失败", text::PathError("open", to, EISDIR));
    names.insert(e.name);
  }

  // Every file is first written whole into a staging directory inside the
  // output directory, so a failed write leaves the output directory as it
  // was; then each is renamed into its place.
  std::string pattern = fsutil::Join({outputDir, ".import-stage-XXXXXX"});
  std::vector<char> stageName(pattern.begin(), pattern.end());
  stageName.push_back('\0');
  if (!::mkdtemp(stageName.data()))
    return Error::Wrap("写入 " + outputDir + " 失败", text::PathError("mkdtemp", pattern, errno));
  importTempDir stage{stageName.data()};
  // A file is renamed into the staging directory (the temporary directory
  // lies beside the output directory), or read and written anew where the
  // two are on different file systems. Nothing is flushed to disk:
  // everything here is made again from the import's input by running
  // json2go again, so a crash of the machine right afterwards can lose the
  // new files but never leaves a part of one.
  for (const auto& e : *entries) {
    std::string from = fsutil::Join({tempDir, e.name});
    std::string to = fsutil::Join({outputDir, e.name});
    std::string staged = fsutil::Join({stage.path, e.name});
    if (!e.isDir) {
      if (::rename(from.c_str(), staged.c_str()) == 0) continue;
      if (errno != EXDEV) return Error::Wrap("写入 " + to + " 失败", text::PathError("rename", to, errno));
    }
    auto data = fsutil::ReadFile(from);
    if (!data.ok()) return Error::Wrap("读取 " + from + " 失败", data.error());
    if (Error w = fsutil::WriteFileAtomic(staged, *data, 0644, fsutil::Durability::kUnsynced))
      return Error::Wrap("写入 " + to + " 失败", w);
  }
  for (const auto& e : *entries) {
    std::string to = fsutil::Join({outputDir, e.name});
    if (present.isSubdir(e.name)) {
      if (Error r = removeEntry(to)) return Error::Wrap("写入 " + to + " 失败", r);
    }
    std::string staged = fsutil::Join({stage.path, e.name});
    // An earlier file is swapped with the new one, which leaves it in the
    // staging directory to be removed: renaming over it would make the
    // file system write the new file's data out first (ext4 does, for
    // programs that rename without a flush), one file at a time.
    if (present.others.count(e.name) && ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      ::unlink(staged.c_str());
      continue;
    }
    if (::rename(staged.c_str(), to.c_str()) != 0)
      return Error::Wrap("写入 " + to + " 失败", text::PathError("rename", to, errno));
  }
  return names;
}

namespace {

// What the import-placement test seam is told, step by step.
std::function<Error(std::string_view)>& importStepHook() {
  static auto* hook = new std::function<Error(std::string_view)>();
  return *hook;
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string absolutePath(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out = real;
    ::free(real);
    return out;
  }
  return path;
}

// The inode of a file, {0, 0} when it cannot be read.
std::pair<dev_t, ino_t> fileID(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// Makes `to` the same tree as `from` without copying data where it can:
// regular files are hard links (copied where the file system refuses a
// link), symbolic links are made anew, directories are made and filled.
Error linkTree(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return text::PathError("lstat", from, errno);
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return text::PathError("mkdir", to, errno);
    auto entries = fsutil::ReadDir(from);
    if (!entries.ok()) return entries.error();
    for (const auto& e : *entries)
      if (Error err = linkTree(fsutil::Join({from, e.name}), fsutil::Join({to, e.name}))) return err;
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return text::PathError("chmod", to, errno);
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return text::PathError("readlink", from, errno);
    if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0)
      return text::PathError("symlink", to, errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) return text::PathError("link", from, ENOTSUP);
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  auto data = fsutil::ReadFile(from);
  if (!data.ok()) return data.error();
  if (Error err = fsutil::WriteFileInPlace(to, *data, 0600)) return err;
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return text::PathError("chmod", to, errno);
  return {};
}

// Whether the process's working directory is `dir` or lies inside it: a
// directory swapped out would leave it in the removed one.
bool holdsWorkingDirectory(const std::string& dir) {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return false;
  const std::string here = absolutePath(cwd);
  ::free(cwd);
  const std::string real = absolutePath(dir);
  return here == real || hasPrefix(here, real == "/" ? real : real + "/");
}

// Removes the temporary directories that earlier imports into `outputDir`
// left beside it when they were killed: those that carry the output
// directory's own lock file (this process holds that lock, so their import
// is over), those whose lock no one holds, and those without a lock file
// that are older than a minute (a newer one may be an import just begun).
void removeStaleImportDirs(const std::string& outputDir, const std::string& parent) {
  auto entries = fsutil::ReadDir(parent);
  if (!entries.ok()) return;
  const auto ours = fileID(workspace::LockFilePath(outputDir));
  const time_t cutoff = ::time(nullptr) - 60;
  for (const auto& e : *entries) {
    if (!e.isDir || !hasPrefix(e.name, ".import-tmp-")) continue;
    const std::string path = fsutil::Join({parent, e.name});
    const std::string lock = fsutil::Join({path, workspace::kLockFile});
    bool stale = false;
    if (ours.second != 0 && fileID(lock) == ours) {
      stale = true;
    } else if (int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
      stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
    } else {
      struct stat st;
      stale = ::lstat(path.c_str(), &st) == 0 && st.st_mtime < cutoff;
    }
    if (stale) removeAll(path);
  }
}

}  // namespace

Error importStep(std::string_view step) {
  const auto& hook = importStepHook();
  return hook ? hook(step) : Error();
}

namespace testing {
void SetImportStepHook(std::function<Error(std::string_view step)> hook) { importStepHook() = std::move(hook); }
}  // namespace testing

Result<importStage> importStage::Begin(const std::string& scriptDir) {
  const std::string parent = fsutil::Dir(scriptDir);
  removeStaleImportDirs(scriptDir, parent);
  std::string pattern = fsutil::Join({parent, ".import-tmp-XXXXXX"});
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return Error::Wrap("无法创建临时目录", text::PathError("mkdtemp", pattern, errno));
  importStage stage(scriptDir, name.data());
  // The output directory's lock file marks the temporary directory as its
  // own, for the clean-up of a later run.
  const std::string lock = workspace::LockFilePath(scriptDir);
  if (::link(lock.c_str(), fsutil::Join({stage.temp_, workspace::kLockFile}).c_str()) != 0) {
    // Without it the directory is removed by age.
  }
  if (::mkdir(stage.dir().c_str(), 0700) != 0)
    return Error::Wrap("无法创建临时目录", text::PathError("mkdir", stage.dir(), errno));
  return stage;
}

importStage::importStage(importStage&& other) noexcept
    : scriptDir_(std::move(other.scriptDir_)), temp_(std::move(other.temp_)), dir_(std::move(other.dir_)) {
  other.temp_.clear();
}

importStage::~importStage() {
  if (!temp_.empty()) removeAll(temp_);
}

Error importStage::Commit(const std::function<Error()>& afterSwap, const std::function<Error()>& beforeSwap) {
  const std::string& out = scriptDir_;
  // Staging directories of the file-by-file placement that a killed run
  // left inside the output directory; this process holds its lock.
  if (auto entries = fsutil::ReadDir(out); entries.ok()) {
    for (const auto& e : *entries)
      if (e.isDir && hasPrefix(e.name, ".import-stage-")) removeAll(fsutil::Join({out, e.name}));
  }
  // What the new set replaces must be replaceable: an earlier import's
  // entry that is a directory with content, or a directory of another kind
  // where a new file goes, stops the import before anything changes.
  if (Error e = checkImportArtifactsRemovable(out)) return Error::Wrap("清理输出目录残留文件失败", e);
  auto staged = fsutil::ReadDir(dir_);
  if (!staged.ok()) return Error::Wrap("移动生成文件到输出目录失败", Error::Wrap("读取临时目录失败", staged.error()));
  const std::vector<std::string> artifactList = importArtifacts(out);
  const std::set<std::string> artifacts(artifactList.begin(), artifactList.end());
  std::set<std::string> fresh;
  for (const auto& e : *staged) fresh.insert(e.name);
  auto present = fsutil::ReadDir(out);
  if (!present.ok()) return Error::Wrap("移动生成文件到输出目录失败", present.error());
  for (const auto& e : *present) {
    if (fresh.count(e.name) && !artifacts.count(e.name) && e.isDir) {
      const std::string to = fsutil::Join({out, e.name});
      return Error::Wrap("移动生成文件到输出目录失败", Error::Wrap("写入 " + to + " 失败", text::PathError("open", to, EISDIR)));
    }
  }

  // The new directory: the new set, and every entry of the old one that is
  // not of the earlier import and that the new set does not replace (the
  // lock file among them, so that it stays the same file).
  std::vector<std::string> carried;
  struct stat outStat;
  bool swappable = !holdsWorkingDirectory(out) && ::stat(out.c_str(), &outStat) == 0;
  if (swappable) {
    for (const auto& e : *present) {
      if (fresh.count(e.name) || artifacts.count(e.name) || hasPrefix(e.name, ".import-tmp-")) continue;
      if (Error err = linkTree(fsutil::Join({out, e.name}), fsutil::Join({dir_, e.name})))
        return Error::Wrap("移动生成文件到输出目录失败", Error::Wrap("无法保留 " + fsutil::Join({out, e.name}), err));
      carried.push_back(e.name);
    }
    if (::chmod(dir_.c_str(), outStat.st_mode & 07777) != 0)
      return Error::Wrap("移动生成文件到输出目录失败", text::PathError("chmod", dir_, errno));
    if (Error e = importStep("carried")) return Error::Wrap("移动生成文件到输出目录失败", e);
    if (beforeSwap)
      if (Error e = beforeSwap()) return e;
    // One step from the old set to the new: the two directories trade
    // places, and the old one goes with the temporary directory.
    const std::string real = absolutePath(out);
    if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, real.c_str(), RENAME_EXCHANGE) == 0) {
      if (Error e = importStep("swapped")) return e;
      return afterSwap ? afterSwap() : Error();
    }
    int err = errno;
    // A file system without the exchange, or an output directory that is a
    // mount point, takes the files one by one.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EXDEV && err != EBUSY && err != EPERM)
      return Error::Wrap("移动生成文件到输出目录失败", text::PathError("rename", out, err));
    for (const std::string& name : carried) {
      const std::string p = fsutil::Join({dir_, name});
      if (isDirectory(p)) removeAll(p);
      else ::unlink(p.c_str());
    }
  }
  // File by file: the new files are moved in whole, then what they did not
  // replace is removed. A process killed meanwhile can leave a mix.
  if (!swappable && beforeSwap)
    if (Error e = beforeSwap()) return e;
  auto moved = moveImportArtifacts(dir_, out);
  if (!moved.ok()) return Error::Wrap("移动生成文件到输出目录失败", moved.error());
  if (Error e = cleanImportArtifacts(out, *moved)) return Error::Wrap("清理输出目录残留文件失败", e);
  if (Error e = importStep("swapped")) return e;
  return afterSwap ? afterSwap() : Error();
}

namespace {

// The action of `json2go`: everything is generated beside the output
// directory first and moved in only when all of it succeeded.
Error runImport(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)args;
  const std::string input = cmd.Flags().GetString("input");
  const std::string outputDir = cmd.Flags().GetString("output-dir");
  struct stat st;
  if (::stat(input.c_str(), &st) != 0) return Error::New("输入文件不存在: " + input);
  if (Error e = fsutil::MkdirAll(outputDir, 0755)) return Error::Wrap("无法创建输出目录 " + outputDir, e);
  // One writer at a time: another json2go or an edit of the workspace.
  Result<workspace::DirLock> lock = workspace::LockDir(outputDir);
  if (!lock.ok()) return lock.error();
  // What an earlier run killed while moving files in left behind.
  fsutil::RemoveStaleTempFiles(outputDir);

  Result<importStage> stage = importStage::Begin(outputDir);
  if (!stage.ok()) return stage.error();

  // Without a companion the import goes on without upstream schemas.
  Result<ClientHandle> client = getAPIClient();
  runner::importer::BISchemaProvider provider = runner::importer::NewBISchemaProvider(client.ok() ? client->get() : nullptr);
  // The staging directory is the import's own until it takes the output
  // directory's place, so the files are written there directly; nothing
  // there is flushed.
  Result<std::string> script = runner::importer::JSONToGo(input, stage->dir(), client.ok() ? &provider : nullptr,
                                                          cmd.Out(), cmd.Err(), runner::importer::OutputDir::kPrivate);
  if (!script.ok()) return Error::Wrap("导入失败", script.error());

  std::string etl = fsutil::Join({stage->dir(), "etl.go"});
  if (Error e = fsutil::WriteFileInPlace(etl, *script, 0644)) return Error::Wrap("无法写入 " + etl, e);
  if (Error e = importStep("staged")) return Error::Wrap("导入失败", e);
  // The output directory holds the earlier set or the new one, never a mix.
  if (Error e = stage->Commit()) return e;
  cmd.Out() << "导入成功: " << fsutil::Join({outputDir, "etl.go"}) << "\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newJSON2GoCommand() {
  auto cmd = std::make_unique<cli::Command>("json2go", "将 ETL JSON 转换为 Go 脚本（内部命令，供 wendle 等工具子进程调用）", kJSON2GoLong);
  cmd->hidden = true;
  cmd->action = runImport;
  cli::FlagSet& flags = cmd->Flags();
  flags.String("input", "", "", "输入 JSON 文件路径 (必填)");
  flags.String("output-dir", "", "", "输出目录路径，生成 etl.go/meta.json/*.sql (必填)");
  cmd->MarkFlagRequired("input");
  cmd->MarkFlagRequired("output-dir");
  return cmd;
}

}  // namespace drovan::commands
