// Test helpers for texts: whether one holds another, and replacing every
// occurrence of a placeholder.
#pragma once

#include <string>

namespace drovan::testutil {

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `text` with every occurrence of `from` replaced by `to`; what `to` brings
// in is not searched again.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace drovan::testutil
