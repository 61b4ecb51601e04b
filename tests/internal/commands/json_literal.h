// JSON literals in tests of the command package.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"

namespace drovan::commands::testing {

// The parsed text; a parse failure fails the test and gives null.
inline json::Value J(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

}  // namespace drovan::commands::testing
