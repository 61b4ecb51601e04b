// The local workspace: the directory in which one flow is kept while it is
// edited, and the only hand-off between commands.
//
// Layout: "_drovan_state.json" (the State record), "_input.json" (importer
// input), "_base_etl.json" (the platform flow as last fetched or saved),
// "_exported.json" (the exported flow document), "_error_detail.json" (the
// full text of an over-long platform error) and the script directory "etl".
//
// Every file is written whole: a temporary file in the workspace is renamed
// over the old one, so a crash or a full disk leaves the previous version.
// A process killed between the two leaves its temporary file behind; every
// writer here (and so every command that writes a workspace) first removes
// such leftovers older than a minute from the workspace and its script
// directory, and ListFiles never names one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::workspace {

inline constexpr std::string_view kStateFile = "_drovan_state.json";
inline constexpr std::string_view kInputFile = "_input.json";
inline constexpr std::string_view kBaseETLFile = "_base_etl.json";
inline constexpr std::string_view kExportedFile = "_exported.json";
inline constexpr std::string_view kErrorDetailFile = "_error_detail.json";
inline constexpr std::string_view kEtlDirName = "etl";
// The lock file of a directory that commands write (the workspace, its
// script directory, json2go's output directory); never listed.
inline constexpr std::string_view kLockFile = ".drovan.lock";

// File name → lower-case hexadecimal SHA-256 of its content.
using FileDigests = std::map<std::string, std::string>;

// The workspace's state record. In the file its keys are, in this order,
// "etlId", "etlName" (left out when empty), "workDir", "createdAt",
// "exported", "previewed", "exportedFiles" (left out when the last
// export recorded none; state files written before it existed lack it) and
// "generatedFiles" (likewise, for the last import by create or edit) and
// "pendingFiles" (left out unless an import was cut short).
struct State {
  std::string ETLID;
  std::string ETLName;
  std::string WorkDir;     // the workspace path as it was when it was made
  std::string CreatedAt;   // local time, RFC 3339 with the zone offset
  bool Exported = false;   // an export has been stored since Create
  bool Previewed = false;  // a preview has run since the last export
  // The script directory's files as the last export read them.
  FileDigests ExportedFiles;
  // The script directory's files as the last import (create, edit) wrote
  // them: with ExportedFiles, what edit may replace without losing work.
  FileDigests GeneratedFiles;
  // The files an import is putting in place ("pendingFiles", only while it
  // does): after a kill the script directory holds these or the generated
  // ones.
  FileDigests PendingFiles;
  bool operator==(const State&) const = default;
};

// The state file's text: two-space indentation, "<", ">" and "&" escaped,
// no final newline.
std::string MarshalState(const State& st);
// Reads a state file's text. Absent keys and null values leave their field
// empty; other keys are ignored; keys match regardless of ASCII case. JSON
// null gives an empty record.
Result<State> UnmarshalState(std::string_view text);

// What Create reads of its surroundings; tests replace both.
struct Environment {
  std::function<std::chrono::system_clock::time_point()> now;
  // The value of an environment variable, "" when unset.
  std::function<std::string(const char* name)> getenv;
  static Environment System();
};

// Makes (or reuses) a workspace and writes a fresh state file with both
// flags false; files already in the directory stay. With `dir` empty the
// directory is $TMPDIR (else /tmp) joined with "drovan_<id>_<YYYYMMDD_HHMMSS>"
// in local time; such a default directory that already exists as a
// symbolic link or belongs to another user is refused. A `dir` given by the
// user is used as it is. Returns the workspace path.
Result<std::string> Create(std::string_view etlID, std::string_view etlName, std::string_view dir,
                           const Environment& env = Environment::System());

// The state record that Create writes: the flow, the path, the current
// local time, both flags false.
State FreshState(std::string_view etlID, std::string_view etlName, std::string_view path,
                 const Environment& env = Environment::System());

Result<State> LoadState(std::string_view ws);
Error SaveState(std::string_view ws, const State& st);

// The exported flow document and the base copy, written with sorted keys.
// A file holding JSON null loads as an empty object; any other value that
// is not an object is a parse failure.
Error SaveExportedJSON(std::string_view ws, const json::Value& doc);
Result<json::Value> LoadExportedJSON(std::string_view ws);
Error SaveBaseETL(std::string_view ws, const json::Value& record);
Result<json::Value> LoadBaseETL(std::string_view ws);

// Names of the entries of `dir` that are not directories (a symbolic link
// counts as a file), in byte order; temporary files of whole-file writes
// (fsutil::IsTempFileName) and the lock file are left out.
Result<std::vector<std::string>> ListFiles(std::string_view dir);

// The digests of the script directory's regular files (top level, names
// not starting with "."; those are temporary files of atomic writes). A
// file that cannot be read has the empty digest.
Result<FileDigests> ScriptDigests(std::string_view ws);
// The same for any directory.
Result<FileDigests> DirDigests(std::string_view dir);
// The names of the files added, removed or changed between `recorded` and
// `now`, in byte order.
std::vector<std::string> ChangedFiles(const FileDigests& recorded, const FileDigests& now);

// An exclusive lock on a directory, held until the object goes away. Every
// command that writes a workspace or a script directory holds it for its
// write, so two such commands never mix their files. The lock is an flock on
// kLockFile in the directory, which names the holder (its pid and command
// line); a lock already held by this process is shared, not waited for.
class DirLock {
 public:
  DirLock(DirLock&& other) noexcept;
  DirLock& operator=(DirLock&&) = delete;
  ~DirLock();

 private:
  friend Result<DirLock> LockDir(std::string_view dir, std::chrono::milliseconds wait);
  explicit DirLock(std::pair<dev_t, ino_t> file) : file_(file) {}
  std::pair<dev_t, ino_t> file_;  // the lock file; {0, 0} once moved from
};

// How long a command waits for another one's lock before it gives up.
inline constexpr std::chrono::milliseconds kLockWait{3000};

std::string LockFilePath(std::string_view dir);
// Locks `dir` (which must exist), waiting up to `wait` for another process
// to let go; then fails naming that process.
Result<DirLock> LockDir(std::string_view dir, std::chrono::milliseconds wait = kLockWait);
// Locks a workspace and its script directory, those of them that exist.
Result<std::vector<DirLock>> LockWorkspace(std::string_view ws, std::chrono::milliseconds wait = kLockWait);

// True when "_exported.json" exists in the workspace.
bool HasExportedJSON(std::string_view ws);
// The script directory and the exported document's path.
std::string EtlDir(std::string_view ws);
std::string ExportedFilePath(std::string_view ws);

}  // namespace drovan::workspace
