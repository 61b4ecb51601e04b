// Making the workspace and reading and writing its files.
#include "internal/workspace/workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/crypto/crypto.h"
#include "base/fsutil/fsutil.h"

namespace drovan::workspace {

namespace {

std::string InWorkspace(std::string_view ws, std::string_view name) { return fsutil::Join({ws, name}); }

// Fractions of a second are lost here. localtime_r fills the caller's own struct, where localtime
// would share one static buffer between threads.
std::tm LocalTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return tm;
}

std::string FormatTime(const std::tm& tm, const char* format) {
  // strftime returns 0 when the text does not fit, which would give an empty string. The longest
  // format used here yields 19 characters, so a longer one must be checked against this size.
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// RFC 3339 with the zone offset, "Z" for UTC (Go's time.RFC3339).
std::string RFC3339(const std::tm& tm) {
  std::string out = FormatTime(tm, "%Y-%m-%dT%H:%M:%S");
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before the divisions so that hours and minutes both come out positive.
  // An offset of -12600 seconds becomes 12600: 12600 / 3600 is 3 and 12600 / 60 % 60 is 30, giving
  // "-03:30".
  if (off < 0) off = -off;
  auto twoDigits = [](long v) {
    std::string s = std::to_string(v % 100);
    return s.size() < 2 ? "0" + s : s;
  };
  return out + sign + twoDigits(off / 3600) + ":" + twoDigits(off / 60 % 60);
}

// A default workspace lies in a shared directory under a name others can
// guess: an existing entry there is used only when it is our own directory
// and not a symbolic link.
Error CheckDefaultDir(const std::string& path) {
  struct stat st;
  // Lstat looks at the entry itself. Stat would follow a symbolic link and report its target, and
  // the link test below could never match.
  if (fsutil::Lstat(path, &st)) return {};  // absent (or unreadable): MkdirAll reports
  const std::string hint = "，拒绝使用；可用 --dir 指定工作目录";
  if (S_ISLNK(st.st_mode)) return Error::New("默认工作目录 " + path + " 已存在且是符号链接" + hint);
  if (st.st_uid != ::geteuid()) {
    return Error::New("默认工作目录 " + path + " 已存在且属于其他用户 (uid " + std::to_string(st.st_uid) + ")" +
                      hint);
  }
  return {};
}

// Removes what killed whole-file writes left in the workspace and its
// script directory.
void RemoveStaleTempFiles(std::string_view ws) {
  fsutil::RemoveStaleTempFiles(std::string(ws));
  fsutil::RemoveStaleTempFiles(EtlDir(ws));
}

// The workspace's lock for one write. A directory that is missing or that
// cannot be written is not locked: the write itself then fails and says why.
Result<std::optional<DirLock>> LockForWrite(std::string_view ws) {
  // An empty optional means success without a lock, which callers must tell apart from an error
  // such as a lock still held elsewhere after the wait. The caller keeps the result in a local
  // variable until its write is done, since destroying it releases the lock.
  const std::string dir(ws);
  struct stat st;
  if (fsutil::Stat(dir, &st) || !S_ISDIR(st.st_mode) || ::access(dir.c_str(), W_OK) != 0)
    return std::optional<DirLock>();
  Result<DirLock> lock = LockDir(ws);
  if (!lock.ok()) return lock.error();
  return std::optional<DirLock>(std::move(*lock));
}

// Reads a generic JSON object file; `what` names it in the failure texts.
Result<json::Value> LoadObject(std::string_view ws, std::string_view name, const std::string& what) {
  // `what` brings its own spaces, because it is set directly between Chinese words: " base ETL "
  // gives "读取 base ETL 失败".
  auto text = fsutil::ReadFile(InWorkspace(ws, name));
  if (!text.ok()) return Error::Wrap("读取" + what + "失败", text.error());
  auto parsed = json::Parse(*text);
  if (!parsed.ok()) return Error::Wrap("解析" + what + "失败", parsed.error());
  json::Value& v = *parsed;
  if (v.is_null()) return json::Value::object();
  if (!v.is_object()) {
    // Null and objects have already returned, so whatever is not an array, string or boolean here
    // must be a number.
    std::string kind = v.is_array() ? "array" : v.is_string() ? "string"
                                            : v.is_boolean()  ? "bool"
                                                              : "number";
    return Error::Wrap("解析" + what + "失败",
                       Error::New("json: cannot unmarshal " + kind +
                                  " into Go value of type map[string]interface {}"));
  }
  // `v` is a reference into `parsed`, so without the move the whole document would be copied.
  return std::move(v);
}

}  // namespace

Environment Environment::System() {
  return Environment{
      [] { return std::chrono::system_clock::now(); },
      [](const char* name) {
        const char* v = std::getenv(name);
        // Building a std::string from a null pointer is undefined, so an unset variable is turned
        // into "" first. Create therefore treats unset and empty TMPDIR alike.
        return std::string(v ? v : "");
      },
  };
}

Result<std::string> Create(std::string_view etlID, std::string_view etlName, std::string_view dir,
                           const Environment& env) {
  // This reading of the clock names the default directory; FreshState reads it again for
  // createdAt, so the two can differ slightly and a replaced clock must expect two calls.
  const std::tm now = LocalTime(env.now());
  std::string path;
  const bool isDefault = dir.empty();
  if (!isDefault) {
    path = std::string(dir);
  } else {
    // A slash would split the ID into nested directories once it is joined to the base. The test
    // applies only to the default name; with `dir` given, the ID never becomes part of a path.
    if (etlID.find('/') != std::string_view::npos) {
      return Error::New("ETL ID \"" + std::string(etlID) +
                        "\" 含路径分隔符 \"/\"，不能用作默认工作目录名；可用 --dir 指定工作目录");
    }
    std::string base = env.getenv("TMPDIR");
    if (base.empty()) base = "/tmp";
    // The name is precise to one second, so two calls for the same flow within the same second
    // arrive at the same directory.
    path = fsutil::Join({base, "drovan_" + std::string(etlID) + "_" + FormatTime(now, "%Y%m%d_%H%M%S")});
    if (Error err = CheckDefaultDir(path)) return Error::Wrap("创建工作目录失败", err);
  }
  if (Error err = fsutil::MkdirAll(path, 0755)) return Error::Wrap("创建工作目录失败", err);
  if (isDefault) {
    // Checked again now that the name is taken, in case it was planted
    // between the first look and the mkdir.
    if (Error err = CheckDefaultDir(path)) return Error::Wrap("创建工作目录失败", err);
  }
  if (Error err = fsutil::MkdirAll(EtlDir(path), 0755)) return Error::Wrap("创建 etl 子目录失败", err);

  // The state is written last: if making either directory fails, this call leaves no new state
  // file. In a reused workspace it replaces the old record, flags and digests included.
  if (Error err = SaveState(path, FreshState(etlID, etlName, path, env))) return err;
  return path;
}

State FreshState(std::string_view etlID, std::string_view etlName, std::string_view path, const Environment& env) {
  State st;
  st.ETLID = std::string(etlID);
  st.ETLName = std::string(etlName);
  st.WorkDir = std::string(path);
  st.CreatedAt = RFC3339(LocalTime(env.now()));
  return st;
}

// No lock is taken for reading. SaveState renames a complete file into place, so a reader sees
// either the old record or the new one, never a mixture.
Result<State> LoadState(std::string_view ws) {
  auto text = fsutil::ReadFile(InWorkspace(ws, kStateFile));
  if (!text.ok()) return Error::Wrap("读取工作区状态失败", text.error());
  auto st = UnmarshalState(*text);
  if (!st.ok()) return Error::Wrap("解析工作区状态失败", st.error());
  return st;
}

Error SaveState(std::string_view ws, const State& st) {
  // `lock` must outlive the write, so it stays a named local until the return expression has been
  // evaluated. A caller that already holds the directory through LockWorkspace does not block
  // here, because LockDir shares a lock within the process.
  Result<std::optional<DirLock>> lock = LockForWrite(ws);
  if (!lock.ok()) return lock.error();
  RemoveStaleTempFiles(ws);
  return fsutil::WriteFileAtomic(InWorkspace(ws, kStateFile), MarshalState(st), 0644);
}

// Only the document is written. The Exported flag and ExportedFiles stay as they were until the
// caller stores them with SaveState.
Error SaveExportedJSON(std::string_view ws, const json::Value& doc) {
  Result<std::optional<DirLock>> lock = LockForWrite(ws);
  if (!lock.ok()) return lock.error();
  RemoveStaleTempFiles(ws);
  return fsutil::WriteFileAtomic(InWorkspace(ws, kExportedFile), json::MarshalIndent(doc, "", "  "), 0644);
}

Result<json::Value> LoadExportedJSON(std::string_view ws) { return LoadObject(ws, kExportedFile, "导出 JSON "); }

Error SaveBaseETL(std::string_view ws, const json::Value& record) {
  Result<std::optional<DirLock>> lock = LockForWrite(ws);
  if (!lock.ok()) return lock.error();
  RemoveStaleTempFiles(ws);
  return fsutil::WriteFileAtomic(InWorkspace(ws, kBaseETLFile), json::MarshalIndent(record, "", "  "), 0644);
}

Result<json::Value> LoadBaseETL(std::string_view ws) { return LoadObject(ws, kBaseETLFile, " base ETL "); }

Result<std::vector<std::string>> ListFiles(std::string_view dir) {
  auto entries = fsutil::ReadDir(std::string(dir));
  if (!entries.ok()) return entries.error();
  std::vector<std::string> names;
  for (fsutil::DirEntry& e : *entries) {
    if (!e.isDir && !fsutil::IsTempFileName(e.name) && e.name != kLockFile) names.push_back(std::move(e.name));
  }
  return names;
}

bool HasExportedJSON(std::string_view ws) {
  struct stat st;
  // Stat returns an error when it fails, hence the negation. It follows links, so a dangling link
  // counts as no export.
  return !fsutil::Stat(ExportedFilePath(ws), &st);
}

std::string EtlDir(std::string_view ws) { return InWorkspace(ws, kEtlDirName); }

std::string ExportedFilePath(std::string_view ws) { return InWorkspace(ws, kExportedFile); }

Result<FileDigests> ScriptDigests(std::string_view ws) { return DirDigests(EtlDir(ws)); }

Result<FileDigests> DirDigests(std::string_view dirPath) {
  const std::string dir(dirPath);
  Result<std::vector<std::string>> names = ListFiles(dir);
  if (!names.ok()) return names.error();
  FileDigests out;
  for (const std::string& name : *names) {
    if (name.empty() || name[0] == '.') continue;
    Result<std::string> content = fsutil::ReadFile(fsutil::Join({dir, name}));
    if (!content.ok()) {
      // Keeping the name with an empty digest stops ChangedFiles from reporting the file as
      // removed. It cannot be confused with an empty file, whose SHA-256 is still 64 hexadecimal
      // digits.
      out[name] = "";  // unreadable (a dangling link, say): compares as itself
      continue;
    }
    auto digest = crypto::Sha256(*content);
    out[name] = crypto::HexLower(digest.data(), digest.size());
  }
  return out;
}

std::vector<std::string> ChangedFiles(const FileDigests& recorded, const FileDigests& now) {
  std::vector<std::string> out;
  // This pass finds removed and changed names, the next one only names absent from `recorded`, so
  // no name is listed twice. With recorded {b:1, c:2} and now {a:3, c:4}, it yields b and c, then
  // the second adds a.
  for (const auto& [name, digest] : recorded) {
    auto it = now.find(name);
    if (it == now.end() || it->second != digest) out.push_back(name);
  }
  for (const auto& [name, digest] : now)
    if (!recorded.count(name)) out.push_back(name);
  // Both maps are sorted, but the added names were appended after the others: b, c, a becomes a,
  // b, c.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace drovan::workspace
