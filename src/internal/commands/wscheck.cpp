// What the workspace commands check about the directory they are given: that
// it is a workspace at all, that its export still matches its script
// directory, and that create and edit do not write over another flow's
// script.
#include <sys/stat.h>

#include <ostream>

#include "base/fmt/format.h"
#include "base/fsutil/fsutil.h"
#include "internal/commands/registry.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {
namespace {

// Uses lstat, which does not follow symbolic links, so a link whose target is gone still counts as
// present. An lstat failure of whatever kind reads as absent.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// "name (id)", or the id alone when the state has no name.
std::string describeFlow(const workspace::State& st) {
  return st.ETLName.empty() ? st.ETLID : st.ETLName + " (" + st.ETLID + ")";
}

}  // namespace

// checkWorkspaceOwner and localScriptChanges compare etl.go with this text byte for byte. After a
// change here, even of one blank line, a skeleton written with the earlier text no longer matches
// and is handled as somebody's own script.
const char kSkeletonScript[] =
    "package main\n"
    "\n"
    "import . \"drovan/internal/framework\"\n"
    "\n"
    "func DefineETL() []Node {\n"
    "\treturn []Node{}\n"
    "}\n";

// The state file's presence picks the message. When it exists, the cause is only wrapped as an
// invalid workspace; when it does not, the text also says that the directory is no workspace and
// names the commands that create one. Both results are built from `cause`.
Error workspaceStateError(const std::string& dir, const Error& cause) {
  Error err = Error::Wrap("工作目录无效", cause);
  if (pathExists(fsutil::Join({dir, workspace::kStateFile}))) return err;
  return Error::WithCause(fmt::Sprintf("%v；%s 不是 Drovan 工作目录（没有 %s），drovan create 或 drovan edit "
                                       "<etl_id> --dir %s 会创建工作目录",
                                       err, dir, workspace::kStateFile, shellWord(dir)),
                          cause);
}

// Compares the digests recorded at export with those of the script directory now. An empty result
// means either that nothing differs or that no export is recorded, so a caller that must tell the
// two apart has to look at ExportedFiles itself. When the digests cannot be taken, the whole
// directory is named as changed instead of a list of files.
std::vector<std::string> staleExportFiles(const std::string& dir, const workspace::State& st) {
  if (st.ExportedFiles.empty()) return {};
  Result<workspace::FileDigests> now = workspace::ScriptDigests(dir);
  if (!now.ok()) return {"etl/"};
  std::vector<std::string> changed = workspace::ChangedFiles(st.ExportedFiles, *now);
  // Digest names are relative to the script directory; the prefix makes them read from the
  // workspace root, so "etl.go" is shown as "etl/etl.go".
  for (std::string& name : changed) name = "etl/" + name;
  return changed;
}

// A stale export is no failure here: the function returns nothing and the command goes on with the
// old _exported.json, as the message says.
void warnStaleExport(const std::string& dir, const workspace::State& st, std::ostream& err) {
  std::vector<std::string> changed = staleExportFiles(dir, st);
  if (changed.empty()) return;
  err << "警告: export 之后脚本目录有改动（" << joinNames(changed)
      << "），_exported.json 仍是改动前的导出结果，本命令使用的是旧内容；请重新执行 drovan export --dir "
      << shellWord(dir) << "\n";
  // Pushes the warning out now instead of leaving it in the stream's buffer while the command
  // carries on.
  err.flush();
}

// Gives one of three results: nothing, a line saying there are no changes, or a line listing them.
// The test for an empty ExportedFiles has to come first, because staleExportFiles also returns an
// empty list then and a flow that was never exported would be shown as unchanged.
std::string staleExportLine(const std::string& dir, const workspace::State& st) {
  if (st.ExportedFiles.empty()) return "";
  std::vector<std::string> changed = staleExportFiles(dir, st);
  if (changed.empty()) return "导出后改动: 无\n";
  return "导出后改动: " + joinNames(changed) + "（导出已过期，请重新执行 drovan export --dir " + shellWord(dir) + "）\n";
}

