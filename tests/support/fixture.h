// Reading files under tests/fixtures.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace drovan::testsupport {

// The bytes of tests/fixtures/<relative>; empty when the file is missing.
inline std::string ReadFixture(const std::string& relative) {
  std::ifstream in(std::string(DROVAN_FIXTURES) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The bytes written as hex digits ("e4b8ad" -> "中"); fixtures keep texts
// with invalid UTF-8 this way.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace drovan::testsupport
