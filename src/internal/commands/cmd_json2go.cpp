// The json2go command: its record, flags and action.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "base/fsutil/fsutil.h"
#include "base/text/fserror.h"
#include "internal/commands/client/client.h"
#include "internal/commands/registry.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/importer.h"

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

// The action of `json2go`: everything is generated beside the output
// directory first and moved in only when all of it succeeded.
Error runImport(cli::Command& cmd, const std::vector<std::string>& args) {
  (void)args;
  const std::string input = cmd.Flags().GetString("input");
  const std::string outputDir = cmd.Flags().GetString("output-dir");
  struct stat st;
  if (::stat(input.c_str(), &st) != 0) return Error::New("输入文件不存在: " + input);
  if (Error e = fsutil::MkdirAll(outputDir, 0755)) return Error::Wrap("无法创建输出目录 " + outputDir, e);
  // What an earlier run killed while moving files in left behind.
  fsutil::RemoveStaleTempFiles(outputDir);

  std::string pattern = fsutil::Join({fsutil::Dir(outputDir), ".import-tmp-XXXXXX"});
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return Error::Wrap("无法创建临时目录", text::PathError("mkdtemp", pattern, errno));
  importTempDir temp{name.data()};

  // Without a companion the import goes on without upstream schemas.
  Result<ClientHandle> client = getAPIClient();
  runner::importer::BISchemaProvider provider = runner::importer::NewBISchemaProvider(client.ok() ? client->get() : nullptr);
  // The temporary directory is the import's own until its files are moved
  // out, so they are written there directly; nothing there is flushed.
  Result<std::string> script = runner::importer::JSONToGo(input, temp.path, client.ok() ? &provider : nullptr,
                                                          cmd.Out(), cmd.Err(), runner::importer::OutputDir::kPrivate);
  if (!script.ok()) return Error::Wrap("导入失败", script.error());

  std::string etl = fsutil::Join({temp.path, "etl.go"});
  if (Error e = fsutil::WriteFileInPlace(etl, *script, 0644)) return Error::Wrap("无法写入 " + etl, e);
  // The output directory holds the earlier files or the new ones: what the
  // clean-up removes is checked first, the new files are moved in next, and
  // what they did not replace is removed last.
  if (Error e = checkImportArtifactsRemovable(outputDir)) return Error::Wrap("清理输出目录残留文件失败", e);
  auto moved = moveImportArtifacts(temp.path, outputDir);
  if (!moved.ok()) return Error::Wrap("移动生成文件到输出目录失败", moved.error());
  if (Error e = cleanImportArtifacts(outputDir, *moved)) return Error::Wrap("清理输出目录残留文件失败", e);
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
