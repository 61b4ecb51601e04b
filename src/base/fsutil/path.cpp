// Lexical path operations in the manner of Go's path/filepath on Unix.
#include <string>
#include <string_view>

#include "base/fsutil/fsutil.h"

namespace drovan::fsutil {

// Elements are appended in one pass, and out ends in a slash only when it is the bare root. For
// "a/../../b" it goes "a", "", "..", "../b".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  if (rooted) out.push_back('/');
  // `dotdot` is the length of `out` that ".." may not back up over.
  size_t dotdot = out.size();
  size_t r = rooted ? 1 : 0;
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // The branch above took a dot at the very end, so the test's path[r + 1] is in range.
      r += 2;
      if (out.size() > dotdot) {
        // Back up over the last element.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // Cutting at w drops the separator too, except the root slash that dotdot protects.
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // A kept ".." becomes part of the floor, so a later ".." adds to it instead of removing
        // it.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    // Skipping empty elements keeps Join({"", "a"}) from turning into the rooted "/a".
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return Clean("");
  // Keeping the slash makes "/a" give "/" rather than ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

}  // namespace drovan::fsutil
