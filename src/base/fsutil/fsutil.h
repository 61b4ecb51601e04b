// Small file-system layer: Go-style path cleaning and joining, file reads,
// directory listing and creation, and files written whole or not at all.
//
// Failures are text::PathError values ("open /x/y: no such file or
// directory") carrying the errno (text::ErrnoOf). A path holding a NUL byte
// is refused with "invalid argument" instead of being cut short at the NUL.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace drovan::fsutil {

// The shortest lexically equivalent path: repeated "/" collapsed, "." elements
// dropped, ".." resolved against the element before it where there is one,
// no trailing "/" except for the root; "" becomes ".".
std::string Clean(std::string_view path);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
// Everything but the last element, cleaned ("." when there is no "/").
std::string Dir(std::string_view path);
// The last element after trailing "/" are removed; "." for "", "/" for a
// path made only of "/".
std::string Base(std::string_view path);

// The whole content of a file. A FIFO that no process has open for
// writing reads as empty rather than waiting for a writer.
Result<std::string> ReadFile(const std::string& path);

// lstat(2) (a symbolic link is described, not followed) and stat(2).
Error Lstat(const std::string& path, struct stat* st);
Error Stat(const std::string& path, struct stat* st);

// Makes a directory and its missing parents with `perm` (less the umask).
// An existing directory, or a symbolic link to one, is fine.
Error MkdirAll(const std::string& path, mode_t perm = 0755);

struct DirEntry {
  std::string name;
  bool isDir = false;  // a symbolic link is never a directory here
};
// The entries of a directory other than "." and "..", in byte order of name.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

// Whether a whole-file write waits for the disk.
enum class Durability {
  // The data is flushed to disk before the rename, and the rename after it:
  // once the call returns the new content survives a crash of the machine.
  kSynced,
  // Nothing is flushed: readers and a crash of the process still find the
  // old content or the new one, never a part, but a crash of the machine
  // may lose the new content. For files that are copied to their place
  // afterwards or made again from their source.
  kUnsynced,
};

// Replaces `path` with `data` whole or not at all: the data goes to a new
// temporary file in the same directory (created with `perm` less the umask,
// or with the mode, and where allowed the owner, of the regular file it
// replaces),
// is flushed to disk (unless `durability` is kUnsynced) and then renamed over
// `path` (swapped with it when unsynced, see AtomicFile::Commit). A failure
// at any step removes the temporary file and leaves an existing file at
// `path` as it was. A symbolic link at `path` is replaced,
// not written through. Failures name `path`: "open <path>: permission
// denied", "write <path>: no space left on device", "rename <path>: ...".
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm = 0644,
                      Durability durability = Durability::kSynced);

// A file written whole or not at all as WriteFileAtomic writes it, a piece
// at a time: Create makes the temporary file beside `path`, Write appends to
// it and Commit puts it in place. A failed step, or an object that goes away
// uncommitted, removes the temporary file and leaves an existing file at
// `path` as it was. Failures name `path`, as WriteFileAtomic's do.
class AtomicFile {
 public:
  static Result<AtomicFile> Create(const std::string& path, mode_t perm = 0644,
                                   Durability durability = Durability::kSynced);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Appends `data`. After a failure the file takes nothing more: every
  // later Write and the Commit return the same error.
  Error Write(std::string_view data);
  // Flushes the data (when synced), closes the file and renames it over
  // `path`. Without a flush an existing file is swapped out
  // (renameat2 RENAME_EXCHANGE) and removed rather than renamed over, so
  // that the file system does not write the new data out first, as ext4
  // does for a rename over a file.
  Error Commit();
  // Removes the temporary file; `path` stays as it was.
  void Discard();

 private:
  AtomicFile(std::string path, std::string temp, int fd, bool sync)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), sync_(sync) {}
  Error Fail(std::string_view op, int err);

  std::string path_;
  std::string temp_;  // the name in dir_; empty once committed or discarded
  int fd_;
  int dir_ = -1;  // the directory of path_
  bool sync_;
  Error failed_;
};

// Writes `data` to `path` in place: the file is created with `perm` (less
// the umask) or emptied, then written; nothing is renamed or flushed, and a
// symbolic link at `path` is refused (ELOOP). Only for a directory that no
// one reads before the writer is done with it, such as a fresh temporary
// directory whose files are renamed into place afterwards; elsewhere a
// reader could find a part of the file.
Error WriteFileInPlace(const std::string& path, std::string_view data, mode_t perm = 0644);

// Where a path a user named for a command's output is written: a symbolic
// link is followed to its final target (resolved against the link's own
// directory, as the kernel does), and a target that is absent or a regular
// file is written whole. Anything else (a FIFO, a device, a directory, the
// pipe behind /dev/stdout), and a regular file that the links' texts do not
// lead to, is not: it is written through `path` as given. Failures name the
// path ("lstat <path>: ...").
struct OutputTarget {
  std::string path;
  bool whole = false;
};
Result<OutputTarget> ResolveOutputFile(const std::string& path);

// Writes `data` to a path a user named for a command's output. A path that
// is absent or a regular file is written whole as WriteFileAtomic writes it.
// A symbolic link is followed to its final target, which is treated the same
// way (the link itself stays; a dangling link gets its target made). A FIFO,
// a character or a block device is opened through `path` as given and
// written to directly, so nothing is renamed over it. Anything else (a directory, a socket) fails as
// opening it for writing fails. Failures name the path written.
Error WriteOutputFile(const std::string& path, std::string_view data, mode_t perm = 0644,
                      Durability durability = Durability::kSynced);

// Whether `name` has the form of WriteFileAtomic's temporary files:
// "." + the target's name + "." + 12 lower-case hexadecimal digits + ".tmp".
bool IsTempFileName(std::string_view name);

// Removes the temporary files that whole-file writes left directly inside
// `dir` when they were killed between writing and renaming: regular files
// named as IsTempFileName says, last modified more than `minAge` ago (newer
// ones may belong to a write still in progress). Nothing else is touched;
// failures are ignored, as the files are only clutter.
void RemoveStaleTempFiles(const std::string& dir, std::chrono::seconds minAge = std::chrono::seconds(60));

// Flushes every regular file directly inside `dir` (symbolic links are not
// followed, subdirectories not entered), then `dir` itself, to disk: files
// written kUnsynced are durable once it returns. A file that vanishes
// meanwhile is skipped; other failures name the path ("sync <path>: ...").
Error SyncDir(const std::string& dir);

namespace testing {
// Test seam: called with the temporary file's path after its data has been
// written (and flushed, when synced), just before the rename. An error returned aborts the
// write as a failed rename would. An empty function removes the hook.
void SetBeforeRenameHook(std::function<Error(const std::string& tempPath)> hook);
}  // namespace testing

}  // namespace drovan::fsutil
