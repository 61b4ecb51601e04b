// Constructors of the subcommands, one per command file, and what they share.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "base/errors/errors.h"
#include "base/json/json.h"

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
// at least one error.
Error runLocalLintPreflight(const std::string& label, const json::Value& doc, std::ostream& sink);

// Writes the importer input "_input.json" into the workspace (sorted keys,
// two-space indentation); a failure gives "写入 JSON 文件失败: <cause>".
Error writeImporterInput(const std::string& ws, const json::Value& input);

// The importer run of create and edit: makes the script directory, lets the
// importer write "meta.json" and the side files there (asking `provider`,
// which may be nullptr, for upstream schemas) and writes the returned
// script as "etl.go". The importer's progress goes to `out`, its warnings to
// `err`.
Error runImportETL(const std::string& inputPath, const std::string& scriptDir,
                   runner::importer::NodeSchemaProvider* provider, std::ostream& out, std::ostream& err);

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

}  // namespace drovan::commands