// Decides whether `command` may write the script of `flowID` into `dir`, and writes nothing
// itself. An error means stop. A state means that the directory already belongs to this flow. An
// empty optional means that no owner was found: `dir` is empty, or it has no state file and its
// etl.go is missing or still the skeleton.
Result<std::optional<workspace::State>> checkWorkspaceOwner(const std::string& dir, const std::string& flowID,
                                                            const std::string& command) {
  if (dir.empty()) return std::optional<workspace::State>();
  const std::string statePath = fsutil::Join({dir, workspace::kStateFile});
  const std::string another = "请用 --dir 指定另一个（新的或空的）目录";
  if (pathExists(statePath)) {
    Result<workspace::State> st = workspace::LoadState(dir);
    if (!st.ok()) {
      return Error::New(fmt::Sprintf("%s 已停止，未写入任何文件：%s 中的 %s 无法读取（%v），无法确认该目录属于哪个 ETL；%s",
                                     command, dir, workspace::kStateFile, st.error(), another));
    }
    // An empty flowID matches no workspace, not even one whose recorded ETLID is empty too, so a
    // caller without an id is stopped at any directory that has a state file.
    if (flowID.empty() || st->ETLID != flowID) {
      return Error::New(fmt::Sprintf("%s 已停止，未写入任何文件：工作目录 %s 属于 ETL %s，%s 会覆盖它的 etl/etl.go；%s",
                                     command, dir, describeFlow(*st), command, another));
    }
    return std::optional<workspace::State>(std::move(*st));
  }
  // Without a state file the script is the only sign of earlier work. It may be overwritten only
  // when it equals the skeleton exactly; a script that exists but cannot be read stops the command
  // as well.
  const std::string script = fsutil::Join({workspace::EtlDir(dir), "etl.go"});
  if (pathExists(script)) {
    Result<std::string> content = fsutil::ReadFile(script);
    if (!content.ok() || *content != kSkeletonScript) {
      return Error::New(fmt::Sprintf(
          "%s 已停止，未写入任何文件：%s 已有一个不是骨架的 etl/etl.go（该目录没有 %s，无法确认它属于哪个 ETL），%s "
          "会覆盖它；%s",
          command, dir, workspace::kStateFile, command, another));
    }
  }
  return std::optional<workspace::State>();
}

// Loads the state, replaces one member and saves it, so the other members keep their values.
// `made` takes the place of the former GeneratedFiles and is not merged with it: a file left out
// of `made` loses its record, and localScriptChanges may then report it as a local change. The
// workspace must already have a readable state.
Error recordGeneratedFiles(const std::string& ws, const workspace::FileDigests& made) {
  Result<workspace::State> st = workspace::LoadState(ws);
  if (!st.ok()) return Error::Wrap("更新工作区状态失败", st.error());
  st->GeneratedFiles = made;
  if (Error e = workspace::SaveState(ws, *st)) return Error::Wrap("更新工作区状态失败", e);
  return {};
}

// An empty dir means there is no workspace to lock. That is a success with an empty list, so
// callers need no separate branch for it.
Result<std::vector<workspace::DirLock>> lockExistingWorkspace(const std::string& dir) {
  if (dir.empty()) return std::vector<workspace::DirLock>();
  return workspace::LockWorkspace(dir);
}

// Lists the script files whose present content is accounted for by no record, which an import
// would overwrite. The loop runs over the files that exist now, so a deleted file is not reported.
std::vector<std::string> localScriptChanges(const std::string& dir, const workspace::State& st) {
  Result<workspace::FileDigests> now = workspace::ScriptDigests(dir);
  if (!now.ok()) return {};  // no script directory: nothing to lose
  auto recorded = [](const workspace::FileDigests& in, const std::string& name, const std::string& digest) {
    auto it = in.find(name);
    return it != in.end() && it->second == digest;
  };
  std::vector<std::string> changed;
  for (const auto& [name, digest] : *now) {
    // One match among the three records is enough, but the digest must stand under the same name.
    // If node_a.sql is copied over node_b.sql, node_b.sql counts as changed although its content
    // is known under the other name.
    if (recorded(st.GeneratedFiles, name, digest) || recorded(st.ExportedFiles, name, digest) ||
        recorded(st.PendingFiles, name, digest))
      continue;
    // Only the import's own kinds are replaced; other files are kept.
    const bool generatedKind = name == "etl.go" || name == "meta.json" || name.rfind("node_", 0) == 0;
    if (!generatedKind) continue;
    if (name == "etl.go") {
      Result<std::string> content = fsutil::ReadFile(fsutil::Join({workspace::EtlDir(dir), name}));
      if (content.ok() && *content == kSkeletonScript) continue;  // create's skeleton, untouched
    }
    changed.push_back("etl/" + name);
  }
  return changed;
}

}  // namespace drovan::commands
