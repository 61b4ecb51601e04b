/*
 * Turns a command name into the path of an executable, and finds the path of the running program.
 * LookPath checks a name that holds a slash as it stands; it joins other names to the PATH entries
 * from left to right, and the first candidate that passes CheckExecutable settles the result, even
 * when that result is a refusal. Failures come back as Error values.
 */
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "base/proc/proc.h"

namespace drovan::proc {
namespace {

// Control bytes become hex escapes, so byte 0x1b reads \x1b; bytes from 0x80 up pass through
// unchanged, which keeps UTF-8 names readable.
std::string QuoteName(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// 0 when `path` is an executable file, else the reason.
int CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // One execute bit of the three (owner, group, others) is enough.
  if ((st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

Error LookError(const std::string& name, const std::string& why) {
  return Error::New("exec: " + QuoteName(name) + ": " + why);
}

}  // namespace

Result<std::string> LookPath(const std::string& name, const std::string& path_list) {
  if (name.find('/') != std::string::npos) {
    int err = CheckExecutable(name);
    if (err == 0) return name;
    if (err == EISDIR) return LookError(name, "is a directory");
    return LookError(name, LowerFirst(strerror(err)));
  }
  if (!name.empty()) {
    size_t start = 0;
    for (;;) {
      size_t colon = path_list.find(':', start);
      std::string dir = path_list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // An empty entry stands for the current directory; an executable found through it is refused
      // below.
      if (dir.empty()) dir = ".";
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      std::string candidate = dir == "/" ? "/" + name : dir + "/" + name;
      if (CheckExecutable(candidate) == 0) {
        if (candidate[0] != '/') return LookError(name, "cannot run executable found relative to current directory");
        return candidate;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return LookError(name, "executable file not found in $PATH");
}

Result<std::string> Executable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Error::New("readlink /proc/self/exe: " + LowerFirst(strerror(errno)));
  // readlink writes no terminating NUL, so the length comes from n.
  std::string path(buf, static_cast<size_t>(n));
  // Linux adds this suffix to the link text once the program's file has been unlinked.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace drovan::proc
