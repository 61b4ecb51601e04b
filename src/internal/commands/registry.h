// Constructors of the subcommands, one per command file, and what they share.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/cli/cli.h"
#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/commands/support/cmdline.h"
#include "internal/workspace/workspace.h"

namespace drovan::runner::importer {
class NodeSchemaProvider;
}

namespace drovan::commands {

std::unique_ptr<cli::Command> newCreateCommand();
std::unique_ptr<cli::Command> newEditCommand();
std::unique_ptr<cli::Command> newExportCommand();
std::unique_ptr<cli::Command> newJSON2GoCommand();
std::unique_ptr<cli::Command> newLintCommand();
std::unique_ptr<cli::Command> newMkdirCommand();
std::unique_ptr<cli::Command> newMkdirPairCommand();
std::unique_ptr<cli::Command> newMoveCommand();
std::unique_ptr<cli::Command> newPreviewCommand();
std::unique_ptr<cli::Command> newRmdirCommand();
std::unique_ptr<cli::Command> newRunCommand();
std::unique_ptr<cli::Command> newGo2JSONCommand();
std::unique_ptr<cli::Command> newSaveCommand();
std::unique_ptr<cli::Command> newScheduleCommand();
std::unique_ptr<cli::Command> newStatusCommand();

// The lint of a prepared export that preview ("预览") and save ("保存") run
// before they send anything: with findings, writes a heading naming the
// step, one line per finding and the counts to `sink`; fails when there is
// at least one error, naming the lint command for `dir` (when given).
Error runLocalLintPreflight(const std::string& label, const json::Value& doc, std::ostream& sink,
                            const std::string& dir = "");

// Writes the importer input "_input.json" into the workspace (sorted keys,
// two-space indentation); a failure gives "写入 JSON 文件失败: <cause>".
Error writeImporterInput(const std::string& ws, const json::Value& input);

// The importer run of create and edit: makes and locks the script
// directory, lets the importer write "meta.json" and the side files (asking
// `provider`, which may be nullptr, for upstream schemas) and the returned
// script as "etl.go" beside it, and puts the new set in its place whole
// (importStage). Returns the digests of the files it made. The importer's
// progress goes to `out`, its warnings to `err`.
class importStage;
Result<workspace::FileDigests> runImportETL(const std::string& inputPath, const std::string& scriptDir,
                                            runner::importer::NodeSchemaProvider* provider, std::ostream& out,
                                            std::ostream& err);
// The import itself: the new set in `stage`, flushed to disk.
Error importIntoStage(const importStage& stage, const std::string& inputPath,
                      runner::importer::NodeSchemaProvider* provider, std::ostream& out, std::ostream& err);
// Stores in the workspace's state the digests of the files an import made.
Error recordGeneratedFiles(const std::string& ws, const workspace::FileDigests& made);
// Locks `dir` and its script directory when `dir` is given and exists.
Result<std::vector<workspace::DirLock>> lockExistingWorkspace(const std::string& dir);
// The files of the script directory ("etl/<name>") that an edit of the same
// flow would replace and that differ from what the workspace last generated
// or exported (or that neither recorded); none when there are no such files.
std::vector<std::string> localScriptChanges(const std::string& dir, const workspace::State& st);

// The script that create writes for a flow without nodes.
extern const char kSkeletonScript[];

// "工作目录无效: <cause>"; when `dir` has no state file, followed by the
// fact that it is not a workspace and that create or edit make one.
Error workspaceStateError(const std::string& dir, const Error& cause);

// The files of the script directory ("etl/<name>") added, removed or changed
// since the export recorded in `st`; none when that export recorded no
// digests (workspaces exported by an earlier version).
std::vector<std::string> staleExportFiles(const std::string& dir, const workspace::State& st);
// With such files, one warning on `err` naming them and asking for a new
// export; nothing otherwise.
void warnStaleExport(const std::string& dir, const workspace::State& st, std::ostream& err);
// status's line about the same ("导出后改动: ..."); empty when the export
// recorded no digests.
std::string staleExportLine(const std::string& dir, const workspace::State& st);

// Before create (`flowID` empty) or edit of `flowID` writes into `dir`:
// refuses a directory whose state names another flow (for create: any
// state), whose state cannot be read, or that has no state but an
// "etl/etl.go" other than the skeleton. Returns the directory's state when
// it is the same flow's workspace (edit refreshing it), none otherwise.
Result<std::optional<workspace::State>> checkWorkspaceOwner(const std::string& dir, const std::string& flowID,
                                                            const std::string& command);

// json2go's handling of an output directory. The artifacts of an earlier
// import are "etl.go", "meta.json" and the "node_*.sql" entries (in that
// order, the last by name).
std::vector<std::string> importArtifacts(const std::string& dir);
// Whether every artifact could be removed (a directory must be empty);
// nothing is removed.
Error checkImportArtifactsRemovable(const std::string& dir);
// Removes the artifacts whose names are not in `keep`: files, and empty
// directories as Go's os.Remove removes them; a missing one is fine.
Error cleanImportArtifacts(const std::string& dir, const std::set<std::string>& keep);
// Moves every file of the temporary directory into the output directory:
// all are written into a staging directory there first, then renamed into
// place (an empty artifact directory of the same name goes first). Returns
// the names moved in.
Result<std::set<std::string>> moveImportArtifacts(const std::string& tempDir, const std::string& outputDir);

// An import made beside a script directory and put in its place whole, so
// that the directory holds the earlier set of files or the new one, never a
// mix, whenever the process dies. The caller holds the directory's lock
// (workspace::LockDir) from Begin to Commit.
class importStage {
 public:
  // Makes the temporary directory ".import-tmp-*" in the script directory's
  // parent, after removing those that killed runs left there.
  static Result<importStage> Begin(const std::string& scriptDir);
  importStage(importStage&& other) noexcept;
  importStage& operator=(importStage&&) = delete;
  // Removes the temporary directory with what it holds.
  ~importStage();

  // The temporary directory, for other files of the same change.
  const std::string& temp() const { return temp_; }
  // Where the new set is written.
  const std::string& dir() const { return dir_; }

  // Puts the new set in place: the entries of the script directory that
  // are not of the earlier import ("etl.go", "meta.json", "node_*.sql") and
  // that the new set does not replace are carried into the new directory
  // (as hard links), which then trades places with the script directory in
  // one rename (renameat2 RENAME_EXCHANGE). Where that cannot be done (a
  // file system without it, a mount point, the working directory) the files
  // are moved one by one. `beforeSwap` runs right before the new set is put
  // in place and `afterSwap` right after; their errors are returned (one of
  // `beforeSwap` leaves the script directory as it was).
  Error Commit(const std::function<Error()>& afterSwap = {}, const std::function<Error()>& beforeSwap = {});

 private:
  importStage(std::string scriptDir, std::string temp)
      : scriptDir_(std::move(scriptDir)), temp_(std::move(temp)), dir_(temp_ + "/set") {}
  std::string scriptDir_, temp_, dir_;
};

namespace testing {
// Test seam: called at each step of an import's placement ("staged": the
// new set is complete; "carried": the new directory is complete; "swapped":
// it is in place; and the steps of edit and create after it). An error
// returned fails the command there; a hook may also end the process, as a
// kill would.
void SetImportStepHook(std::function<Error(std::string_view step)> hook);
}  // namespace testing
// Calls the hook of testing::SetImportStepHook.
Error importStep(std::string_view step);

}  // namespace drovan::commands
