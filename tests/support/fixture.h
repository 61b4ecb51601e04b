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

}  // namespace drovan::testsupport
